#include "record/Store.h"

#include "record/StoreStarts.h"
#include "record/StoreText.h"

namespace record {

std::unique_ptr<Store> Store::Open(const std::string& text, std::string& error) {
  StoreText parsed;
  if (!ParseStoreText(text, parsed, error)) return nullptr;
  if (parsed.kind == StoreKind::Sqlite) return OpenSqliteStore(parsed, error);
#ifdef _WIN32
  error = "the record " + parsed.shown +
          ": PostgreSQL is not available in the Windows build; give an SQLite file (sqlite:PATH)";
  return nullptr;
#else
  return OpenPostgresStore(parsed, error);
#endif
}

}  // namespace record
