// Stations as processes against one store: 8 of them at once, some killed with SIGKILL,
// others holding a number while alive. Whatever happens, a number is never given to two
// boards that passed and none is lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "TestStores.h"
#include "platform/SharedFile.h"
#include "record/PostgresConnection.h"
#include "record/Spool.h"
#include "record/SqliteConnection.h"
#include "record/Store.h"

extern char** environ;

namespace {

using recordtest::Kind;
using recordtest::TestStore;

constexpr std::uint64_t START = 5000;

// The checks' own store: it returns a dead session's numbers at once. The stations keep
// the default, which waits (record::ABANDONED_AFTER_SECONDS).
record::StoreOptions AtOnce() {
  record::StoreOptions options;
  options.abandonedAfterSeconds = 0;
  return options;
}

pid_t Start(const std::vector<std::string>& args, const std::string& out = "/dev/null") {
  std::vector<std::string> all = {CORVANTA_BIN_DIR "/record_station"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&files);
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// The first line a holding station prints: its number.
std::uint64_t HeldNumber(const std::string& out) {
  for (int i = 0; i < 1000; ++i) {
    std::FILE* f = std::fopen(out.c_str(), "r");
    unsigned long long number = 0;
    const bool read = f != nullptr && std::fscanf(f, "%llu", &number) == 1;
    if (f != nullptr) std::fclose(f);
    if (read) return number;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "the holding station printed no number";
  return 0;
}

struct LoadCounts {
  std::size_t attempts = 0, failed = 0, reused = 0;
};

// After every station ended: the gone holders' numbers are returned, then units that
// pass take every returned number. Then the passed units hold exactly START..next-1, one
// each; every failed number went to a later unit.
void CheckNothingLostOrGivenTwice(record::Store& store, LoadCounts& counts) {
  std::string error;
  record::SeriesState state;
  bool found = false;
  // A PostgreSQL server sees a killed station's session end a moment after the kill.
  for (int i = 0; i < 500; ++i) {
    std::uint64_t count = 0;
    ASSERT_TRUE(store.ReturnAbandoned("ECU", count, error)) << error;
    ASSERT_TRUE(store.ShowSeries("ECU", state, found, error)) << error;
    if (state.reserved == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(state.reserved, 0u);
  for (std::size_t i = 0; i < state.returnedNumbers.size(); ++i) {
    record::Reservation r;
    ASSERT_TRUE(store.Reserve("ECU", "drain", r, error)) << error;
    EXPECT_EQ(r.number, state.returnedNumbers[i]);
    ASSERT_TRUE(store.Use(r, "drain", error)) << error;
  }
  ASSERT_TRUE(store.ShowSeries("ECU", state, found, error)) << error;
  EXPECT_EQ(state.returned, 0u);
  EXPECT_EQ(state.used, state.series.next - START) << "every number below the next one is used";

  std::vector<record::Attempt> attempts;
  ASSERT_TRUE(store.FindAttempts({}, attempts, error)) << error;
  std::map<std::uint64_t, int> passedWith;
  std::set<std::uint64_t> failedWith;
  for (const record::Attempt& a : attempts) {
    ASSERT_TRUE(a.unitSerial);
    (a.status == 0 ? static_cast<void>(++passedWith[*a.unitSerial])
                   : static_cast<void>(failedWith.insert(*a.unitSerial)));
  }
  for (const auto& p : passedWith) EXPECT_EQ(p.second, 1) << "serial " << p.first << " given to two boards";
  std::uint64_t drained = state.used - passedWith.size();
  EXPECT_LE(drained, failedWith.size() + 8) << "drained: failed ones and those of killed stations";
  for (std::uint64_t n : failedWith) EXPECT_LT(n, state.series.next);
  counts.attempts = attempts.size();
  for (const record::Attempt& a : attempts) counts.failed += a.status != 0;
  for (std::uint64_t n : failedWith) counts.reused += passedWith.count(n);
}

class RecordLoad : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    std::string error;
    store = record::Store::Open(target.text, error, AtOnce());
    ASSERT_TRUE(store) << error;
    ASSERT_TRUE(store->CreateSeries({"ECU", START, 4, "be", 0x7E0100}, error)) << error;
  }

  TestStore target{GetParam()};
  std::unique_ptr<record::Store> store;
  LoadCounts counts;
};

INSTANTIATE_TEST_SUITE_P(Kinds, RecordLoad, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return recordtest::KindName(info.param);
                         });

TEST_P(RecordLoad, EightStationsOfFiftyUnitsShareOneSeries) {
  std::vector<pid_t> stations;
  for (int s = 0; s < 8; ++s)
    stations.push_back(
        Start({target.text, "ECU", "station-" + std::to_string(s), "50", std::to_string(s + 1)}));
  for (pid_t pid : stations) EXPECT_EQ(Wait(pid), 0);
  CheckNothingLostOrGivenTwice(*store, counts);
  EXPECT_EQ(counts.attempts, 400u);
  EXPECT_GT(counts.failed, 0u);
  // Failed numbers went to later units, not only to the drain at the end.
  EXPECT_GT(counts.reused, 0u);
}

TEST_P(RecordLoad, StationsKilledMidUnitLoseNoNumber) {
  std::mt19937 random(std::random_device{}());
  std::vector<pid_t> stations;
  for (int s = 0; s < 8; ++s)
    stations.push_back(
        Start({target.text, "ECU", "station-" + std::to_string(s), "50", std::to_string(100 + s), "8"}));
  // A few at random, at random moments, while they hold numbers.
  std::vector<pid_t> victims = stations;
  std::shuffle(victims.begin(), victims.end(), random);
  victims.resize(3);
  for (pid_t pid : victims) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 150));
    kill(pid, SIGKILL);
  }
  int killed = 0;
  for (pid_t pid : stations) {
    const int status = Wait(pid);
    if (status == -SIGKILL)
      ++killed;
    else
      EXPECT_EQ(status, 0);
  }
  EXPECT_GT(killed, 0);
  CheckNothingLostOrGivenTwice(*store, counts);
}

