// A line as it runs: station processes, each with its own simulated dongles and faults on
// random units, programming board after board into one record and one series; a station
// killed with SIGKILL mid-round and started again, and the server restarted under a round.
// Afterwards every board that passed is found by its number, yield counts the units of
// each station, nothing reported is missing, no number is on two boards, the numbers used
// have no gap but the returned ones, and every failed unit's number went to a later board.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

#include "CorvantaRun.h"
#include "record/PostgresConnection.h"
#include "record/Spool.h"
#include "record/Store.h"
#include "unit/record/TestStores.h"

extern char** environ;

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t START = 1000;
const char* const SERIES = "LINE";

std::string Quoted(const std::string& text) {
  return "'" + text + "'";
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// A server of this test's own: it is stopped and started again under the stations, which
// the shared server of the other tests must never be.
class OwnServer {
 public:
  OwnServer() : state(dir.File("pg-state")) {
    ok = Script("start") && !testsupport::ReadText(state).empty();
    std::string text = testsupport::ReadText(state);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    socketDir = text;
  }
  ~OwnServer() { Script("stop"); }
  bool Script(const char* action) {
    return std::system((Quoted(CORVANTA_SOURCE_DIR "/scripts/pg-test-server") + " " + action + " " +
                        Quoted(state) + " >/dev/null")
                           .c_str()) == 0;
  }
  std::string NewDatabase(const std::string& name) {
    record::PostgresConnection admin;
    std::string error;
    // A name of the test's own making: CREATE DATABASE takes no parameters.
    EXPECT_TRUE(admin.Open(Server("postgres"), error) && admin.Run("CREATE DATABASE " + name, error))
        << error;
    return Server(name);
  }
  std::string Server(const std::string& database) const {
    return "postgresql://postgres@/" + database + "?host=" + socketDir + "&port=5432";
  }

  testsupport::TempDir dir;
  std::string state;
  std::string socketDir;
  bool ok = false;
};

// One run of a command, in its own folder (where a spool without a station goes), with the
// simulated dongles sim gives (CORVANTA_SIM_ variables); by default a station's run: corvanta
// write --station FILE --repeat --json, its standard input a pipe the test types the
// operator's Enters into.
class StationRun {
 public:
  StationRun(const std::string& stationFile, const std::string& faults, const std::string& folder)
      : StationRun({"write", "--station", stationFile, "--repeat", "--json"},
                   {"CORVANTA_SIM_FAULTS=" + faults}, folder) {}
  StationRun(std::vector<std::string> command, const std::vector<std::string>& sim, const std::string& folder)
      : out(folder + "/out.jsonl"), err(folder + "/err.txt") {
    std::filesystem::create_directories(folder);
    std::vector<std::string> args = {testsupport::BinPath(CLI_NAME)};
    args.insert(args.end(), command.begin(), command.end());
    args.insert(args.end(), {"--usb-library", testsupport::SimLibraryPath()});
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
      if (std::string(*e).rfind("CORVANTA_SIM_", 0) != 0) env.push_back(*e);
    env.insert(env.end(), sim.begin(), sim.end());
    env.push_back("CORVANTA_SIM_OUT=" + folder + "/sim");
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    int pipeEnds[2];
    // A station that ended makes a write to its input fail, not end the test.
    signal(SIGPIPE, SIG_IGN);
    // Close-on-exec: another station started later must not hold this one's input open.
    EXPECT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, pipeEnds[0], 0);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&files, folder.c_str());
    EXPECT_EQ(posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&files);
    close(pipeEnds[0]);
    in = pipeEnds[1];
  }
  ~StationRun() {
    if (pid > 0) Kill();
  }
  StationRun(const StationRun&) = delete;
  StationRun& operator=(const StationRun&) = delete;

  std::string Err() const { return testsupport::ReadText(err); }

  // Waits (a minute at most, and no longer than the station runs) until its standard error
  // says enough.
  bool WaitFor(const std::function<bool(const std::string&)>& enough) {
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < until) {
      if (enough(Err())) return true;
      int status = 0;
      if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (enough(Err())) return true;
        ADD_FAILURE() << "the station ended before it got there:\n" << Err();
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the station did not get there:\n" << Err();
    return false;
  }

  // The operator's Enter: true when a round ran, false when it was refused (the record not
  // reachable: the station asks for Enter again).
  bool Board() {
    const std::string before = Err();
    const std::size_t rounds = Count(before, "Round "), refused = Count(before, "press Enter to try again");
    EXPECT_EQ(write(in, "\n", 1), 1);
    bool ran = false;
    WaitFor([&](const std::string& now) {
      ran = Count(now, "Round ") > rounds;
      return ran || Count(now, "press Enter to try again") > refused;
    });
    return ran;
  }
  // Boards until count rounds ran, trying again while the record is away.
  void Rounds(unsigned count) {
    for (unsigned ran = 0; ran < count && !::testing::Test::HasFailure();)
      if (Board())
        ++ran;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Enter, and back once a unit of the round is programming.
  void StartRound() {
    const std::size_t phases = Count(Err(), "EEPROM: ");
    EXPECT_EQ(write(in, "\n", 1), 1);
    WaitFor([&](const std::string& now) { return Count(now, "EEPROM: ") > phases; });
  }

  // Its exit status (-1 when it was killed).
  int End() {
    Close();
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid) exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid = -1;
    return exitStatus;
  }
  void Kill() {
    Close();
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    pid = -1;
  }

  std::string out, err;

 private:
  void Close() {
    if (in >= 0) close(in);
    in = -1;
  }

  pid_t pid = -1;
  int in = -1;
  int exitStatus = -1;
};

