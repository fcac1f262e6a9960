// The record in an SQLite file: one station's, or a spool. Every transaction that writes
// takes the file's write lock first (BEGIN IMMEDIATE), so reservations of several
// processes on this machine follow one another; a holder is this host's process, and one
// that is gone gives its numbers back.
#include <mutex>
#include <random>
#include <set>

#include "platform/SharedFile.h"
#include "platform/Text.h"
#include "record/SqlStore.h"
#include "record/SqliteConnection.h"
#include "record/StoreStarts.h"

namespace record {

namespace {

// The holders of this process's open stores: a reservation of this process's id under
// another holder is an earlier process's that had the id, or a store since closed.
std::mutex liveHoldersMutex;
std::set<std::string> liveHolders;

// How long a statement waits for another process's write lock before it fails.
constexpr int BUSY_WAIT_MS = 60000;

// Whether the process that made a reservation still runs: one with its id and its start
// ("?" when a start cannot be read: then the id alone decides).
bool ProcessIsThere(std::uint64_t process, const std::optional<std::string>& mark) {
  if (process == 0 || process > 0xFFFFFFFFu) return false;
  const std::string now = platform::ProcessStartMark(static_cast<std::uint32_t>(process));
  if (now.empty()) return false;
  return now == "?" || !mark || *mark == "?" || *mark == now;
}

bool HolderIsLive(const std::string& holder) {
  std::lock_guard<std::mutex> hold(liveHoldersMutex);
  return liveHolders.count(holder) > 0;
}

class SqliteStore : public SqlStore {
 public:
  explicit SqliteStore(const StoreText& text) : SqlStore(text.shown, text.secrets), path(text.target) {
    std::random_device random;
    // Host and process say where it is; the nonce tells this process from an earlier one
    // that had its id.
    holder = platform::Format("%s/%llu/%08x%08x", platform::HostName().c_str(),
                              static_cast<unsigned long long>(platform::ProcessId()), random(), random());
    std::lock_guard<std::mutex> hold(liveHoldersMutex);
    liveHolders.insert(holder);
  }
  ~SqliteStore() override {
    std::lock_guard<std::mutex> hold(liveHoldersMutex);
    liveHolders.erase(holder);
  }

  bool Connect(std::string& error) {
    std::string dbError;
    std::vector<SqlRow> ignored;
    // WAL: readers do not wait for the writer; FULL: a committed record is on the disk.
    if (!db.Open(path, BUSY_WAIT_MS, dbError) ||
        !db.Run("PRAGMA journal_mode = WAL", {}, &ignored, dbError) ||
        !db.Run("PRAGMA synchronous = FULL", dbError) || !db.Run("PRAGMA foreign_keys = ON", dbError)) {
      error = Failure("cannot open it", dbError);
      return false;
    }
    return PrepareSchema(error);
  }

 protected:
  SqlConnection& Db() override { return db; }
  const char* BeginWrite() const override { return "BEGIN IMMEDIATE"; }
  bool SchemaTableExists(bool& exists, std::string& error) override {
    std::vector<SqlRow> rows;
    if (!db.Run("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'corvanta_schema'", {},
                &rows, error))
      return false;
    exists = !rows.empty() && NumberOf(rows[0][0]) > 0;
    return true;
  }
  bool LockSchema(std::string&) override { return true; }  // BEGIN IMMEDIATE holds the file
  const char* LockRow() const override { return ""; }
  SqlValue LockKey() const override { return SqlValue(); }
  const char* NowSeconds() const override { return "CAST(strftime('%s', 'now') AS INTEGER)"; }

  bool ReturnAbandonedIn(const std::string& series, std::uint64_t& count, std::string& error) override {
    std::vector<SqlRow> rows;
    const std::uint64_t self = platform::ProcessId();
    // Only this host's processes can be asked; another host's reservations stay as they are.
    if (!db.Run("SELECT number, process, holder, process_mark FROM serial_numbers WHERE series = $1 AND "
                "state = 'reserved' AND "
                "host = $2 "
                "AND holder <> $3",
                {series, platform::HostName(), Holder()}, &rows, error))
      return false;
    const std::string now = platform::UtcTimestamp();
    for (const SqlRow& row : rows) {
      const std::uint64_t process = NumberOf(row[1]);
      if (process == self ? HolderIsLive(row[2] ? *row[2] : std::string()) : ProcessIsThere(process, row[3]))
        continue;
      if (!db.Run(
              "UPDATE serial_numbers SET state = 'returned', changed = $3 WHERE series = $1 AND number = $2",
              {series, NumberOf(row[0]), now}, nullptr, error))
        return false;
      ++count;
    }
    return true;
  }

 private:
  std::string path;
  SqliteConnection db;
};

}  // namespace

std::unique_ptr<Store> OpenSqliteStore(const StoreText& text, std::string& error) {
  auto store = std::make_unique<SqliteStore>(text);
  if (!store->Connect(error)) return nullptr;
  return store;
}

}  // namespace record
