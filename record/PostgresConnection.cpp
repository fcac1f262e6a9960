/*
 * Runs SQL over one libpq session and turns each outcome into a bool, a one-line error and, when
 * asked for, rows of text. Open has to succeed before Run, which hands the connection to libpq as
 * it stands. Run notes a session that ended in broken, and Connected reads that beside libpq's own
 * status; nothing clears it again.
 */
#include "record/PostgresConnection.h"

#include <libpq-fe.h>

namespace record {

namespace {

std::string Trimmed(const char* message) {
  std::string text = message != nullptr ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // libpq ends a message with a newline and may hold several lines: one line for ours.
  std::string line;
  // "FATAL:  no\n\tentry" comes out as "FATAL: no entry": newlines and tabs turn into spaces, and
  // a space that follows a space is dropped.
  for (char c : text) {
    if (c == '\n' || c == '\t') c = ' ';
    if (c != ' ' || line.empty() || line.back() != ' ') line += c;
  }
  return line;
}

// The server's notices (e.g. "relation already exists, skipping") are not ours to print.
void IgnoreNotice(void*, const char*) {}

}  // namespace

// PQconnectdb gives back an object even when connecting failed, and that one needs PQfinish too;
// so a failed Open leaves it here.
PostgresConnection::~PostgresConnection() {
  if (connection != nullptr) PQfinish(connection);
}

bool PostgresConnection::Open(const std::string& conninfo, std::string& error) {
  connection = PQconnectdb(conninfo.c_str());
  if (connection == nullptr) {
    error = "out of memory";
    return false;
  }
  if (PQstatus(connection) != CONNECTION_OK) {
    error = Trimmed(PQerrorMessage(connection));
    return false;
  }
  PQsetNoticeProcessor(connection, IgnoreNotice, nullptr);
  return true;
}

bool PostgresConnection::Connected() const {
  return connection != nullptr && !broken && PQstatus(connection) == CONNECTION_OK;
}

bool PostgresConnection::Run(const std::string& sql, const std::vector<SqlValue>& params,
                             std::vector<SqlRow>* rows, std::string& error) {
  // values points into these strings. Both vectors get their full size first, so no string moves
  // after its c_str() was taken.
  std::vector<std::string> texts(params.size());
  std::vector<const char*> values(params.size(), nullptr);
  for (std::size_t i = 0; i < params.size(); ++i) {
    switch (params[i].kind) {
      case SqlValue::Kind::Null: break;
      case SqlValue::Kind::Integer:
        texts[i] = std::to_string(params[i].integer);
        values[i] = texts[i].c_str();
        break;
      case SqlValue::Kind::Text: values[i] = params[i].text.c_str(); break;
    }
  }
  // No types are given, so the server infers them from the statement; the last 0 asks for results
  // as text.
  PGresult* result = PQexecParams(connection, sql.c_str(), static_cast<int>(params.size()), nullptr,
                                  values.data(), nullptr, nullptr, 0);
  const ExecStatusType status = result != nullptr ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    const char* primary = result != nullptr ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    error = Trimmed(primary != nullptr ? primary : PQerrorMessage(connection));
    if (error.empty()) error = "the server's connection was lost";
    // A server that shuts down says so (57P01, ...) before libpq sees the connection close:
    // the session is gone all the same.
    const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const std::string code = state != nullptr ? state : "";
    if (result == nullptr || code.rfind("08", 0) == 0 || code.rfind("57P", 0) == 0) broken = true;
    PQclear(result);
    return false;
  }
  if (rows != nullptr) {
    const int count = PQntuples(result);
    const int columns = PQnfields(result);
    for (int r = 0; r < count; ++r) {
      SqlRow row;
      for (int c = 0; c < columns; ++c) {
        // PQgetvalue gives an empty string for a null as well; only PQgetisnull tells the two
        // apart.
        if (PQgetisnull(result, r, c))
          row.emplace_back();
        else
          row.emplace_back(
              std::string(PQgetvalue(result, r, c), static_cast<std::size_t>(PQgetlength(result, r, c))));
      }
      rows->push_back(std::move(row));
    }
  }
  PQclear(result);
  return true;
}

}  // namespace record
