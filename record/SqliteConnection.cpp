/*
 * Runs SQL text on one SQLite connection and hands each result column back as text or null. Open
 * must succeed before Run; the first Run of a text prepares a statement, which later runs of the
 * same text find in the map, rebind and step to the end. The statements live until the destructor.
 */
#include "record/SqliteConnection.h"

#include <sqlite3.h>

namespace record {

// Reads leading digits only: "12a" gives 12, while null, "" and "-5" give 0.
std::uint64_t NumberOf(const std::optional<std::string>& value) {
  if (!value || value->empty()) return 0;
  std::uint64_t number = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') return number;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return number;
}

SqliteConnection::~SqliteConnection() {
  // Statements go first: sqlite3_close refuses a connection that still has unfinalized ones.
  for (auto& statement : prepared) sqlite3_finalize(statement.second);
  if (db != nullptr) sqlite3_close(db);
}

bool SqliteConnection::Open(const std::string& path, int busyMs, std::string& error) {
  const int opened = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (opened != SQLITE_OK) {
    error = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(opened);
    return false;
  }
  sqlite3_busy_timeout(db, busyMs);
  sqlite3_extended_result_codes(db, 1);
  return true;
}

bool SqliteConnection::Run(const std::string& sql, const std::vector<SqlValue>& params,
                           std::vector<SqlRow>* rows, std::string& error) {
  sqlite3_stmt* statement = nullptr;
  auto found = prepared.find(sql);
  if (found != prepared.end()) {
    statement = found->second;
  } else {
    // $N in the text is ?N to SQLite: numbered, as PostgreSQL numbers them.
    std::string text = sql;
    // Changes each $, even inside a quoted literal, so text containing one has to be bound as a
    // parameter. The map keeps the unchanged text as its key.
    for (char& c : text)
      if (c == '$') c = '?';
    if (sqlite3_prepare_v2(db, text.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      error = sqlite3_errmsg(db);
      return false;
    }
    prepared[sql] = statement;
  }
  // SQLite rejects binding to a statement still in mid-run; clearing makes a parameter left out
  // NULL instead of the previous run's value.
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int at = static_cast<int>(i + 1);
    const SqlValue& value = params[i];
    int bound = SQLITE_OK;
    switch (value.kind) {
      case SqlValue::Kind::Null: bound = sqlite3_bind_null(statement, at); break;
      case SqlValue::Kind::Integer: bound = sqlite3_bind_int64(statement, at, value.integer); break;
      case SqlValue::Kind::Text:
        bound = sqlite3_bind_text(statement, at, value.text.data(), static_cast<int>(value.text.size()),
                                  SQLITE_TRANSIENT);
        break;
    }
    if (bound != SQLITE_OK) {
      error = sqlite3_errmsg(db);
      return false;
    }
  }
  for (;;) {
    const int step = sqlite3_step(statement);
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) {
      error = sqlite3_errmsg(db);
      sqlite3_reset(statement);
      return false;
    }
    // Without a place for rows the loop still steps on, so the statement runs to completion.
    if (rows == nullptr) continue;
    SqlRow row;
    const int columns = sqlite3_column_count(statement);
    for (int c = 0; c < columns; ++c) {
      // Fetched before the byte count, which then measures the converted text: an integer 42
      // arrives as "42", 2 bytes. SQL NULL stays distinct from "".
      const unsigned char* text = sqlite3_column_text(statement, c);
      if (text == nullptr)
        row.emplace_back();
      else
        row.emplace_back(std::string(reinterpret_cast<const char*>(text),
                                     static_cast<std::size_t>(sqlite3_column_bytes(statement, c))));
    }
    rows->push_back(std::move(row));
  }
  sqlite3_reset(statement);
  return true;
}

}  // namespace record