// A station of the line: its folder, station file and dongles, and each run's faults on
// random units (the n-th erase of a dongle is its n-th unit's).
class Station {
 public:
  Station(const std::string& base, const std::string& name, const std::string& record,
          const std::string& dataFile)
      : name(name), folder(base + "/" + name) {
    std::filesystem::create_directories(folder);
    file = folder + "/station.toml";
    std::ofstream(file) << "station = \"" << name << "\"\ndata_file = \"" << dataFile << "\"\nrecord = \""
                        << record << "\"\nunit_serial_series = \"" << SERIES
                        << "\"\n[[slots]]\nname = \"left\"\n"
                        << "serial = \"" << name << "-1\"\n[[slots]]\nname = \"right\"\nserial = \"" << name
                        << "-2\"\n";
  }
  std::unique_ptr<StationRun> Start(unsigned latencyUs, unsigned seed) {
    std::mt19937 random(seed);
    std::string faults =
        "dongles=2,serials=" + name + "-1|" + name + "-2,latency=" + std::to_string(latencyUs);
    for (int dongle = 1; dongle <= 2; ++dongle)
      for (int unit = 1; unit <= 60; ++unit)
        if (random() % 6 == 0)
          faults += ",@" + std::to_string(dongle) + ":erase#" + std::to_string(unit) + "=0";
    runs.push_back(folder + "/run" + std::to_string(runs.size() + 1));
    return std::make_unique<StationRun>(file, faults, runs.back());
  }
  std::string Spool() const { return folder + "/corvanta-spool.db"; }

  std::string name, folder, file;
  std::vector<std::string> runs;  // each run's folder: out.jsonl, err.txt, sim/
};

struct Outcome {
  int status;
  std::string out, err;
};

Outcome Corvanta(const std::string& folder, const std::vector<std::string>& args) {
  const testsupport::ProcessResult r = testsupport::RunProcess(
      testsupport::BinPath(CLI_NAME), args, folder + "/cli-out.txt", folder + "/cli-err.txt");
  return {r.status, r.out, r.err};
}

e2e::Bytes BoardImage() {
  e2e::Bytes img = e2e::BlankImage();
  e2e::FillBlock(img, image::FLASH_IMAGE_OFFSET, 0);
  e2e::FillBlock(img, image::FLASH_IMAGE_OFFSET, 7);
  e2e::FillBlock(img, image::EEPROM_IMAGE_OFFSET, 0);
  return img;
}

