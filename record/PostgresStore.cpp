// The record on a PostgreSQL server, for a line of stations. Each connection holds a
// session advisory lock on a random key of its own for as long as it lives, and its
// reservations carry that key: a reservation whose key nobody holds belongs to a session
// that ended (its station died or lost the server), and the next reservation returns it.
// Reservations of one series follow one another on the series' row lock.
#include <random>

#include "platform/SharedFile.h"
#include "platform/Text.h"
#include "record/PostgresConnection.h"
#include "record/SqlStore.h"
#include "record/StoreStarts.h"

namespace record {

namespace {

// The schema's own lock: two keys (a space apart from the one-key locks of the holders).
constexpr int SCHEMA_LOCK_CLASS = 0x43565254;  // "CVRT"
constexpr int SCHEMA_LOCK_ID = 1;

class PostgresStore : public SqlStore {
 public:
  PostgresStore(const StoreText& text, std::uint32_t abandonedAfter)
      : SqlStore(text.shown, text.secrets), conninfo(text.target), abandonedAfterSeconds(abandonedAfter) {}

  bool Reachable() const override { return db.Connected(); }

  bool Connect(std::string& error) {
    std::string dbError;
    if (!db.Open(conninfo, dbError)) {
      error = Failure("cannot reach it", dbError);
      return false;
    }
    std::random_device random;
    for (int tries = 0; tries < 8 && holder.empty(); ++tries) {
      const std::int64_t key = static_cast<std::int64_t>(
          (static_cast<std::uint64_t>(random()) << 32 | random()) & 0x7FFFFFFFFFFFFFFFull);
      std::vector<SqlRow> rows;
      if (!db.Run("SELECT pg_try_advisory_lock($1)", {key}, &rows, dbError)) {
        error = Failure("cannot hold its session's lock", dbError);
        return false;
      }
      if (!rows.empty() && rows[0][0] && *rows[0][0] == "t") {
        lockKey = key;
        holder = "pg:" + std::to_string(key);
      }
    }
    if (holder.empty()) {
      error = Failure("cannot hold its session's lock", "every key tried is held");
      return false;
    }
    return PrepareSchema(error);
  }

 protected:
  SqlConnection& Db() override { return db; }
  const char* BeginWrite() const override { return "BEGIN"; }
  bool SchemaTableExists(bool& exists, std::string& error) override {
    std::vector<SqlRow> rows;
    if (!db.Run("SELECT to_regclass('corvanta_schema') IS NOT NULL", {}, &rows, error)) return false;
    exists = !rows.empty() && rows[0][0] && *rows[0][0] == "t";
    return true;
  }
  bool LockSchema(std::string& error) override {
    return db.Run("SELECT pg_advisory_xact_lock($1, $2)", {SCHEMA_LOCK_CLASS, SCHEMA_LOCK_ID}, nullptr,
                  error);
  }
  const char* LockRow() const override { return " FOR UPDATE"; }
  SqlValue LockKey() const override { return SqlValue(lockKey); }
  const char* NowSeconds() const override { return "CAST(extract(epoch FROM now()) AS BIGINT)"; }

  bool ReturnAbandonedIn(const std::string& series, std::uint64_t& count, std::string& error) override {
    // Whoever holds a key keeps the try from taking it; a key nobody holds is taken until
    // this transaction ends. Our own key would be taken again (the locks nest): left out.
    // Only reservations older than abandonedAfterSeconds: a station that lost the server
    // may still be programming the unit (Store.h).
    std::vector<SqlRow> rows;
    if (!db.Run("UPDATE serial_numbers SET state = 'returned', changed = $3 WHERE series = $1 AND state = "
                "'reserved' AND lock_key IS NOT NULL AND reserved_at <= CAST(extract(epoch FROM now()) AS "
                "BIGINT) - $4 "
                "AND CASE WHEN lock_key = $2 THEN false ELSE pg_try_advisory_xact_lock(lock_key) END "
                "RETURNING number",
                {series, lockKey, platform::UtcTimestamp(), abandonedAfterSeconds}, &rows, error))
      return false;
    count += rows.size();
    return true;
  }

 private:
  std::string conninfo;
  PostgresConnection db;
  std::int64_t lockKey = 0;
  std::uint32_t abandonedAfterSeconds;
};

}  // namespace

std::unique_ptr<Store> OpenPostgresStore(const StoreText& text, std::uint32_t abandonedAfterSeconds,
                                         std::string& error) {
  auto store = std::make_unique<PostgresStore>(text, abandonedAfterSeconds);
  if (!store->Connect(error)) return nullptr;
  return store;
}

}  // namespace record
