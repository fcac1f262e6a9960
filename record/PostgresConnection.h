#pragma once
// A thin hold of one libpq connection: statements with their values as parameters
// (PQexecParams), results read as text.
#include <string>

#include "record/Sql.h"

struct pg_conn;

namespace record {

class PostgresConnection : public SqlConnection {
 public:
  PostgresConnection() = default;
  PostgresConnection(const PostgresConnection&) = delete;
  PostgresConnection& operator=(const PostgresConnection&) = delete;
  ~PostgresConnection() override;

  // conninfo: a URI or key=value; libpq's environment, password file and service file
  // apply as usual. False with libpq's message (it names the host and port) in error.
  bool Open(const std::string& conninfo, std::string& error);
  bool Run(const std::string& sql, const std::vector<SqlValue>& params, std::vector<SqlRow>* rows,
           std::string& error) override;
  using SqlConnection::Run;
  // Whether the session is still there (false once the server went away).
  bool Connected() const;

 private:
  pg_conn* connection = nullptr;
  bool broken = false;  // the server ended the session
};

}  // namespace record