// What every line test starts from: the board's data file in base (its path returned) and
// the line's series in db. Empty after a failure said.
std::string LineReady(const std::string& base, const std::string& db) {
  const std::string dataFile = base + "/board.DAT";
  testsupport::WriteBytes(dataFile, e2e::EncodedFile(BoardImage()));
  const Outcome made = Corvanta(base, {"series", "create", SERIES, "--start", std::to_string(START),
                                       "--address", "0x7E0100", "--record", db});
  EXPECT_EQ(made.status, 0) << made.err;
  return made.status == 0 ? dataFile : std::string();
}

// What a line's run must come to.
struct LineChecks {
  std::size_t killed = 0;       // stations killed: a unit each in flight may have its row unreported
  std::size_t leastRows = 0;    // the rows at least
  std::size_t boardsAsked = 0;  // records --serial for so many boards that passed (0: every one)
};

// What the line's record and the stations' own reports say, checked against each other.
void CheckTheLine(const std::string& storeText, const std::vector<Station*>& stations,
                  const std::string& folder, const LineChecks& checks) {
  record::StoreOptions atOnce;
  atOnce.abandonedAfterSeconds = 0;  // every station has ended
  std::string error;
  std::unique_ptr<record::Store> store = record::Store::Open(storeText, error, atOnce);
  ASSERT_TRUE(store) << error;
  std::uint64_t returnedNow = 0;
  ASSERT_TRUE(store->ReturnAbandoned(SERIES, returnedNow, error)) << error;
  std::vector<record::Attempt> rows;
  ASSERT_TRUE(store->FindAttempts(record::AttemptFilter(), rows, error)) << error;

  // Everything a station reported done is there, once; a row more only for a unit in
  // flight when its station was killed.
  std::map<std::string, Json> reported;
  for (const Station* station : stations) {
    for (const std::string& run : station->runs)
      for (const std::string& line : e2e::Lines(testsupport::ReadText(run + "/out.jsonl")))
        if (!line.empty()) {
          const Json object = Json::parse(line);
          EXPECT_TRUE(reported.emplace(object["attempt"].get<std::string>(), object).second);
        }
    // Each spool was sent, and emptied.
    if (std::filesystem::exists(station->Spool())) {
      std::unique_ptr<record::Store> spool = record::Store::Open("sqlite:" + station->Spool(), error);
      ASSERT_TRUE(spool) << error;
      std::vector<record::Attempt> waiting;
      ASSERT_TRUE(spool->FindAttempts(record::AttemptFilter(), waiting, error)) << error;
      EXPECT_TRUE(waiting.empty()) << waiting.size() << " records still in " << station->Spool();
    }
  }
  std::map<std::string, const record::Attempt*> byId;
  for (const record::Attempt& a : rows) byId[a.attempt] = &a;
  for (const auto& [id, object] : reported) {
    const auto found = byId.find(id);
    ASSERT_NE(found, byId.end()) << "reported but not in the record: " << object.dump();
    EXPECT_EQ(found->second->unitSerial,
              std::optional<std::uint64_t>(object["unit_serial"].get<std::uint64_t>()));
    EXPECT_EQ(found->second->status, object["status"].get<int>());
  }
  EXPECT_LE(rows.size(), reported.size() + 2 * checks.killed);
  EXPECT_GE(rows.size(), checks.leastRows);

  // No number on two boards; the numbers used and returned are every number given, once.
  std::map<std::uint64_t, const record::Attempt*> passed;
  std::vector<const record::Attempt*> failed;
  for (const record::Attempt& a : rows) {
    ASSERT_TRUE(a.unitSerial) << a.attempt;
    EXPECT_EQ(a.unitSerialSeries, SERIES);
    if (a.status == 0)
      EXPECT_TRUE(passed.emplace(*a.unitSerial, &a).second) << "number " << *a.unitSerial << " passed twice";
    else
      failed.push_back(&a);
  }
  EXPECT_GE(failed.size(), 5u) << "the faults never struck";
  record::SeriesState state;
  bool found = false;
  ASSERT_TRUE(store->ShowSeries(SERIES, state, found, error) && found) << error;
  EXPECT_EQ(state.reserved, 0u);
  EXPECT_EQ(state.used, passed.size());
  std::set<std::uint64_t> given;
  for (const auto& entry : passed) given.insert(entry.first);
  for (std::uint64_t number : state.returnedNumbers) EXPECT_TRUE(given.insert(number).second) << number;
  ASSERT_FALSE(given.empty());
  EXPECT_EQ(*given.begin(), START);
  EXPECT_EQ(*given.rbegin(), state.series.next - 1);
  EXPECT_EQ(given.size(), state.series.next - START) << "a number was lost";
  // A failed unit's number went to a later board, or waits, returned, for the next.
  const std::set<std::uint64_t> waiting(state.returnedNumbers.begin(), state.returnedNumbers.end());
  for (const record::Attempt* a : failed)
    EXPECT_TRUE(passed.count(*a->unitSerial) > 0 || waiting.count(*a->unitSerial) > 0) << *a->unitSerial;
  EXPECT_LE(waiting.size(), 2 * (stations.size() + checks.killed));

  // records --serial finds each board that passed (or every so many), on its station.
  const std::size_t every =
      checks.boardsAsked == 0 ? 1 : std::max<std::size_t>(1, passed.size() / checks.boardsAsked);
  std::size_t index = 0;
  for (const auto& [number, attempt] : passed) {
    if (index++ % every != 0) continue;
    const Outcome r = Corvanta(folder, {"records", "--serial", std::to_string(number), "--result", "pass",
                                        "--json", "--record", storeText});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = e2e::Lines(r.out);
    ASSERT_EQ(lines.size(), 1u) << number << ": " << r.out;
    const Json object = Json::parse(lines[0]);
    EXPECT_EQ(object["attempt"], attempt->attempt);
    EXPECT_EQ(object["station"], attempt->station);
  }

  // yield --by station: a unit per number, where it passed (else where it last failed).
  std::map<std::string, std::pair<unsigned, unsigned>> expected;  // station: units, passed
  std::map<std::uint64_t, const record::Attempt*> lastFailure;
  for (const record::Attempt* a : failed) {
    const record::Attempt*& last = lastFailure[*a->unitSerial];
    if (last == nullptr || last->time < a->time) last = a;
  }
  for (const auto& [number, attempt] : passed) {
    ++expected[attempt->station].first;
    ++expected[attempt->station].second;
  }
  for (const auto& [number, attempt] : lastFailure)
    if (passed.count(number) == 0) ++expected[attempt->station].first;
  const Outcome yield = Corvanta(folder, {"yield", "--by", "station", "--record", storeText});
  ASSERT_EQ(yield.status, 0) << yield.err;
  for (const auto& [station, counts] : expected) {
    char line[128];
    std::snprintf(line, sizeof line, "%-12s %7u %7u %7u", station.c_str(), counts.first, counts.second,
                  counts.first - counts.second);
    EXPECT_NE(yield.out.find(line), std::string::npos) << line << "\n" << yield.out;
  }
}

