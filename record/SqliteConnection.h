#pragma once
// A thin hold of one sqlite3 connection: statements prepared once and kept, values bound.
#include <map>
#include <string>

#include "record/Sql.h"

struct sqlite3;
struct sqlite3_stmt;

namespace record {

class SqliteConnection : public SqlConnection {
 public:
  SqliteConnection() = default;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;
  ~SqliteConnection() override;

  // Opens (creating when missing) the database file, waiting up to busyMs for a lock that
  // another connection holds.
  bool Open(const std::string& path, int busyMs, std::string& error);
  bool Run(const std::string& sql, const std::vector<SqlValue>& params, std::vector<SqlRow>* rows,
           std::string& error) override;
  using SqlConnection::Run;

 private:
  sqlite3* db = nullptr;
  std::map<std::string, sqlite3_stmt*> prepared;
};

}  // namespace record
