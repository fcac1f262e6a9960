#pragma once
// What --record's text names, and how messages show it: a password given in the text
// (a URI's user:password@, its password= parameter, key=value's password=) never appears.
#include <string>
#include <vector>

namespace record {

enum class StoreKind { Sqlite, Postgres };

struct StoreText {
  StoreKind kind = StoreKind::Sqlite;
  std::string target;                // the SQLite file's path, or the connection string as given
  std::string shown;                 // the text with its password replaced by ***
  std::vector<std::string> secrets;  // the password as it stands in the text (raw and decoded)
};

// False with the reason in error for an empty text or an empty path.
bool ParseStoreText(const std::string& text, StoreText& parsed, std::string& error);

// text with every secret replaced by ***.
std::string Redact(std::string text, const std::vector<std::string>& secrets);

}  // namespace record
