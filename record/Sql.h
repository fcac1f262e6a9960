#pragma once
// The little the stores ask of a database: run one statement with its values bound as
// parameters ($1, $2, ... in the text; never spliced into it) and read its rows as text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace record {

// One parameter: null, a number or text.
struct SqlValue {
  enum class Kind { Null, Integer, Text } kind = Kind::Null;
  std::int64_t integer = 0;
  std::string text;

  SqlValue() = default;
  SqlValue(std::int64_t value) : kind(Kind::Integer), integer(value) {}
  SqlValue(std::uint64_t value) : kind(Kind::Integer), integer(static_cast<std::int64_t>(value)) {}
  SqlValue(int value) : kind(Kind::Integer), integer(value) {}
  SqlValue(unsigned value) : kind(Kind::Integer), integer(value) {}
  SqlValue(const char* value) : kind(Kind::Text), text(value) {}
  SqlValue(const std::string& value) : kind(Kind::Text), text(value) {}
  // Empty text is null; the records keep no empty strings.
  static SqlValue TextOrNull(const std::string& value) {
    return value.empty() ? SqlValue() : SqlValue(value);
  }
  static SqlValue Optional(const std::optional<std::string>& value) {
    return value ? SqlValue(*value) : SqlValue();
  }
};

using SqlRow = std::vector<std::optional<std::string>>;

class SqlConnection {
 public:
  virtual ~SqlConnection() = default;
  // One statement; its result rows into rows when given. False with the database's own
  // message in error.
  virtual bool Run(const std::string& sql, const std::vector<SqlValue>& params, std::vector<SqlRow>* rows,
                   std::string& error) = 0;
  bool Run(const std::string& sql, std::string& error) { return Run(sql, {}, nullptr, error); }
};

// A row's column as a number (0 when null or not one).
std::uint64_t NumberOf(const std::optional<std::string>& value);

}  // namespace record