TEST_P(RecordLoad, LiveHoldersKeepTheirNumberAndDeadOnesGiveItBack) {
  const std::string out = target.dir.File("held.txt");
  const pid_t holder = Start({target.text, "ECU", "holder", "hold"}, out);
  const std::uint64_t held = HeldNumber(out);
  EXPECT_EQ(held, START);
  std::string error;
  record::Reservation mine;
  ASSERT_TRUE(store->Reserve("ECU", "test", mine, error)) << error;
  EXPECT_EQ(mine.number, START + 1) << "a live station's number is not taken";
  kill(holder, SIGKILL);
  Wait(holder);
  if (GetParam() == Kind::Postgres) {
    // Once the server has seen the session end, a store of the default waits before it
    // returns the number: the station may only have lost the server.
    record::PostgresConnection admin;
    ASSERT_TRUE(admin.Open(target.text, error)) << error;
    for (bool ended = false; !ended;) {
      std::vector<record::SqlRow> rows;
      ASSERT_TRUE(
          admin.Run("SELECT pg_try_advisory_xact_lock(lock_key) FROM serial_numbers WHERE number = $1",
                    {held}, &rows, error))
          << error;
      ended = !rows.empty() && rows[0][0] && *rows[0][0] == "t";
    }
    std::unique_ptr<record::Store> patient = record::Store::Open(target.text, error);
    ASSERT_TRUE(patient) << error;
    record::Reservation fresh;
    ASSERT_TRUE(patient->Reserve("ECU", "test", fresh, error)) << error;
    EXPECT_EQ(fresh.number, START + 2);
  }
  // On PostgreSQL the server notices the session's end a moment later.
  record::Reservation back;
  for (int i = 0; i < 200; ++i) {
    std::uint64_t count = 0;
    ASSERT_TRUE(store->ReturnAbandoned("ECU", count, error)) << error;
    if (count > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(store->Reserve("ECU", "test", back, error)) << error;
  EXPECT_EQ(back.number, held);
}

// A reservation of this host's process id that is now another process's (the id given
// again after a restart) is a dead station's: told apart by the process's start.
TEST(RecordSqliteHolders, AnIdGivenToAnotherProcessIsNotTheHolder) {
  TestStore target(Kind::Sqlite);
  std::string error;
  std::unique_ptr<record::Store> store = record::Store::Open(target.text, error);
  ASSERT_TRUE(store && store->CreateSeries({"ECU", START, 4, "be", 0x7E0100}, error)) << error;
  const std::uint32_t parent = static_cast<std::uint32_t>(getppid());  // runs for as long as we do
  struct Case {
    std::string mark;
    bool returned;
  };
  const Case cases[] = {{platform::ProcessStartMark(parent), false}, {"a start of long ago", true}};
  for (const Case& c : cases) {
    record::Reservation r;
    ASSERT_TRUE(store->Reserve("ECU", "s1", r, error)) << error;
    record::SqliteConnection db;
    ASSERT_TRUE(
        db.Open(target.text.substr(7), 1000, error) &&
        db.Run(
            "UPDATE serial_numbers SET process = $1, process_mark = $2, holder = 'another' WHERE number = $3",
            {static_cast<std::uint64_t>(parent), c.mark, r.number}, nullptr, error))
        << error;
    std::uint64_t count = 0;
    ASSERT_TRUE(store->ReturnAbandoned("ECU", count, error)) << error;
    EXPECT_EQ(count, c.returned ? 1u : 0u) << c.mark;
  }
}

// The server stops in the middle of a run and comes back: each station's unit in flight
// finishes, its record waits in the station's spool (the station stops there), and once
// the server is back the spools are sent: every attempt is in the store once, and the
// numbers are as if nothing had happened.
TEST(RecordServerLost, RecordsInFlightWaitInTheSpoolAndAreSentOnceItIsBack) {
  testsupport::TempDir dir;
  const std::string script = CORVANTA_SOURCE_DIR "/scripts/pg-test-server", state = dir.File("pg-state");
  ASSERT_EQ(std::system(("'" + script + "' start '" + state + "' >/dev/null").c_str()), 0);
  struct Stop {
    std::string command;
    ~Stop() { std::system(command.c_str()); }
  } stop{"'" + script + "' stop '" + state + "'"};
  std::string socketDir;
  std::getline(*std::make_unique<std::ifstream>(state), socketDir);
  const std::string text = "postgresql://postgres@/postgres?host=" + socketDir + "&port=5432";
  std::string error;
  {
    std::unique_ptr<record::Store> store = record::Store::Open(text, error);
    ASSERT_TRUE(store && store->CreateSeries({"ECU", START, 4, "be", 0x7E0100}, error)) << error;
  }
  constexpr int STATIONS = 4;
  std::vector<pid_t> stations;
  for (int s = 0; s < STATIONS; ++s) {
    const std::string name = "station-" + std::to_string(s);
    stations.push_back(
        Start({text, "ECU", name, "400", std::to_string(s + 7), "40", dir.File(name + ".spool")},
              dir.File(name + ".out")));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  ASSERT_EQ(std::system(("'" + script + "' pause '" + state + "'").c_str()), 0);
  for (pid_t pid : stations) EXPECT_EQ(Wait(pid), 3) << "the station stops when its server is gone";
  ASSERT_EQ(std::system(("'" + script + "' resume '" + state + "'").c_str()), 0);

  std::unique_ptr<record::Store> store = record::Store::Open(text, error, AtOnce());
  ASSERT_TRUE(store) << error;
  std::multiset<std::string> recorded;
  std::uint64_t spooled = 0;
  for (int s = 0; s < STATIONS; ++s) {
    const std::string name = "station-" + std::to_string(s);
    std::ifstream out(dir.File(name + ".out"));
    for (std::string id; std::getline(out, id);) recorded.insert(id);
    if (!std::filesystem::exists(dir.File(name + ".spool"))) continue;
    std::unique_ptr<record::Store> spool = record::Store::Open("sqlite:" + dir.File(name + ".spool"), error);
    ASSERT_TRUE(spool) << error;
    std::uint64_t sent = 0;
    EXPECT_TRUE(record::SendSpool(*spool, *store, sent, error)) << error;
    spooled += sent;
    // Sent again: nothing more.
    EXPECT_TRUE(record::SendSpool(*spool, *store, sent, error)) << error;
    EXPECT_EQ(sent, 0u);
  }
  // Most stations were in a unit when the server went (a unit is mostly its programming).
  EXPECT_GT(spooled, 0u);
  std::vector<record::Attempt> attempts;
  ASSERT_TRUE(store->FindAttempts({}, attempts, error)) << error;
  std::multiset<std::string> stored;
  for (const record::Attempt& a : attempts) stored.insert(a.attempt);
  EXPECT_EQ(stored, recorded) << "every attempt a station recorded is in the store, once";
  LoadCounts counts;
  CheckNothingLostOrGivenTwice(*store, counts);
}

}  // namespace
