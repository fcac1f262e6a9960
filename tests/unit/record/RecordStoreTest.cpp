// The store itself, against each kind: schema, attempts, questions, series, reservations,
// the spool. PostgreSQL runs on a real throwaway server (TestStores.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "TestStores.h"
#include "record/Schema.h"
#include "record/Spool.h"
#include "record/SqliteConnection.h"
#include "record/Store.h"
#include "record/StoreText.h"
#ifndef _WIN32
#include "record/PostgresConnection.h"
#endif

namespace {

using recordtest::Kind;
using recordtest::TestStore;

std::unique_ptr<record::Store> OpenOrFail(const std::string& text) {
  std::string error;
  std::unique_ptr<record::Store> store = record::Store::Open(text, error);
  EXPECT_TRUE(store) << error;
  return store;
}

record::Attempt MakeAttempt(const std::string& station, int status, const std::string& time) {
  record::Attempt a;
  a.attempt = record::NewAttemptId();
  a.operation = "write";
  a.time = time;
  a.host = "bench-pc";
  a.station = station;
  a.slot = "left";
  a.label = "left";
  a.devicePath = "001:004";
  a.deviceSerial = "SIM-0002";
  a.dongleFirmware = "CORVANTA-BDM FW 1.00.0";
  a.file = "ECU.DAT";
  a.image = "sha256:" + std::string(64, 'a');
  a.unitImage = "sha256:" + std::string(64, 'b');
  a.result = status == 0 ? "Time: 3 s" : "Sync: ERROR";
  a.verify = status == 0 ? std::optional<std::string>("Verify: OK") : std::nullopt;
  a.reason = status == 0 ? std::nullopt : std::optional<std::string>("the target did not answer");
  a.status = status;
  a.durationMs = 3012;
  a.eepromBlocks = 3;
  a.flashBlocks = 410;
  return a;
}

// Runs one statement on the store's database behind its back (to make an older or a newer
// schema than this program's).
void RunRaw(const TestStore& target, const std::string& sql) {
  std::string error;
  if (target.kind == Kind::Sqlite) {
    record::SqliteConnection db;
    ASSERT_TRUE(db.Open(target.text.substr(7), 1000, error) && db.Run(sql, error)) << error;
  } else {
#ifndef _WIN32
    record::PostgresConnection db;
    ASSERT_TRUE(db.Open(target.text, error) && db.Run(sql, error)) << error;
#endif
  }
}

class RecordStore : public ::testing::TestWithParam<Kind> {
 protected:
  TestStore target{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Kinds, RecordStore, ::testing::ValuesIn(recordtest::StoreKinds()),
                         recordtest::KindTestName);

TEST_P(RecordStore, AttemptComesBackFieldForFieldAndIsAddedOnce) {
  auto store = OpenOrFail(target.text);
  record::Attempt a = MakeAttempt("station-3", 0, "2026-12-18T14:03:05.123Z");
  a.unitSerial = 104211;
  a.devicePath.clear();  // null, not ""
  std::string error;
  ASSERT_TRUE(store->AddAttempt(a, error)) << error;
  // Sent again (a spool resent after a cut): nothing changes.
  ASSERT_TRUE(store->AddAttempt(a, error)) << error;
  std::vector<record::Attempt> found;
  ASSERT_TRUE(store->FindAttempts({}, found, error)) << error;
  ASSERT_EQ(found.size(), 1u);
  const record::Attempt& b = found[0];
  EXPECT_EQ(std::tie(b.attempt, b.operation, b.time, b.host, b.station, b.slot, b.label, b.devicePath,
                     b.deviceSerial, b.dongleFirmware, b.file, b.image, b.unitImage, b.result, b.verify,
                     b.reason, b.status, b.durationMs, b.eepromBlocks, b.flashBlocks, b.unitSerial),
            std::tie(a.attempt, a.operation, a.time, a.host, a.station, a.slot, a.label, a.devicePath,
                     a.deviceSerial, a.dongleFirmware, a.file, a.image, a.unitImage, a.result, a.verify,
                     a.reason, a.status, a.durationMs, a.eepromBlocks, a.flashBlocks, a.unitSerial));
}

TEST_P(RecordStore, FiltersAndYieldAnswerTheLinesQuestions) {
  auto store = OpenOrFail(target.text);
  std::string error;
  struct Row {
    const char* station;
    int status;
    const char* time;
    std::uint64_t serial;
  };
  const Row rows[] = {
      {"s1", 0, "2026-12-17T23:59:59.999Z", 1000}, {"s1", 6, "2026-12-18T01:00:00.000Z", 1001},
      {"s2", 0, "2026-12-18T02:00:00.000Z", 1001}, {"s2", 6, "2026-12-18T03:00:00.000Z", 1002},
      {"s2", 5, "2026-12-18T04:00:00.000Z", 1002}, {"s2", 0, "2026-12-18T05:00:00.000Z", 1003}};
  for (const Row& r : rows) {
    record::Attempt a = MakeAttempt(r.station, r.status, r.time);
    a.unitSerial = r.serial;
    if (r.status == 5) a.reason = "the dongle stopped answering";
    if (r.serial == 1003) a.image = "sha256:" + std::string(64, 'c');
    ASSERT_TRUE(store->AddAttempt(a, error)) << error;
  }
  // A verify is an attempt but not a unit.
  record::Attempt verify = MakeAttempt("s1", 0, "2026-12-18T06:00:00.000Z");
  verify.operation = "verify";
  ASSERT_TRUE(store->AddAttempt(verify, error)) << error;

  struct Case {
    const char* name;
    record::AttemptFilter filter;
    std::size_t count;
  };
  record::AttemptFilter bySerial, byImage, byStation, bySince, failed, passedOnS2;
  bySerial.unitSerial = 1002;
  byImage.image = "sha256:" + std::string(64, 'c');
  byStation.station = "s1";
  bySince.since = "2026-12-18";
  failed.passed = false;
  passedOnS2.passed = true;
  passedOnS2.station = "s2";
  const Case cases[] = {{"serial", bySerial, 2}, {"image", byImage, 1}, {"station", byStation, 3},
                        {"since", bySince, 6},   {"failed", failed, 3}, {"passed on s2", passedOnS2, 2}};
  for (const Case& c : cases) {
    std::vector<record::Attempt> found;
    ASSERT_TRUE(store->FindAttempts(c.filter, found, error)) << error;
    EXPECT_EQ(found.size(), c.count) << c.name;
    EXPECT_TRUE(
        std::is_sorted(found.begin(), found.end(),
                       [](const record::Attempt& x, const record::Attempt& y) { return x.time < y.time; }))
        << c.name;
  }

  // A unit per serial number: 1001 failed on s1 and passed on s2, where it counts; 1002
  // failed twice on s2 and is one failed unit there. The reasons count failed attempts.
  std::vector<record::YieldRow> yield;
  ASSERT_TRUE(store->Yield(record::YieldBy::Station, "", yield, error)) << error;
  ASSERT_EQ(yield.size(), 2u);
  EXPECT_EQ(yield[0].group, "s1");
  EXPECT_EQ(std::tie(yield[0].units, yield[0].passed, yield[0].failed),
            std::make_tuple(std::uint64_t{1}, std::uint64_t{1}, std::uint64_t{0}));
  EXPECT_EQ(yield[0].reasons.size(), 1u);
  EXPECT_EQ(std::tie(yield[1].units, yield[1].passed, yield[1].failed),
            std::make_tuple(std::uint64_t{3}, std::uint64_t{2}, std::uint64_t{1}));
  ASSERT_EQ(yield[1].reasons.size(), 2u);  // one each: ordered by count, then text
  EXPECT_EQ(yield[1].reasons[0].first, "the dongle stopped answering");
  ASSERT_TRUE(store->Yield(record::YieldBy::Day, "2026-12-18", yield, error)) << error;
  ASSERT_EQ(yield.size(), 1u);
  EXPECT_EQ(yield[0].group, "2026-12-18");
  EXPECT_EQ(yield[0].units, 3u);
  ASSERT_TRUE(store->Yield(record::YieldBy::All, "", yield, error)) << error;
  ASSERT_EQ(yield.size(), 1u);
  EXPECT_EQ(std::tie(yield[0].units, yield[0].passed), std::make_tuple(std::uint64_t{4}, std::uint64_t{3}));
  ASSERT_EQ(yield[0].reasons.size(), 2u);
  EXPECT_EQ(yield[0].reasons[0], std::make_pair(std::string("the target did not answer"), std::uint64_t{2}));
}

TEST_P(RecordStore, SchemaIsMadeOnceUpgradedFromOlderAndRefusedWhenNewer) {
  // An older program's schema: the first step only.
  {
    std::string error;
    for (const std::string& statement : record::SchemaSteps()[0]) RunRaw(target, statement);
    RunRaw(target, "INSERT INTO corvanta_schema (version) VALUES (1)");
    RunRaw(
        target,
        "INSERT INTO attempts (attempt, operation, time, host, result, status, duration_ms, eeprom_blocks, "
        "flash_blocks) VALUES ('old', 'write', '2026-01-01T00:00:00.000Z', 'h', 'Time: 3 s', 0, 1, 0, 0)");
  }
  {
    auto store = OpenOrFail(target.text);
    std::vector<record::Attempt> found;
    std::string error;
    ASSERT_TRUE(store->FindAttempts({}, found, error)) << error;
    EXPECT_EQ(found.size(), 1u) << "the upgrade keeps what the older schema held";
  }
  // Upgraded: its indexes are there, and a second program finds nothing to do.
  RunRaw(target, "DROP INDEX attempts_by_time");
  OpenOrFail(target.text);

  RunRaw(target, "UPDATE corvanta_schema SET version = 99");
  std::string error;
  EXPECT_FALSE(record::Store::Open(target.text, error));
  EXPECT_NE(error.find("its schema is version 99, newer than this program knows (" +
                       std::to_string(record::SchemaVersion()) + ")"),
            std::string::npos)
      << error;
}

TEST_P(RecordStore, SeriesIsCreatedOnceAndRefusesWhatItCannotHold) {
  auto store = OpenOrFail(target.text);
  std::string error;
  record::Series series{"ECU", 1000, 4, "be", 0x7E0100};
  ASSERT_TRUE(store->CreateSeries(series, error)) << error;
  EXPECT_FALSE(store->CreateSeries(series, error));
  EXPECT_NE(error.find("a series named ECU already"), std::string::npos) << error;

  struct Bad {
    record::Series series;
    const char* says;
  };
  const Bad bad[] = {{{"A", 100, 2, "ascii", 0x7E0100}, "100 does not fit 2 bytes of ascii (at most 99)"},
                     {{"B", 256, 1, "be", 0x7E0100}, "256 does not fit 1 bytes of be (at most 255)"},
                     {{"C", 1, 9, "le", 0x7E0100}, "not 9 bytes of le"},
                     {{"D", 1, 4, "hex", 0x7E0100}, "not 4 bytes of hex"}};
  for (const Bad& b : bad) {
    EXPECT_FALSE(store->CreateSeries(b.series, error)) << b.says;
    EXPECT_NE(error.find(b.says), std::string::npos) << error;
  }
  record::SeriesState state;
  bool found = false;
  ASSERT_TRUE(store->ShowSeries("ECU", state, found, error)) << error;
  ASSERT_TRUE(found);
  EXPECT_EQ(std::tie(state.series.next, state.series.size, state.series.format, state.series.address),
            std::make_tuple(std::uint64_t{1000}, 4u, std::string("be"), std::uint32_t{0x7E0100}));
  ASSERT_TRUE(store->ShowSeries("A", state, found, error)) << error;
  EXPECT_FALSE(found);
}

TEST_P(RecordStore, ReturnedNumbersGoFirstLowestFirstAndUsedOnesNeverAgain) {
  auto store = OpenOrFail(target.text);
  std::string error;
  ASSERT_TRUE(store->CreateSeries({"ECU", 1000, 4, "be", 0x7E0100}, error)) << error;
  std::vector<record::Reservation> r(4);
  for (auto& each : r) ASSERT_TRUE(store->Reserve("ECU", "s1", each, error)) << error;
  EXPECT_EQ(r[0].number, 1000u);
  EXPECT_EQ(r[3].number, 1003u);

  // 1000 passes (its attempt settles it), 1001 fails (returned with its attempt), 1002 is
  // given back without an attempt, 1003 is used by hand.
  record::Attempt pass = MakeAttempt("s1", 0, "2026-12-18T01:00:00.000Z");
  pass.unitSerial = r[0].number;
  pass.unitSerialSeries = "ECU";
  pass.serialHolder = r[0].holder;
  record::Attempt fail = MakeAttempt("s1", 6, "2026-12-18T01:00:01.000Z");
  fail.unitSerial = r[1].number;
  fail.unitSerialSeries = "ECU";
  fail.serialHolder = r[1].holder;
  ASSERT_TRUE(store->AddAttempt(pass, error)) << error;
  ASSERT_TRUE(store->AddAttempt(fail, error)) << error;
  ASSERT_TRUE(store->Return(r[2], error)) << error;
  ASSERT_TRUE(store->Use(r[3], "by-hand", error)) << error;
  // A used number is nobody's to use again.
  EXPECT_FALSE(store->Use(r[3], "again", error));

  record::SeriesState state;
  bool found = false;
  ASSERT_TRUE(store->ShowSeries("ECU", state, found, error)) << error;
  EXPECT_EQ(std::tie(state.used, state.reserved, state.returned),
            std::make_tuple(std::uint64_t{2}, std::uint64_t{0}, std::uint64_t{2}));
  EXPECT_EQ(state.returnedNumbers, (std::vector<std::uint64_t>{1001, 1002}));

  record::Reservation next;
  ASSERT_TRUE(store->Reserve("ECU", "s2", next, error)) << error;
  EXPECT_EQ(next.number, 1001u);
  ASSERT_TRUE(store->Reserve("ECU", "s2", next, error)) << error;
  EXPECT_EQ(next.number, 1002u);
  ASSERT_TRUE(store->Reserve("ECU", "s2", next, error)) << error;
  EXPECT_EQ(next.number, 1004u);

  EXPECT_FALSE(store->Reserve("NONE", "s1", next, error));
  EXPECT_NE(error.find("no series named NONE"), std::string::npos) << error;
}

TEST_P(RecordStore, SeriesThatIsUsedUpRefusesTheNextNumber) {
  auto store = OpenOrFail(target.text);
  std::string error;
  ASSERT_TRUE(store->CreateSeries({"TWO", 98, 2, "ascii", 0x100000}, error)) << error;
  record::Reservation r;
  ASSERT_TRUE(store->Reserve("TWO", "s", r, error)) << error;
  ASSERT_TRUE(store->Reserve("TWO", "s", r, error)) << error;
  EXPECT_EQ(r.number, 99u);
  EXPECT_FALSE(store->Reserve("TWO", "s", r, error));
  EXPECT_NE(error.find("the series TWO is used up"), std::string::npos) << error;
  // A returned number still goes out.
  ASSERT_TRUE(store->Return(r, error)) << error;
  ASSERT_TRUE(store->Reserve("TWO", "s", r, error)) << error;
  EXPECT_EQ(r.number, 99u);
}

TEST_P(RecordStore, PassedNumberReturnedWhileItsRecordWaitedIsStillThatBoards) {
  // A station lost the server: its session ended, so its reservation was returned; the
  // board passed all the same and its record comes from the spool.
  auto store = OpenOrFail(target.text);
  std::string error;
  ASSERT_TRUE(store->CreateSeries({"ECU", 1, 4, "be", 0x7E0100}, error)) << error;
  record::Reservation first, second;
  ASSERT_TRUE(store->Reserve("ECU", "s1", first, error)) << error;
  ASSERT_TRUE(store->Reserve("ECU", "s1", second, error)) << error;
  ASSERT_TRUE(store->Return(first, error) && store->Return(second, error)) << error;
  // 1 goes to another station.
  auto other = OpenOrFail(target.text);
  record::Reservation again;
  ASSERT_TRUE(other->Reserve("ECU", "s2", again, error)) << error;
  ASSERT_EQ(again.number, 1u);

  record::Attempt keeps = MakeAttempt("s1", 0, "2026-12-18T01:00:00.000Z");
  keeps.unitSerial = second.number;
  keeps.unitSerialSeries = "ECU";
  keeps.serialHolder = second.holder;
  EXPECT_TRUE(store->AddAttempt(keeps, error)) << error;

  record::Attempt clash = MakeAttempt("s1", 0, "2026-12-18T01:00:01.000Z");
  clash.unitSerial = first.number;
  clash.unitSerialSeries = "ECU";
  clash.serialHolder = first.holder;
  EXPECT_FALSE(store->AddAttempt(clash, error));
  EXPECT_NE(
      error.find("its serial number 1 of the series ECU is no longer this unit's: it is reserved by the "
                 "station s2"),
      std::string::npos)
      << error;
  record::AttemptFilter one;
  one.unitSerial = 1;
  std::vector<record::Attempt> found;
  ASSERT_TRUE(store->FindAttempts(one, found, error)) << error;
  EXPECT_TRUE(found.empty()) << "a refused attempt is not half added";
}

TEST_P(RecordStore, SpoolIsSentOnceAndKeepsWhatTheStoreRefuses) {
  auto store = OpenOrFail(target.text);
  auto spool = OpenOrFail("sqlite:" + target.dir.File("spool.db"));
  std::string error;
  ASSERT_TRUE(store->CreateSeries({"ECU", 1, 4, "be", 0x7E0100}, error)) << error;
  std::vector<record::Attempt> waiting;
  for (int i = 0; i < 3; ++i) {
    record::Attempt a = MakeAttempt("s1", i == 1 ? 6 : 0, "2026-12-18T01:00:0" + std::to_string(i) + ".000Z");
    ASSERT_TRUE(spool->KeepAttempt(a, error)) << error;
    waiting.push_back(a);
  }
  // The first was sent before a cut, its deletion from the spool was not.
  ASSERT_TRUE(store->AddAttempt(waiting[0], error)) << error;
  // One the store refuses: its number is another board's.
  record::Reservation held;
  ASSERT_TRUE(store->Reserve("ECU", "s9", held, error)) << error;
  ASSERT_TRUE(store->Use(held, "other", error)) << error;
  record::Attempt refused = MakeAttempt("s1", 0, "2026-12-18T01:00:09.000Z");
  refused.unitSerial = held.number;
  refused.unitSerialSeries = "ECU";
  refused.serialHolder = "a station that is gone";
  ASSERT_TRUE(spool->KeepAttempt(refused, error)) << error;

  std::uint64_t sent = 0;
  EXPECT_FALSE(record::SendSpool(*spool, *store, sent, error));
  EXPECT_EQ(sent, 3u);
  EXPECT_NE(error.find("is no longer this unit's: it is used by the attempt other"), std::string::npos)
      << error;
  std::vector<record::Attempt> inStore, inSpool;
  ASSERT_TRUE(store->FindAttempts({}, inStore, error) && spool->FindAttempts({}, inSpool, error)) << error;
  EXPECT_EQ(inStore.size(), 3u);
  ASSERT_EQ(inSpool.size(), 1u);
  EXPECT_EQ(inSpool[0].attempt, refused.attempt);
}

// --record's text: which store, and what a message may show of it.
TEST(StoreText, KindTargetAndShownTextHideEveryPassword) {
  struct Case {
    const char* text;
    record::StoreKind kind;
    const char* target;
    const char* shown;
  };
  const Case cases[] = {
      {"line.db", record::StoreKind::Sqlite, "line.db", "sqlite:line.db"},
      {"sqlite:/srv/line.db", record::StoreKind::Sqlite, "/srv/line.db", "sqlite:/srv/line.db"},
      {"sqlite:host=x.db", record::StoreKind::Sqlite, "host=x.db", "sqlite:host=x.db"},
      {"a=b.db", record::StoreKind::Sqlite, "a=b.db", "sqlite:a=b.db"},
      {"postgresql://line@db.plant:5433/records", record::StoreKind::Postgres, nullptr,
       "postgresql://line@db.plant:5433/records"},
      {"postgres://line:s3cr%40t@db.plant/records?sslmode=require&password=two", record::StoreKind::Postgres,
       nullptr, "postgres://line:***@db.plant/records?sslmode=require&password=***"},
      {"host=db.plant port=5433 password='it\\'s' user=line", record::StoreKind::Postgres, nullptr,
       "host=db.plant port=5433 password=*** user=line"},
      {"  dbname = records password = 'a b\\' c'", record::StoreKind::Postgres, nullptr,
       "  dbname = records password = ***"},
  };
  for (const Case& c : cases) {
    record::StoreText parsed;
    std::string error;
    ASSERT_TRUE(record::ParseStoreText(c.text, parsed, error)) << c.text << ": " << error;
    EXPECT_EQ(parsed.kind, c.kind) << c.text;
    EXPECT_EQ(parsed.target, c.target ? c.target : c.text) << c.text;
    EXPECT_EQ(parsed.shown, c.shown) << c.text;
  }
  record::StoreText parsed;
  std::string error;
  ASSERT_TRUE(record::ParseStoreText("postgresql://u:p%40ss@h/d", parsed, error));
  // libpq may quote what it could not take, in either form.
  EXPECT_EQ(record::Redact("bad token \"p%40ss\", user u, password p@ss", parsed.secrets),
            "bad token \"***\", user u, password ***");
  EXPECT_FALSE(record::ParseStoreText("sqlite:", parsed, error));
}

TEST(StoreText, PostgresThatCannotBeReachedSaysWhereAndNeverThePassword) {
  std::string error;
#ifdef _WIN32
  EXPECT_FALSE(record::Store::Open("postgresql://line:hunter2@db.plant/records", error));
  EXPECT_EQ(
      error,
      "the record postgresql://line:***@db.plant/records: PostgreSQL is not available in the Windows build; "
      "give an SQLite file (sqlite:PATH)");
#else
  testsupport::TempDir empty;
  const std::string socketDir = empty.path().string();
  EXPECT_FALSE(record::Store::Open("host=" + socketDir + " port=5499 user=line password=hunter2", error));
  EXPECT_NE(error.find("cannot reach it: connection to server on socket \"" + socketDir +
                       "/.s.PGSQL.5499\" failed"),
            std::string::npos)
      << error;
  EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
  // The server's own refusal, through the test server.
  EXPECT_FALSE(record::Store::Open(
      "postgresql://nobody:hunter2@/postgres?host=" + recordtest::PgSocketDir() + "&port=5432", error));
  EXPECT_NE(error.find("role \"nobody\" does not exist"), std::string::npos) << error;
  EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
#endif
}

TEST(StoreText, SqliteFileThatIsNotADatabaseIsRefusedWithWhy) {
  testsupport::TempDir dir;
  testsupport::WriteBytes(dir.File("notes.db"), std::vector<std::uint8_t>(4096, 'x'));
  std::string error;
  EXPECT_FALSE(record::Store::Open(dir.File("notes.db"), error));
  EXPECT_NE(error.find("file is not a database"), std::string::npos) << error;
}

}  // namespace
