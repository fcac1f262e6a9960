/*
 * Turns the record's text into an open store: the text is parsed first, its kind picks the SQLite
 * or the PostgreSQL opener, and a failure gives nullptr with the reason in error.
 */
#include "record/Store.h"

#include "platform/SharedFile.h"
#include "record/StoreStarts.h"
#include "record/StoreText.h"

namespace record {

std::unique_ptr<Store> Store::Open(const std::string& text, std::string& error, const StoreOptions& options) {
  StoreText parsed;
  if (!ParseStoreText(text, parsed, error)) return nullptr;
  if (parsed.kind == StoreKind::Sqlite) {
    // The probe comes before the opener, which would make a missing file.
    if (options.existing &&
        platform::ProbeFileForRead(parsed.target.c_str()) == platform::FileAccess::Unavailable) {
      error = "the record " + parsed.shown + " is not there (no such file, or not one that can be read)";
      return nullptr;
    }
    return OpenSqliteStore(parsed, error);
  }
#ifdef _WIN32
  error = "the record " + parsed.shown +
          ": PostgreSQL is not available in the Windows build; give an SQLite file (sqlite:PATH)";
  return nullptr;
#else
  return OpenPostgresStore(parsed, options.abandonedAfterSeconds, error);
#endif
}

}  // namespace record
