/*
 * Keeps attempts and serial numbers in SQL tables, through the connection and the bits of dialect
 * that a derived store supplies. Reserve marks a number reserved; Add, Use or Return then makes it
 * used or returned, and returned numbers are handed out before new ones. PrepareSchema has to
 * succeed first, since the other calls rely on its tables. Those calls hold the mutex while they
 * use the connection, so threads that share a store take turns. Writes of several statements run
 * in a Transaction, which undoes them on an early return.
 */
#include "record/SqlStore.h"

#include <random>

#include "platform/SharedFile.h"
#include "platform/Text.h"
#include "record/Schema.h"
#include "record/StoreText.h"

namespace record {

namespace {

// A transaction that rolls back unless it was committed.
class Transaction {
 public:
  explicit Transaction(SqlConnection& db) : db(db) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() {
    std::string ignored;
    // Reached on each early return between Begin and Commit. A destructor has no one to report to,
    // so the result is dropped.
    if (open) db.Run("ROLLBACK", ignored);
  }
  // When BEGIN fails, open stays false and the destructor sends no ROLLBACK for a transaction that
  // never started.
  bool Begin(const char* begin, std::string& error) {
    open = db.Run(begin, error);
    return open;
  }
  bool Commit(std::string& error) {
    // Cleared first, so that the destructor does not roll back a second time. The ROLLBACK below
    // is needed because a COMMIT that fails can leave the transaction open, as SQLite does when
    // the database is busy; the next BEGIN would then fail.
    open = false;
    if (db.Run("COMMIT", error)) return true;
    std::string ignored;
    db.Run("ROLLBACK", ignored);
    return false;
  }

