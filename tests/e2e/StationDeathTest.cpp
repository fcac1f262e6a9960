// A station that dies, is hung up on, runs out of disk or meets a slow disk in the middle of
// its rounds: no serial number on two passed boards, none lost, and one unit's slow record
// holds up no other unit.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

#include "e2e/CorvantaRun.h"

namespace e2e {
namespace {

using Json = nlohmann::json;
using testing::HasSubstr;
using testing::Not;

constexpr const char* SERIAL_AT = "0x7E0100";

// A child of the test: the command line with the simulator, its output into files (or one
// pipe), extra variables in its environment.
class Child {
 public:
  Child(std::vector<std::string> args, const Environment& env, const std::string& outPath,
        const std::string& errPath, const std::string& inPath) {
    Spawn(std::move(args), env, [&](posix_spawn_file_actions_t& actions) {
      posix_spawn_file_actions_addopen(&actions, 0, inPath.empty() ? "/dev/null" : inPath.c_str(), O_RDONLY,
                                       0);
      posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    });
  }
  // Standard output and error into one pipe, which no file size limit holds.
  Child(std::vector<std::string> args, const Environment& env) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    Spawn(std::move(args), env, [&](posix_spawn_file_actions_t& actions) {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
      posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
    });
    ::close(ends[1]);
    reader = std::thread([this, fd = ends[0]] {
      char buffer[4096];
      for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        piped.append(buffer, static_cast<std::size_t>(n));
      ::close(fd);
    });
  }
  ~Child() {
    if (pid > 0 && !waited) {
      ::kill(pid, SIGKILL);
      Wait();
    }
    if (reader.joinable()) reader.join();
  }

  // The wait status.
  int Wait() {
    if (!waited && pid > 0) ::waitpid(pid, &status, 0);
    waited = true;
    if (reader.joinable()) reader.join();
    return status;
  }
  const std::string& Piped() const { return piped; }

  pid_t pid = -1;

 private:
  template <typename Files>
  void Spawn(std::vector<std::string> args, const Environment& env, const Files& files) {
    const std::string program = testsupport::BinPath(CLI_NAME);
    args.insert(args.begin(), program);
    args.push_back("--usb-library");
    args.push_back(testsupport::SimLibraryPath());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ScopedEnvironment scoped(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    files(actions);
    if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }

  int status = -1;
  bool waited = false;
  std::string piped;
  std::thread reader;
};

// The serial file as JSON: {"next": N} for the plain number.
Json SerialState(const std::string& path) {
  const std::string text = ReadText(path);
  const Json state = Json::parse(text, nullptr, false);
  if (state.is_number_unsigned())
    return Json{{"next", state}, {"returned", Json::array()}, {"reserved", Json::array()}};
  return state;
}

std::vector<Json> Records(const std::string& log) {
  std::vector<Json> records;
  for (const std::string& line : Lines(ReadText(log))) {
    Json record = Json::parse(line, nullptr, false);
    EXPECT_FALSE(record.is_discarded()) << "not a whole record: " << line;
    if (!record.is_discarded()) records.push_back(record);
  }
  return records;
}

class StationDeath : public CorvantaRun {
 public:
  std::string Image() {
    Bytes img = BlankImage();
    for (std::uint32_t i = 0; i < 60; ++i) FillBlock(img, image::FLASH_IMAGE_OFFSET, i * 3 + 200);
    for (std::uint32_t i = 0; i < 4; ++i) FillBlock(img, image::EEPROM_IMAGE_OFFSET, i);
    return DataFile(img);
  }

  std::string Text(const std::string& name, const std::string& text) {
    const std::string path = dir.File(name);
    testsupport::WriteBytes(path, Bytes(text.begin(), text.end()));
    return path;
  }