TEST(LineRun, TwoStationsShareOneServerAndOneSeries) {
  OwnServer server;
  ASSERT_TRUE(server.ok) << "the test's PostgreSQL server did not start";
  const std::string db = server.NewDatabase("line");
  testsupport::TempDir dir;
  const std::string base = dir.path().string();
  const std::string dataFile = LineReady(base, db);
  ASSERT_FALSE(dataFile.empty());
  Station a(base, "A", db, dataFile), b(base, "B", db, dataFile);

  // Both at once; B killed in the middle of a round, then started again.
  {
    std::unique_ptr<StationRun> a1 = a.Start(1000, 11), b1 = b.Start(1000, 21);
    std::thread first([&] { a1->Rounds(16); });
    b1->Rounds(8);
    b1->StartRound();
    b1->Kill();
    first.join();
    a1->End();
  }
  // B again beside A, and the server stopped while A's units are under way: A's units
  // finish into its spool, its next round is refused until the server is back, and the
  // spool goes first then. B's rounds meanwhile wait for the server as A's do.
  std::unique_ptr<StationRun> b2 = b.Start(1000, 22), a2 = a.Start(10000, 12);
  std::atomic<bool> aDone{false};
  std::thread second([&] {
    // Until A is through the restart, so that B's rounds meet it too and B's spool (if a
    // round of B was under way when the server stopped) is sent by a round after it.
    unsigned ran = 0;
    while ((ran < 16 || !aDone) && !::testing::Test::HasFailure()) {
      if (b2->Board()) ++ran;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    b2->Rounds(1);
  });
  a2->Rounds(2);
  a2->StartRound();
  ASSERT_TRUE(server.Script("pause"));
  a2->WaitFor(
      [](const std::string& err) { return err.find("was lost during the round") != std::string::npos; });
  EXPECT_FALSE(a2->Board());
  EXPECT_NE(a2->Err().find("cannot reach it"), std::string::npos) << a2->Err();
  ASSERT_TRUE(server.Script("resume"));
  a2->Rounds(6);
  EXPECT_NE(a2->Err().find("from the spool " + a.Spool()), std::string::npos) << a2->Err();
  aDone = true;
  second.join();
  a2->End();
  b2->End();
  CheckTheLine(db, {&a, &b}, base, {1, 90, 0});
}

TEST(LineRun, OneStationOnAnSqliteFile) {
  testsupport::TempDir dir;
  const std::string base = dir.path().string();
  const std::string db = "sqlite:" + base + "/line.db";
  const std::string dataFile = LineReady(base, db);
  ASSERT_FALSE(dataFile.empty());
  Station s(base, "S", db, dataFile);
  {
    std::unique_ptr<StationRun> first = s.Start(1000, 31);
    first->Rounds(20);
    first->StartRound();
    first->Kill();
  }
  // The next run returns the numbers the killed one held, and gives them first.
  std::unique_ptr<StationRun> second = s.Start(1000, 32);
  second->Rounds(28);
  second->End();
  CheckTheLine(db, {&s}, base, {1, 90, 0});
}

// The attempts a run reported (--json), by id.
std::map<std::string, Json> Reported(const std::string& outPath) {
  std::map<std::string, Json> reported;
  for (const std::string& line : e2e::Lines(testsupport::ReadText(outPath)))
    if (!line.empty()) {
      const Json object = Json::parse(line);
      EXPECT_TRUE(reported.emplace(object["attempt"].get<std::string>(), object).second) << line;
    }
  return reported;
}

// The attempts a store holds, by id, each id counted.
std::map<std::string, std::size_t> Held(const std::string& storeText) {
  std::string error;
  std::unique_ptr<record::Store> store = record::Store::Open(storeText, error);
  EXPECT_TRUE(store) << error;
  std::vector<record::Attempt> rows;
  if (store) {
    EXPECT_TRUE(store->FindAttempts(record::AttemptFilter(), rows, error)) << error;
  }
  std::map<std::string, std::size_t> held;
  for (const record::Attempt& a : rows) ++held[a.attempt];
  return held;
}

std::set<std::string> Ids(const std::map<std::string, Json>& reported) {
  std::set<std::string> ids;
  for (const auto& entry : reported) ids.insert(entry.first);
  return ids;
}

// What a store or a spool holds, each id once: exactly these.
void ExpectHeldOnce(const std::map<std::string, std::size_t>& held, const std::set<std::string>& ids) {
  std::set<std::string> found;
  for (const auto& [id, count] : held) {
    EXPECT_EQ(count, 1u) << id;
    found.insert(id);
  }
  EXPECT_EQ(found, ids);
}

// One round without --repeat, two dongles, and the server gone under it: the units finish
// into the spool, the command fails and says where their records wait, and the station's
// next run sends them first.
TEST(LineRun, OneRoundThatLosesTheStoreLeavesItsRecordsInTheSpool) {
  OwnServer server;
  ASSERT_TRUE(server.ok) << "the test's PostgreSQL server did not start";
  const std::string db = server.NewDatabase("round");
  testsupport::TempDir dir;
  const std::string base = dir.path().string();
  const std::string dataFile = LineReady(base, db);
  ASSERT_FALSE(dataFile.empty());
  Station s(base, "R", db, dataFile);
  const std::vector<std::string> once = {"write", "--station", s.file, "--json"};
  const std::string faults = "CORVANTA_SIM_FAULTS=dongles=2,serials=R-1|R-2,latency=";

  StationRun first(once, {faults + "40000"}, s.folder + "/run1");
  first.WaitFor([](const std::string& err) { return err.find("EEPROM: ") != std::string::npos; });
  ASSERT_TRUE(server.Script("pause"));
  const int lostStatus = first.End();
  ASSERT_TRUE(server.Script("resume"));
  EXPECT_EQ(lostStatus, 1) << first.Err();
  const std::map<std::string, Json> lost = Reported(first.out);
  ASSERT_EQ(lost.size(), 2u) << first.Err();
  for (const auto& [id, object] : lost) EXPECT_EQ(object["status"], 0) << object.dump();
  EXPECT_NE(first.Err().find("2 records of this run wait in the spool " + s.Spool()), std::string::npos)
      << first.Err();
  ExpectHeldOnce(Held("sqlite:" + s.Spool()), Ids(lost));
  EXPECT_TRUE(Held(db).empty());

  StationRun second(once, {faults + "0"}, s.folder + "/run2");
  EXPECT_EQ(second.End(), 0) << second.Err();
  EXPECT_NE(second.Err().find("sent 2 records from the spool " + s.Spool()), std::string::npos)
      << second.Err();
  std::set<std::string> all = Ids(lost);
  const std::map<std::string, Json> later = Reported(second.out);
  EXPECT_EQ(later.size(), 2u);
  for (const auto& entry : later) all.insert(entry.first);
  ExpectHeldOnce(Held(db), all);
  EXPECT_TRUE(Held("sqlite:" + s.Spool()).empty());
  // The spooled units' numbers were used in the store's transaction: four boards, four numbers.
  std::string error;
  std::unique_ptr<record::Store> store = record::Store::Open(db, error);
  ASSERT_TRUE(store) << error;
  record::SeriesState state;
  bool found = false;
  ASSERT_TRUE(store->ShowSeries(SERIES, state, found, error) && found) << error;
  EXPECT_EQ(state.used, 4u);
  EXPECT_EQ(state.reserved, 0u);
  EXPECT_EQ(state.series.next, START + 4);
}

// A verify whose store is lost while it reads: the units that passed are no success while
// their records wait in the spool (in the folder it runs in), which the next run there sends.
TEST(LineRun, VerifyThatLosesTheStoreFails) {
  OwnServer server;
  ASSERT_TRUE(server.ok) << "the test's PostgreSQL server did not start";
  testsupport::TempDir dir;
  const std::string base = dir.path().string();
  const e2e::Bytes img = BoardImage();
  const std::string dataFile = base + "/board.DAT";
  testsupport::WriteBytes(dataFile, e2e::EncodedFile(img));
  testsupport::WriteBytes(base + "/pflash.bin",
                          e2e::Slice(img, image::FLASH_IMAGE_OFFSET, image::FLASH_IMAGE_SIZE));
  testsupport::WriteBytes(base + "/dflash.bin",
                          e2e::Slice(img, image::EEPROM_IMAGE_OFFSET, image::EEPROM_PROGRAM_SIZE));
  struct Case {
    const char* name;
    unsigned dongles;
  };
  for (const Case c : {Case{"alone", 1}, Case{"two", 2}}) {
    SCOPED_TRACE(c.name);
    const std::string db = server.NewDatabase(std::string("verify_") + c.name);
    const std::string folder = base + "/" + c.name;
    std::vector<std::string> command = {"verify", dataFile, "--json", "--record", db};
    if (c.dongles > 1) command.push_back("--all");
    const std::string faults = "CORVANTA_SIM_FAULTS=dongles=" + std::to_string(c.dongles) + ",latency=";
    const std::vector<std::string> holding = {"CORVANTA_SIM_PFLASH=" + base + "/pflash.bin",
                                              "CORVANTA_SIM_DFLASH=" + base + "/dflash.bin"};
    std::vector<std::string> slow = holding, quick = holding;
    slow.push_back(faults + "500");
    quick.push_back(faults + "0");

    StationRun first(command, slow, folder + "/run1");
    first.WaitFor([](const std::string& err) { return err.find("EEPROM: ") != std::string::npos; });
    ASSERT_TRUE(server.Script("pause"));
    const int lostStatus = first.End();
    ASSERT_TRUE(server.Script("resume"));
    EXPECT_EQ(lostStatus, 1) << first.Err();
    const std::map<std::string, Json> lost = Reported(first.out);
    ASSERT_EQ(lost.size(), c.dongles) << first.Err();
    for (const auto& [id, object] : lost) {
      EXPECT_EQ(object["status"], 0) << object.dump();
      EXPECT_NE(first.Err().find("the attempt " + id + " waits in the spool"), std::string::npos)
          << first.Err();
    }
    ExpectHeldOnce(Held("sqlite:" + folder + "/run1/" + record::DEFAULT_SPOOL), Ids(lost));

    // The next verify in that folder sends them first.
    StationRun second(command, quick, folder + "/run1");
    EXPECT_EQ(second.End(), 0) << second.Err();
    std::set<std::string> all = Ids(lost);
    for (const auto& entry : Reported(second.out)) all.insert(entry.first);
    EXPECT_EQ(all.size(), 2u * c.dongles);
    ExpectHeldOnce(Held(db), all);
    EXPECT_TRUE(Held("sqlite:" + folder + "/run1/" + record::DEFAULT_SPOOL).empty());
  }
}

// The load: eight station processes of 50 units each (25 rounds of two dongles, faults on
// random units) at once against one store; two of them killed mid-round and started again
// to finish their boards.
class LineLoad : public ::testing::TestWithParam<recordtest::Kind> {};

TEST_P(LineLoad, EightStationsOfFiftyUnitsEachIntoOneStore) {
  testsupport::TempDir dir;
  const std::string base = dir.path().string();
  const std::string db =
      GetParam() == recordtest::Kind::Sqlite ? "sqlite:" + base + "/line.db" : recordtest::NewPgDatabase();
  const std::string dataFile = LineReady(base, db);
  ASSERT_FALSE(dataFile.empty());
  constexpr unsigned STATIONS = 8, ROUNDS = 25;
  std::vector<std::unique_ptr<Station>> stations;
  for (unsigned i = 0; i < STATIONS; ++i)
    stations.push_back(std::make_unique<Station>(base, "L" + std::to_string(i + 1), db, dataFile));
  std::vector<std::thread> lines;
  for (unsigned i = 0; i < STATIONS; ++i) {
    lines.emplace_back([&, i] {
      Station& station = *stations[i];
      std::unique_ptr<StationRun> run = station.Start(500, 100 + i);
      if (i % 4 != 1) {
        run->Rounds(ROUNDS);
        run->End();
        return;
      }
      // Two of the eight: killed in a round, then started again for the rest.
      const unsigned before = 5 + 7 * (i / 4);
      run->Rounds(before);
      run->StartRound();
      run->Kill();
      std::unique_ptr<StationRun> again = station.Start(500, 200 + i);
      again->Rounds(ROUNDS - before);
      again->End();
    });
  }
  for (std::thread& line : lines) line.join();
  std::vector<Station*> all;
  for (const auto& station : stations) all.push_back(station.get());
  CheckTheLine(db, all, base, {2, STATIONS * ROUNDS * 2, 40});
}

INSTANTIATE_TEST_SUITE_P(Kinds, LineLoad, ::testing::ValuesIn(recordtest::StoreKinds()),
                         recordtest::KindTestName);

}  // namespace