 private:
  SqlConnection& db;
  bool open = false;
};

// The order is shared: Add binds its 23 values in it as $1 to $23, and AttemptOf reads columns 0
// to 22 by position. A column added here has to be added at the same place in both.
const char* const ATTEMPT_COLUMNS =
    "attempt, operation, time, host, station, slot, label, device_path, device_serial, dongle_firmware, "
    "file, "
    "image, unit_image, result, verify, reason, status, duration_ms, eeprom_blocks, flash_blocks, "
    "unit_serial, "
    "unit_serial_series, serial_holder";

// The way back from SqlValue::TextOrNull: a null column becomes empty text.
std::string Text(const std::optional<std::string>& value) {
  return value ? *value : std::string();
}

Attempt AttemptOf(const SqlRow& row) {
  Attempt a;
  a.attempt = Text(row[0]);
  a.operation = Text(row[1]);
  a.time = Text(row[2]);
  a.host = Text(row[3]);
  a.station = Text(row[4]);
  a.slot = Text(row[5]);
  a.label = Text(row[6]);
  a.devicePath = Text(row[7]);
  a.deviceSerial = Text(row[8]);
  a.dongleFirmware = Text(row[9]);
  a.file = Text(row[10]);
  a.image = Text(row[11]);
  a.unitImage = Text(row[12]);
  a.result = Text(row[13]);
  // verify and reason stay optional, so a null remains distinct from an empty text.
  a.verify = row[14];
  a.reason = row[15];
  a.status = row[16] ? std::stoi(*row[16]) : 0;
  a.durationMs = NumberOf(row[17]);
  a.eepromBlocks = NumberOf(row[18]);
  a.flashBlocks = NumberOf(row[19]);
  // Set only when the column is not null: 0 is a possible serial number and must not be mistaken
  // for none, which NumberOf alone could not tell.
  if (row[20]) a.unitSerial = NumberOf(row[20]);
  a.unitSerialSeries = Text(row[21]);
  a.serialHolder = Text(row[22]);
  return a;
}

std::string NumberText(std::uint64_t number) {
  return std::to_string(number);
}

}  // namespace

// Makes a random UUID out of four 32-bit words. Six bits are fixed for version and variant, which
// leaves 122 random ones; the store tells attempts apart by this id alone.
std::string NewAttemptId() {
  std::random_device random;
  std::uint32_t words[4];
  for (std::uint32_t& word : words) word = random();
  // 0x12345678 becomes 0x12344678, printed below as "1234-4678": the third group begins with 4.
  words[1] = (words[1] & 0xFFFF0FFFu) | 0x00004000u;  // version 4
  // The top two bits become 10, so the fourth group begins with 8, 9, a or b.
  words[2] = (words[2] & 0x3FFFFFFFu) | 0x80000000u;  // variant 1
  return platform::Format("%08x-%04x-%04x-%04x-%04x%08x", words[0], words[1] >> 16, words[1] & 0xFFFFu,
                          words[2] >> 16, words[2] & 0xFFFFu, words[3]);
}

// Gives the largest number that fits in size bytes of format: for 2 bytes 65535 as be or le, 99 as
// ascii, 9999 as bcd. A size outside 1 to 8 or an unknown format gives false and leaves max as it
// was.
bool MaxSerialNumber(unsigned size, const std::string& format, std::uint64_t& max) {
  if (size < 1 || size > 8) return false;
  if (format == "be" || format == "le") {
    // Eight bytes are a case apart because shifting a 64-bit value by 64 is undefined.
    max = size == 8 ? UINT64_MAX : (std::uint64_t{1} << (8 * size)) - 1;
    return true;
  }
  // ascii: one decimal digit a byte; bcd: two.
  unsigned digits = 0;
  if (format == "ascii")
    digits = size;
  else if (format == "bcd")
    digits = 2 * size;
  else
    return false;
  if (digits > 19) digits = 19;  // what 64 bits hold of all-nines
  max = 0;
  // Appends a 9 for each digit: 9, 99, 999 for three.
  for (unsigned i = 0; i < digits; ++i) max = max * 10 + 9;
  return true;
}

SqlStore::SqlStore(std::string shownName, std::vector<std::string> passwordTexts)
    : name(std::move(shownName)), secrets(std::move(passwordTexts)) {}

// Redact gets the finished line, so the store's name and the database's own message both pass
// through it. With an empty databaseError the line ends after what.
std::string SqlStore::Failure(const std::string& what, const std::string& databaseError) const {
  return Redact("the record " + name + ": " + what + (databaseError.empty() ? "" : ": " + databaseError),
                secrets);
}

// Gives 0 both for a database without the version table and for an empty table, where max() is
// null; the steps then start from the first. The table is looked for beforehand because a SELECT
// from a missing one fails, and on PostgreSQL that would abort the transaction PrepareSchema calls
// this in.
bool SqlStore::ReadSchemaVersion(int& version, std::string& error) {
  bool exists = false;
  if (!SchemaTableExists(exists, error)) return false;
  version = 0;
  if (!exists) return true;
  std::vector<SqlRow> rows;
  if (!Db().Run("SELECT max(version) FROM corvanta_schema", {}, &rows, error)) return false;
  version = rows.empty() ? 0 : static_cast<int>(NumberOf(rows[0][0]));
  return true;
}

// Reads the version once without a lock, so a database that is up to date needs no write
// transaction. Otherwise it begins one, takes the schema's lock and reads again, then runs the
// missing steps. It does not take the mutex: it belongs to opening a store, before threads share
// it.
bool SqlStore::PrepareSchema(std::string& error) {
  std::string dbError;
  int version = 0;
  if (!ReadSchemaVersion(version, dbError)) {
    error = Failure("cannot read its schema", dbError);
    return false;
  }
  const int known = SchemaVersion();
  auto newer = [&](int found) {
    error = Failure(platform::Format("its schema is version %d, newer than this program knows (%d)", found,
                                     known),
                    "") +
            "; use a newer " CORVANTA_PROGRAM_NAME;
    return false;
  };
  if (version > known) return newer(version);
  if (version == known) return true;
  Transaction transaction(Db());
  // The order matters: a version read before the lock could be out of date by the time the steps
  // run, and two programs would create the same tables.
  if (!transaction.Begin(BeginWrite(), dbError) || !LockSchema(dbError) ||
      !ReadSchemaVersion(version, dbError)) {
    error = Failure("cannot begin its schema", dbError);
    return false;
  }
  // Another program may have made it meanwhile.
  if (version > known) return newer(version);
  // Nothing was written, so the rollback on leaving merely ends the transaction and its lock.
  if (version == known) return true;
  const int from = version;
  // With two steps known, a database of version 1 runs only step 1, the indexes; a new one runs
  // steps 0 and 1.
  for (int step = from; step < known; ++step)
    for (const std::string& statement : SchemaSteps()[static_cast<std::size_t>(step)])
      if (!Db().Run(statement, dbError)) {
        error = Failure(platform::Format("cannot upgrade its schema from version %d to %d", from, known),
                        dbError);
        return false;
      }
  // Leaves a single row with the new version. It is written in the transaction of the steps, so a
  // failure brings back the old tables and the old version together.
  if (!Db().Run("DELETE FROM corvanta_schema", dbError) ||
      !Db().Run("INSERT INTO corvanta_schema (version) VALUES ($1)", {known}, nullptr, dbError) ||
      !transaction.Commit(dbError)) {
    error =
        Failure(platform::Format("cannot upgrade its schema from version %d to %d", from, known), dbError);
    return false;
  }
  return true;
}

// Stores an attempt and, with settle, decides the fate of its serial number in the same
// transaction. A refused number therefore leaves no attempt behind, and the same attempt can be
// sent again later.
bool SqlStore::Add(const Attempt& a, bool settle, std::string& error) {
  // Declared before the transaction: locals are destroyed in reverse order, so a rollback still
  // runs under the mutex.
  std::lock_guard<std::mutex> hold(mutex);
  std::string dbError;
  Transaction transaction(Db());
  if (!transaction.Begin(BeginWrite(), dbError)) {
    error = Failure("cannot add the attempt " + a.attempt, dbError);
    return false;
  }
  std::vector<SqlRow> inserted;
  // The columns declared NOT NULL get their text as it is; TextOrNull would turn an empty one into
  // a null, which the table rejects.
  const std::vector<SqlValue> values = {a.attempt,
                                        a.operation,
                                        a.time,
                                        a.host,
                                        SqlValue::TextOrNull(a.station),
                                        SqlValue::TextOrNull(a.slot),
                                        SqlValue::TextOrNull(a.label),
                                        SqlValue::TextOrNull(a.devicePath),
                                        SqlValue::TextOrNull(a.deviceSerial),
                                        SqlValue::TextOrNull(a.dongleFirmware),
                                        SqlValue::TextOrNull(a.file),
                                        SqlValue::TextOrNull(a.image),
                                        SqlValue::TextOrNull(a.unitImage),
                                        a.result,
                                        SqlValue::Optional(a.verify),
                                        SqlValue::Optional(a.reason),
                                        a.status,
                                        a.durationMs,
                                        a.eepromBlocks,
                                        a.flashBlocks,
                                        a.unitSerial ? SqlValue(*a.unitSerial) : SqlValue(),
                                        SqlValue::TextOrNull(a.unitSerialSeries),
                                        SqlValue::TextOrNull(a.serialHolder)};
  // RETURNING gives a row only when one was inserted. An id that exists already leaves inserted
  // empty, which is how a repeated send is told from a new attempt.
  if (!Db().Run(
          std::string("INSERT INTO attempts (") + ATTEMPT_COLUMNS +
              ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, "
              "$19, $20, $21, $22, $23) ON CONFLICT (attempt) DO NOTHING RETURNING attempt",
          values, &inserted, dbError)) {
    error = Failure("cannot add the attempt " + a.attempt, dbError);
    return false;
  }
  // Already there: it was added, and its number settled, by an earlier send.
  if (inserted.empty()) return true;
  // An attempt that lacks the number, its series or its holder is still stored, but serial_numbers
  // is left alone.
  if (settle && a.unitSerial && !a.unitSerialSeries.empty() && !a.serialHolder.empty()) {
    std::vector<SqlRow> settled;
    // Both updates below bind this one list, so their $1 to $5 must keep to its order.
    const std::vector<SqlValue> key = {a.attempt, a.unitSerialSeries, *a.unitSerial, a.serialHolder,
                                       platform::UtcTimestamp()};
    // Status 0 is a pass and uses the number up. Any other status gives it back, but only while
    // this holder still has it reserved; if not, that update matches no row and the failed attempt
    // is stored all the same.
    if (a.status == 0) {
      // A number returned while this record waited (its holder's session ended) is still
      // this board's, as long as nobody else has taken it.
      if (!Db().Run(
              "UPDATE serial_numbers SET state = 'used', attempt = $1, changed = $5 WHERE series = $2 AND "
              "number = $3 AND ((state = 'reserved' AND holder = $4) OR state = 'returned') RETURNING number",
              key, &settled, dbError)) {
        error = Failure("cannot add the attempt " + a.attempt, dbError);
        return false;
      }
      // No row matched, so the number went to someone else or is not in the table. The SELECT
      // serves only to word the refusal, for example "it is used by the attempt ..."; returning
      // false then rolls back the attempt inserted above.
      if (settled.empty()) {
        std::vector<SqlRow> now;
        std::string ignored;
        Db().Run("SELECT state, attempt, station FROM serial_numbers WHERE series = $1 AND number = $2",
                 {a.unitSerialSeries, *a.unitSerial}, &now, ignored);
        const std::string where =
            now.empty() ? "it was never reserved"
                        : "it is " + Text(now[0][0]) +
                              (now[0][0] && *now[0][0] == "used" ? " by the attempt " + Text(now[0][1])
                                                                 : " by the station " + Text(now[0][2]));
        error = Failure("cannot add the attempt " + a.attempt + ": its serial number " +
                            NumberText(*a.unitSerial) + " of the series " + a.unitSerialSeries +
                            " is no longer this unit's: " + where,
                        "");
        return false;
      }
    } else if (!Db().Run(
                   "UPDATE serial_numbers SET state = 'returned', attempt = $1, changed = $5 WHERE series = "
                   "$2 AND number = $3 AND state = 'reserved' AND holder = $4",
                   key, nullptr, dbError)) {
      error = Failure("cannot add the attempt " + a.attempt, dbError);
      return false;
    }
  }
  if (!transaction.Commit(dbError)) {
    error = Failure("cannot add the attempt " + a.attempt, dbError);
    return false;
  }
  return true;
}

// Builds the query from the filters that are set; an empty filter returns all attempts.
bool SqlStore::FindAttempts(const AttemptFilter& filter, std::vector<Attempt>& attempts, std::string& error) {
  std::lock_guard<std::mutex> hold(mutex);
  // "1 = 1" lets each condition below begin with AND, whether or not another came before it.
  std::string sql = std::string("SELECT ") + ATTEMPT_COLUMNS + " FROM attempts WHERE 1 = 1";
  std::vector<SqlValue> params;
  // Adds a value and returns its placeholder, which keeps text and list in step: with unitSerial
  // and station set, they become $1 and $2.
  auto next = [&params](SqlValue value) {
    params.push_back(std::move(value));
    return "$" + std::to_string(params.size());
  };
  if (filter.unitSerial) sql += " AND unit_serial = " + next(*filter.unitSerial);
  if (!filter.image.empty()) {
    // One parameter serves both comparisons, so the value is bound once.
    const std::string at = next(filter.image);
    sql += " AND (image = " + at + " OR unit_image = " + at + ")";
  }
  if (!filter.station.empty()) sql += " AND station = " + next(filter.station);
  // time is a text column and is compared as text, so since has to be written in the same form.
  if (!filter.since.empty()) sql += " AND time >= " + next(filter.since);
  if (filter.passed) sql += *filter.passed ? " AND status = 0" : " AND status <> 0";
  // The id settles ties between equal times, so the same rows come back in the same order.
  sql += " ORDER BY time, attempt";
  std::vector<SqlRow> rows;
  std::string dbError;
  if (!Db().Run(sql, params, &rows, dbError)) {
    error = Failure("cannot read the attempts", dbError);
    return false;
  }
  // Cleared only after the query succeeded; a failure leaves the caller's list untouched.
  attempts.clear();
  for (const SqlRow& row : rows) attempts.push_back(AttemptOf(row));
  return true;
}

// Runs two queries over the same write attempts, one counting units per group and one counting the
// reasons of failed attempts, and joins them here by the group's text.
bool SqlStore::Yield(YieldBy by, const std::string& since, std::vector<YieldRow>& rows, std::string& error) {
  std::lock_guard<std::mutex> hold(mutex);
  // This text is spliced into the SQL, so it has to stay one of the fixed expressions below; since
  // goes in as a parameter instead.
  const char* group = "CAST('all' AS TEXT)";
  switch (by) {
    case YieldBy::All: break;
    // Ten characters are the length of a YYYY-MM-DD date.
    case YieldBy::Day: group = "substr(time, 1, 10)"; break;
    case YieldBy::Station: group = "COALESCE(station, '-')"; break;
    case YieldBy::Slot: group = "COALESCE(slot, '-')"; break;
    case YieldBy::Image: group = "COALESCE(image, '-')"; break;
  }
  // Shared by both queries so that they count the same attempts. $1 appears only when since is
  // given, and params is filled under the same condition.
  const std::string where =
      std::string(" FROM attempts WHERE operation = 'write'") + (since.empty() ? "" : " AND time >= $1");
  std::vector<SqlValue> params;
  if (!since.empty()) params.push_back(since);
  std::vector<SqlRow> counts, reasons;
  std::string dbError;
  // A unit is a board: the attempts that gave one serial number (of one series) are one
  // unit, which passed when one of them passed, and counts in the group of that attempt
  // (else of its last); an attempt without a number is a unit of its own.
  const std::string units =
      std::string(
          "SELECT g, count(*), sum(p) FROM (SELECT g, p, ROW_NUMBER() OVER (PARTITION BY unit ORDER BY p "
          "DESC, time DESC, attempt DESC) AS n FROM (SELECT ") +
      group +
      " AS g, CASE WHEN status = 0 THEN 1 ELSE 0 END AS p, time, attempt, CASE WHEN unit_serial IS NULL THEN "
      "'a:' || attempt ELSE 's:' || COALESCE(unit_serial_series, '') || ':' || CAST(unit_serial AS TEXT) END "
      "AS unit" +
      where + ") AS a) AS b WHERE n = 1 GROUP BY g ORDER BY g";
  // Number 7 of series A gets the unit key "s:A:7", an attempt without a number "a:" and its id,
  // so the two kinds cannot meet. Sorting by p first makes a pass row 1 of its unit. A board that
  // fails twice and then passes in one group counts as 1 unit, 1 passed, 0 failed, yet its two
  // failures still show among the reasons: these count attempts, not units.
  if (!Db().Run(units, params, &counts, dbError) ||
      !Db().Run(std::string("SELECT ") + group + ", COALESCE(reason, result), count(*)" + where +
                    " AND status <> 0 GROUP BY 1, 2 ORDER BY 1, 3 DESC, 2",
                params, &reasons, dbError)) {
    error = Failure("cannot count the units", dbError);
    return false;
  }
  rows.clear();
  for (const SqlRow& row : counts) {
    YieldRow y;
    y.group = Text(row[0]);
    y.units = NumberOf(row[1]);
    y.passed = NumberOf(row[2]);
    // Cannot go below zero: each unit adds one row to the count and 0 or 1 to the sum.
    y.failed = y.units - y.passed;
    // Keeps the query's order, so a group's most frequent reason comes first.
    for (const SqlRow& reason : reasons)
      if (Text(reason[0]) == y.group) y.reasons.emplace_back(Text(reason[1]), NumberOf(reason[2]));
    rows.push_back(std::move(y));
  }
  return true;
}

// An id that is not there also gives true, since the DELETE then simply matches no row. The serial
// number's own row is not changed.
bool SqlStore::DeleteAttempt(const std::string& attempt, std::string& error) {
  std::lock_guard<std::mutex> hold(mutex);
  std::string dbError;
  if (Db().Run("DELETE FROM attempts WHERE attempt = $1", {attempt}, nullptr, dbError)) return true;
  error = Failure("cannot delete the attempt " + attempt, dbError);
  return false;
}

// Checks the series before it touches the database, so these refusals need neither the mutex nor a
// query.
bool SqlStore::CreateSeries(const Series& series, std::string& error) {
  std::uint64_t max = 0;
  if (!MaxSerialNumber(series.size, series.format, max)) {
    error = platform::Format("a serial number is 1 to 8 bytes of be, le, ascii or bcd, not %u bytes of %s",
                             series.size, series.format.c_str());
    return false;
  }
  // The second bound is the column's: next_number is a signed BIGINT. 2^63 fits 8 bytes of be but
  // not the column.
  if (series.next > max || series.next > static_cast<std::uint64_t>(INT64_MAX)) {
    error = platform::Format("%llu does not fit %u bytes of %s (at most %llu)",
                             static_cast<unsigned long long>(series.next), series.size, series.format.c_str(),
                             static_cast<unsigned long long>(max));
    return false;
  }
  std::lock_guard<std::mutex> hold(mutex);
  std::vector<SqlRow> made;
  std::string dbError;
  if (!Db().Run(
          "INSERT INTO serial_series (name, next_number, size, format, address, created) VALUES ($1, $2, $3, "
          "$4, $5, $6) ON CONFLICT (name) DO NOTHING RETURNING name",
          {series.name, series.next, series.size, series.format, series.address, platform::UtcTimestamp()},
          &made, dbError)) {
    error = Failure("cannot create the series " + series.name, dbError);
    return false;
  }
  // The name was taken: DO NOTHING kept the existing series as it was and returned no row.
  if (made.empty()) {
    error = Failure("it has a series named " + series.name + " already", "");
    return false;
  }
  return true;
}

// An unknown series is no error: it returns true with found false and leaves state alone.
bool SqlStore::ShowSeries(const std::string& seriesName, SeriesState& state, bool& found,
                          std::string& error) {
  std::lock_guard<std::mutex> hold(mutex);
  std::vector<SqlRow> rows, counts, returned;
  std::string dbError;
  if (!Db().Run("SELECT next_number, size, format, address FROM serial_series WHERE name = $1", {seriesName},
                &rows, dbError) ||
      !Db().Run("SELECT state, count(*) FROM serial_numbers WHERE series = $1 GROUP BY state", {seriesName},
                &counts, dbError) ||
      !Db().Run("SELECT number FROM serial_numbers WHERE series = $1 AND state = 'returned' ORDER BY number",
                {seriesName}, &returned, dbError)) {
    error = Failure("cannot read the series " + seriesName, dbError);
    return false;
  }
  found = !rows.empty();
  if (!found) return true;
  state = SeriesState();
  state.series.name = seriesName;
  state.series.next = NumberOf(rows[0][0]);
  state.series.size = static_cast<unsigned>(NumberOf(rows[0][1]));
  state.series.format = Text(rows[0][2]);
  state.series.address = static_cast<std::uint32_t>(NumberOf(rows[0][3]));
  for (const SqlRow& row : counts) {
    // A state without numbers has no row here and keeps its value from SeriesState(). The table's
    // CHECK allows three states, so what is neither used nor reserved is returned.
    const std::string which = Text(row[0]);
    (which == "used" ? state.used : which == "reserved" ? state.reserved : state.returned) = NumberOf(row[1]);
  }
  for (const SqlRow& row : returned) state.returnedNumbers.push_back(NumberOf(row[0]));
  return true;
}

// Locks the series, returns abandoned numbers, then takes the lowest returned number or else the
// next new one. With next 8 and 3 and 5 returned it gives 3 and next stays 8; with none returned
// it gives 8 and next becomes 9.
bool SqlStore::Reserve(const std::string& series, const std::string& station, Reservation& reservation,
                       std::string& error) {
  std::lock_guard<std::mutex> hold(mutex);
  std::string dbError;
  auto failed = [&]() {
    error = Failure("cannot reserve a number of the series " + series, dbError);
    return false;
  };
  Transaction transaction(Db());
  std::vector<SqlRow> rows;
  // LockRow's suffix makes the read lock the series' row until the transaction ends. Without it
  // two stations could read the same next_number.
  if (!transaction.Begin(BeginWrite(), dbError) ||
      !Db().Run(
          std::string("SELECT next_number, size, format FROM serial_series WHERE name = $1") + LockRow(),
          {series}, &rows, dbError))
    return failed();
  if (rows.empty()) {
    error = Failure("it has no series named " + series, "") + " (" CORVANTA_PROGRAM_NAME " series create " +
            series + " ...)";
    return false;
  }
  const std::uint64_t next = NumberOf(rows[0][0]);
  std::uint64_t returnedCount = 0;
  // Comes before the search for the lowest number, so what it returns can be handed out in this
  // same call.
  if (!ReturnAbandonedIn(series, returnedCount, dbError)) return failed();
  std::vector<SqlRow> lowest;
  if (!Db().Run("SELECT min(number) FROM serial_numbers WHERE series = $1 AND state = 'returned'", {series},
                &lowest, dbError))
    return failed();
  const std::string now = platform::UtcTimestamp();
  const SqlValue host = platform::HostName();
  const SqlValue process = static_cast<std::uint64_t>(platform::ProcessId());
  const SqlValue mark = platform::ProcessStartMark(platform::ProcessId());
  std::uint64_t number = 0;
  // min() over no rows still gives one row, holding a null; hence the test of the column too.
  if (!lowest.empty() && lowest[0][0]) {
    number = NumberOf(lowest[0][0]);
    // Clears the earlier attempt and writes the new holder over the old, so a late Use or Return
    // under another holder no longer matches.
    if (!Db().Run(
            "UPDATE serial_numbers SET state = 'reserved', attempt = NULL, station = $3, host = $4, "
            "process = "
            "$5, holder = $6, lock_key = $7, changed = $8, process_mark = $9, reserved_at = " +
                std::string(NowSeconds()) + " WHERE series = $1 AND number = $2",
            {series, number, SqlValue::TextOrNull(station), host, process, Holder(), LockKey(), now, mark},
            nullptr, dbError))
      return failed();
  } else {
    std::uint64_t max = 0;
    // Only new numbers are checked, as a returned one passed here when first given out. One byte
    // of be still gives 255; at 256 the series is used up.
    if (!MaxSerialNumber(static_cast<unsigned>(NumberOf(rows[0][1])), Text(rows[0][2]), max) || next > max) {
      error = Failure(
          platform::Format("the series %s is used up: %llu does not fit its %llu bytes of %s", series.c_str(),
                           static_cast<unsigned long long>(next),
                           static_cast<unsigned long long>(NumberOf(rows[0][1])), Text(rows[0][2]).c_str()),
          "");
      return false;
    }
    number = next;
    // The new row and the step of next_number belong together: if the second fails, the rollback
    // takes the first back too.
    if (!Db().Run(
            "INSERT INTO serial_numbers (series, number, state, station, host, process, holder, lock_key, "
            "changed, process_mark, reserved_at) VALUES ($1, $2, 'reserved', $3, $4, $5, $6, $7, $8, $9, " +
                std::string(NowSeconds()) + ")",
            {series, number, SqlValue::TextOrNull(station), host, process, Holder(), LockKey(), now, mark},
            nullptr, dbError) ||
        !Db().Run("UPDATE serial_series SET next_number = next_number + 1 WHERE name = $1", {series}, nullptr,
                  dbError))
      return failed();
  }
  if (!transaction.Commit(dbError)) return failed();
  // Filled only after the commit, so a failed call never shows the caller a number it does not
  // hold. Use, Return and Add later match on this holder.
  reservation.series = series;
  reservation.number = number;
  reservation.holder = Holder();
  return true;
}

// One statement both checks and changes the row, so it needs no transaction. Unlike Add, it does
// not accept a number that was returned meanwhile.
bool SqlStore::Use(const Reservation& reservation, const std::string& attempt, std::string& error) {
  std::lock_guard<std::mutex> hold(mutex);
  std::vector<SqlRow> settled;
  std::string dbError;
  if (!Db().Run(
          "UPDATE serial_numbers SET state = 'used', attempt = $4, changed = $5 WHERE series = $1 AND number "
          "= "
          "$2 AND state = 'reserved' AND holder = $3 RETURNING number",
          {reservation.series, reservation.number, reservation.holder, attempt, platform::UtcTimestamp()},
          &settled, dbError)) {
    error = Failure("cannot use the number " + NumberText(reservation.number), dbError);
    return false;
  }
  if (settled.empty()) {
    error = Failure("the number " + NumberText(reservation.number) + " of the series " + reservation.series +
                        " is not reserved by this station any more",
                    "");
    return false;
  }
  return true;
}

// Does not ask whether a row matched: a number already used, returned or held by another stays as
// it is, and the call succeeds. Calling it twice does no more than once.
bool SqlStore::Return(const Reservation& reservation, std::string& error) {
  std::lock_guard<std::mutex> hold(mutex);
  std::string dbError;
  if (Db().Run(
          "UPDATE serial_numbers SET state = 'returned', changed = $4 WHERE series = $1 AND number = $2 AND "
          "state = 'reserved' AND holder = $3",
          {reservation.series, reservation.number, reservation.holder, platform::UtcTimestamp()}, nullptr,
          dbError))
    return true;
  error = Failure("cannot return the number " + NumberText(reservation.number), dbError);
  return false;
}

// Does for a series on request what Reserve does on its way. ReturnAbandonedIn is called with the
// mutex held, here and there, so an implementation must not lock it again.
bool SqlStore::ReturnAbandoned(const std::string& series, std::uint64_t& count, std::string& error) {
  std::lock_guard<std::mutex> hold(mutex);
  std::string dbError;
  Transaction transaction(Db());
  // ReturnAbandonedIn adds to count, so it has to start from zero.
  count = 0;
  if (transaction.Begin(BeginWrite(), dbError) && ReturnAbandonedIn(series, count, dbError) &&
      transaction.Commit(dbError))
    return true;
  error = Failure("cannot return the numbers of stations that are gone", dbError);
  return false;
}

}  // namespace record