  // Polls until ready() or 60 s; whether it came.
  static bool Eventually(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ready()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
};

unsigned EnvNumber(const char* name, unsigned fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : fallback;
}

// Rounds of three units with a serial file, ended at random points by kill -9 or a hang-up,
// each followed by a station that starts again. CORVANTA_KILL_RUNS runs (100);
// CORVANTA_KILL_SEED repeats a run of the test.
TEST_F(StationDeath, KilledOrHungUpAtAnyPointNoNumberTwiceNoneLost) {
  const unsigned runs = EnvNumber("CORVANTA_KILL_RUNS", 100);
  const unsigned seed = EnvNumber("CORVANTA_KILL_SEED", std::random_device()());
  std::cout << "seed " << seed << " (CORVANTA_KILL_SEED repeats it), " << runs << " runs" << std::endl;
  std::mt19937 random(seed);
  const std::string file = Image();
  const std::string serial = Text("serial.txt", "1000");
  const std::string log = dir.File("units.jsonl");
  const std::string enters = Text("enters.txt", "\n\n");
  const Environment env{{"CORVANTA_SIM_FAULTS", "dongles=3,latency=200"}};
  const std::vector<std::string> args{
      "write", file,    "--all", "--repeat", "--unit-serial", SERIAL_AT, "--unit-serial-file",
      serial,  "--log", log};
  // How long two whole rounds take, for the range the kills fall in.
  const auto start = std::chrono::steady_clock::now();
  {
    Child whole(args, env, dir.File("out"), dir.File("err"), enters);
    const int status = whole.Wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadText(dir.File("err"));
  }
  const auto span =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  std::uniform_int_distribution<long> when(0, span.count());
  unsigned killed = 0, hungUp = 0, endedFirst = 0;
  for (unsigned run = 0; run < runs; ++run) {
    const bool hangUp = random() % 2 == 1;
    const long at = when(random);
    Child station(args, env, dir.File("out"), dir.File("err"), enters);
    ASSERT_GT(station.pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(at));
    ::kill(station.pid, hangUp ? SIGHUP : SIGKILL);
    const int status = station.Wait();
    const std::string where = "run " + std::to_string(run) + ", " + (hangUp ? "SIGHUP" : "SIGKILL") + " at " +
                              std::to_string(at) + " us";
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
      ++killed;
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      ++endedFirst;
    } else {
      // A hang-up ends the station as SIGTERM does: every number it held given back.
      ASSERT_TRUE(hangUp) << where;
      ++hungUp;
      if (WIFEXITED(status)) {
        // 130 in a round; at the prompt it ends the loop as q does (1 before any board).
        EXPECT_THAT(WEXITSTATUS(status), testing::AnyOf(1, 130)) << where << "\n"
                                                                 << ReadText(dir.File("err"));
        const Json state = SerialState(serial);
        for (const Json& reservation : state["reserved"])
          EXPECT_NE(static_cast<unsigned>(station.pid), reservation["pid"].get<unsigned>()) << where;
      }
    }
  }
  // The next station gives back what the dead ones held, and programs its boards.
  Child last(args, env, dir.File("out"), dir.File("err"), enters);
  const int status = last.Wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadText(dir.File("err"));

  const Json state = SerialState(serial);
  EXPECT_TRUE(state["reserved"].empty()) << state.dump();
  const std::set<std::uint64_t> returned(state["returned"].begin(), state["returned"].end());
  std::multiset<std::uint64_t> passed;
  std::set<std::uint64_t> failed;
  for (const Json& record : Records(log)) {
    if (record["unit_serial"].is_null()) continue;
    (record["status"] == 0 ? static_cast<void>(passed.insert(record["unit_serial"].get<std::uint64_t>()))
                           : static_cast<void>(failed.insert(record["unit_serial"].get<std::uint64_t>())));
  }
  const std::set<std::uint64_t> once(passed.begin(), passed.end());
  EXPECT_EQ(once.size(), passed.size()) << "a number on two passed boards";
  const std::uint64_t next = state["next"].get<std::uint64_t>();
  std::size_t unrecorded = 0;
  for (std::uint64_t number = 1000; number < next; ++number) {
    EXPECT_FALSE(once.count(number) && returned.count(number)) << number << " passed and returned";
    // Marked used, its board passed, and the station killed before the record was written.
    if (!once.count(number) && !returned.count(number)) {
      ++unrecorded;
      std::cout << "used without a record: " << number << std::endl;
    }
  }
  for (std::uint64_t number : once) EXPECT_LT(number, next);
  // At most every unit of a killed station between its number's mark and its record.
  EXPECT_LE(unrecorded, 3u * killed);
  std::cout << runs << " runs: " << killed << " killed, " << hungUp << " hung up, " << endedFirst
            << " ended before the signal; " << passed.size() << " passed boards, " << returned.size()
            << " numbers returned, " << unrecorded << " used without a record, next " << next << std::endl;
}

// The serial file cannot take a passed unit's mark (the file size limit drops to 0 while the
// unit runs): the board is not reported passed, the cause and the number it holds are named,
// the station stops, and the next station gives the number back.
TEST_F(StationDeath, ANumberThatCannotBeMarkedUsedFailsItsBoard) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "an ignored SIGXFSZ still ends a program built with ThreadSanitizer";
#endif
  const std::string file = Image();
  const std::string serial = Text("serial.txt", "41");
  const std::vector<std::string> args{
      "write", file, "--json", "--unit-serial", SERIAL_AT, "--unit-serial-file", serial};
  Child station(args, {{"CORVANTA_SIM_FAULTS", "latency=3000"}});
  ASSERT_GT(station.pid, 0);
  ASSERT_TRUE(Eventually([&] { return ReadText(serial).find("reserved") != std::string::npos; }));
  const struct rlimit none = {0, 0};
  ASSERT_EQ(0, ::prlimit(station.pid, RLIMIT_FSIZE, &none, nullptr));
  const int status = station.Wait();
  const std::string out = station.Piped();
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(1, WEXITSTATUS(status)) << out;
  Json record;
  for (const std::string& line : Lines(out))
    if (!line.empty() && line[0] == '{') record = Json::parse(line);
  ASSERT_TRUE(record.is_object()) << out;
  EXPECT_EQ(1, record["status"]) << out;
  EXPECT_EQ(41, record["unit_serial"]) << out;
  EXPECT_THAT(record["reason"].get<std::string>(),
              HasSubstr("cannot write the unit serial file " + serial + " (cannot write " + serial +
                        ": File too large)"));
  EXPECT_THAT(record["reason"].get<std::string>(),
              HasSubstr("unit serial 41 is on this board but not marked used"));
  EXPECT_THAT(out, HasSubstr(serial + " still holds unit serial 41 as reserved by this station"));
  const Json state = SerialState(serial);
  ASSERT_EQ(1u, state["reserved"].size()) << state.dump();
  EXPECT_EQ(41, state["reserved"][0]["number"]);

  // The failed board's number goes to the next board, which passes with it.
  Child again(args, {});
  EXPECT_EQ(0, again.Wait()) << again.Piped();
  EXPECT_THAT(again.Piped(), HasSubstr("1 unit serial number reserved by a station that stopped went back"));
  EXPECT_THAT(again.Piped(), HasSubstr("\"status\":0"));
  EXPECT_THAT(again.Piped(), HasSubstr("\"unit_serial\":41"));
  EXPECT_EQ("42", ReadText(serial));
}

// One unit's record held on its way to the disk (its flush waits on a FIFO the test holds
// shut): the other units run on, and their records reach the log and their lines the
// output meanwhile; the held unit's lines only once its record is on the disk.
TEST_F(StationDeath, OneUnitsSlowRecordHoldsUpNoOther) {
  const std::string file = Image();
  const std::string log = dir.File("units.jsonl");
  testsupport::WriteBytes(log, Bytes{});
  const std::string gate = dir.File("gate");
  ASSERT_EQ(0, ::mkfifo(gate.c_str(), 0600));
  // The first dongle ends first; its record's flush is the one held.
  const Environment env{{"CORVANTA_SIM_FAULTS", "dongles=3,@2:latency=1000,@3:latency=1000"},
                        {"LD_PRELOAD", SLOW_FLUSH_LIBRARY},
                        {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                        {"CORVANTA_SLOW_FLUSH_PATH", log},
                        {"CORVANTA_SLOW_FLUSH_GATE", gate}};
  const std::string outPath = dir.File("out");
  Child station({"write", file, "--all", "--log", log}, env, outPath, dir.File("err"), "");
  ASSERT_GT(station.pid, 0);
  const auto labels = [&] {
    std::set<std::string> seen;
    for (const std::string& line : Lines(ReadText(outPath)))
      if (line.rfind("SIM-000", 0) == 0) seen.insert(line.substr(0, 8));
    return seen;
  };
  ASSERT_TRUE(Eventually([&] { return Lines(ReadText(log)).size() == 3 && labels().size() == 2; }))
      << ReadText(log) << ReadText(outPath);
  // Still held: the first unit's lines wait for its record.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(0, labels().count("SIM-0001")) << ReadText(outPath);
  EXPECT_EQ(0, ::waitpid(station.pid, nullptr, WNOHANG));
  const std::vector<Json> records = Records(log);
  ASSERT_EQ(3u, records.size());
  EXPECT_EQ("SIM-0001", records[0]["label"]) << "the held record is the first written";
  for (const Json& record : records) EXPECT_EQ(0, record["status"]) << record.dump();
  const int release = ::open(gate.c_str(), O_WRONLY);
  ASSERT_GE(release, 0);
  ::close(release);
  const int status = station.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadText(dir.File("err"));
  EXPECT_EQ((std::set<std::string>{"SIM-0001", "SIM-0002", "SIM-0003"}), labels()) << ReadText(outPath);
}

}  // namespace
}  // namespace e2e
