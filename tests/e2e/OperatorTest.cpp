// The command line as an operator at a line meets it: a record of every attempt (refusals
// too, and verify, read and erase), units named apart when their dongles share a serial,
// and on a terminal the result at the end of each unit's line and the loop that one Enter
// runs once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "e2e/CorvantaRun.h"
#include "image/ImageDigest.h"
#include "job/Messages.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#endif

namespace e2e {
namespace {

using Json = nlohmann::json;
using testing::HasSubstr;
using testing::Not;

// Four dongles, the second and third sharing the serial X.
const Environment SHARED = {{"CORVANTA_SIM_FAULTS", "dongles=4,serials=SIM-0001|X|X"}};

Bytes SmallImage() {
  Bytes img = BlankImage();
  FillBlock(img, image::EEPROM_IMAGE_OFFSET, 1);
  for (std::uint32_t i = 0; i < 3; ++i) FillBlock(img, image::FLASH_IMAGE_OFFSET, i * 5);
  return img;
}

class Operator : public CorvantaRun {
 protected:
  std::string LogPath() const { return dir.File("units.log"); }
  std::vector<Json> LogLines() const {
    std::vector<Json> lines;
    for (const std::string& line : Lines(ReadText(LogPath()))) lines.push_back(Json::parse(line));
    return lines;
  }
  static std::vector<Json> Objects(const std::string& out) {
    std::vector<Json> objects;
    for (const std::string& line : Lines(out)) objects.push_back(Json::parse(line));
    return objects;
  }
};

// A command refused before it reached a dongle still leaves its record, in the log and,
// with --json, as the one object on standard output; nothing reaches a dongle.
TEST_F(Operator, EveryRefusalHasItsRecord) {
  const std::string file = DataFile(SmallImage());
  const std::string other(64, 'a');
  struct Row {
    std::vector<std::string> args;
    int status;
    const char* result;  // null: none
    std::string reason;
  } rows[] = {
      {{"write", dir.File("missing.DAT")}, 2, messages::OPEN_DATA_FILE_ERROR, "missing.DAT"},
      {{"write", file, "--expect-image", other}, 2, nullptr, "not the expected sha256:" + other},
      {{"write", file, "--device", "NOPE"}, 3, messages::DONGLE_NOT_CONNECTED, "--device NOPE"},
      {{"verify", dir.File("missing.DAT")}, 2, messages::OPEN_DATA_FILE_ERROR, "missing.DAT"},
      {{"erase", "--device", "NOPE"}, 3, messages::DONGLE_NOT_CONNECTED, "--device NOPE"},
      {{"read", dir.File("out.s19"), "--device", "NOPE"}, 3, messages::DONGLE_NOT_CONNECTED, "--device NOPE"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.args));
    std::filesystem::remove(LogPath());
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"--json", "--log", LogPath()});
    const ProcessResult r = Run(args);
    EXPECT_EQ(row.status, r.status) << r.err;
    const std::vector<Json> printed = Objects(r.out);
    const std::vector<Json> logged = LogLines();
    ASSERT_EQ(1u, printed.size()) << r.out;
    ASSERT_EQ(1u, logged.size());
    EXPECT_EQ(printed[0], logged[0]);
    const Json& record = logged[0];
    EXPECT_EQ(row.args[0], record["operation"]);
    EXPECT_EQ(row.status, record["status"]);
    if (row.result != nullptr)
      EXPECT_EQ(row.result, record["result"]);
    else
      EXPECT_TRUE(record["result"].is_null()) << record;
    ASSERT_TRUE(record["reason"].is_string()) << record;
    EXPECT_THAT(record["reason"].get<std::string>(), HasSubstr(row.reason));
    EXPECT_TRUE(record["label"].is_null());
    EXPECT_TRUE(record["dongle_firmware"].is_null());
    EXPECT_TRUE(record["attempt"].is_string());
    EXPECT_LE(Counter("transfers"), 0);
  }
}

// verify, read and erase keep the same kind of record as write, each naming its operation.
TEST_F(Operator, VerifyReadAndEraseRecordTheirAttempts) {
  const Bytes img = SmallImage();
  const std::string file = DataFile(img);
  ASSERT_EQ(0, Run({"write", file, "--log", LogPath()}).status);
  // The next runs start from the target the write left.
  std::filesystem::copy_file(dir.File("sim/pflash.bin"), dir.File("pflash.bin"));
  std::filesystem::copy_file(dir.File("sim/dflash.bin"), dir.File("dflash.bin"));
  const Environment written = {{"CORVANTA_SIM_PFLASH", dir.File("pflash.bin")},
                               {"CORVANTA_SIM_DFLASH", dir.File("dflash.bin")}};
  const ProcessResult verify = Run({"verify", file, "--json", "--log", LogPath()}, written);
  EXPECT_EQ(0, verify.status) << verify.err;
  const ProcessResult read = Run({"read", dir.File("board.img"), "--log", LogPath()}, written);
  EXPECT_EQ(0, read.status) << read.err;
  EXPECT_EQ("Read: OK\n", read.out);
  const ProcessResult erase = Run({"erase", "--json", "--log", LogPath()});
  EXPECT_EQ(0, erase.status) << erase.err;
  // A verify that finds a blank target differs, and says so in its record.
  const ProcessResult differs = Run({"verify", file, "--log", LogPath()});
  EXPECT_EQ(8, differs.status);

  const std::vector<Json> logged = LogLines();
  ASSERT_EQ(5u, logged.size());
  std::vector<std::string> operations;
  for (const Json& record : logged) operations.push_back(record["operation"]);
  EXPECT_THAT(operations, testing::ElementsAre("write", "verify", "read", "erase", "verify"));
  EXPECT_EQ(Objects(verify.out), std::vector<Json>{logged[1]});
  EXPECT_EQ(Objects(erase.out), std::vector<Json>{logged[3]});
  EXPECT_EQ(messages::VERIFY_OK, logged[1]["result"]);
  EXPECT_EQ(logged[0]["image"], logged[1]["image"]);
  EXPECT_EQ("Read: OK", logged[2]["result"]);
  EXPECT_EQ(dir.File("board.img"), logged[2]["file"]);
  // What was read is what was written.
  EXPECT_EQ(logged[0]["unit_image"], logged[2]["unit_image"]);
  EXPECT_EQ(messages::ERASE_OK, logged[3]["result"]);
  EXPECT_TRUE(logged[3]["file"].is_null());
  EXPECT_EQ(8, logged[4]["status"]);
  EXPECT_TRUE(logged[4]["reason"].is_string());
  for (const Json& record : logged) {
    EXPECT_EQ(CORVANTA_DONGLE_IDENTITY, record["dongle_firmware"]) << record;
    EXPECT_EQ(record["operation"] == "write", record["blocks"].is_object()) << record;
  }
}

// Two dongles with one serial: each unit's lines, its progress, its record and the tally
// name it apart from the other, by its serial and its place.
TEST_F(Operator, UnitsWhoseDonglesShareASerialAreNamedApart) {
  const ProcessResult run = Run({"write", DataFile(SmallImage()), "--all", "--log", LogPath()},
                                {{"CORVANTA_SIM_FAULTS", "dongles=4,serials=SIM-0001|X|X,@3:program#2=0"}});
  EXPECT_EQ(7, run.status) << run.out << run.err;
  std::set<std::string> labels;
  for (const Json& record : LogLines()) labels.insert(record["label"].get<std::string>());
  ASSERT_EQ(4u, labels.size());
  std::vector<std::string> shared;
  for (const std::string& label : labels)
    if (label.rfind("X@", 0) == 0) shared.push_back(label);
  ASSERT_EQ(2u, shared.size()) << run.out;
  for (const Json& record : LogLines()) {
    const std::string label = record["label"];
    // The label on every line of the unit's, on standard output and standard error.
    EXPECT_THAT(run.out, HasSubstr(label + ": " + record["result"].get<std::string>()));
    if (record["status"] != 0) {
      EXPECT_EQ("X@" + record["device"]["path"].get<std::string>(), label);
      EXPECT_THAT(run.err, HasSubstr(label + ": FLASH block 0 (0x7E0000) was not programmed"));
    }
  }
  for (const std::string& line : Lines(run.err))
    if (line.find(" blocks") != std::string::npos) {
      EXPECT_TRUE(labels.count(line.substr(0, line.find(": ")))) << line;
    }
}

#ifndef _WIN32

// The command with standard input, output and error on one pseudo-terminal that is its
// controlling terminal, as at a technician's keyboard: each step waits until the output
// holds its text (count times in all), then types keys. out is everything the terminal
// showed.
struct Step {
  std::string waitFor;
  unsigned count = 1;
  std::string keys;
  int pauseMs = 0;  // before the keys
};

ProcessResult Converse(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<Step>& steps, const Environment& env) {
  ProcessResult result;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return result;
  const std::string slave = ptsname(master);
  struct winsize size = {};
  size.ws_row = 24;
  size.ws_col = 100;
  ioctl(master, TIOCSWINSZ, &size);
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) environment.push_back(*e);
  for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int tty = open(slave.c_str(), O_RDWR);  // the session's controlling terminal
    dup2(tty, 0);
    dup2(tty, 1);
    dup2(tty, 2);
    close(master);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  std::string& shown = result.out;
  std::size_t step = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    if (step < steps.size()) {
      std::size_t seen = 0;
      for (std::size_t at = shown.find(steps[step].waitFor); at != std::string::npos;
           at = shown.find(steps[step].waitFor, at + 1))
        ++seen;
      if (seen >= steps[step].count) {
        std::this_thread::sleep_for(std::chrono::milliseconds(steps[step].pauseMs));
        if (write(master, steps[step].keys.data(), steps[step].keys.size()) < 0) break;
        ++step;
        continue;
      }
    }
    struct pollfd ready = {master, POLLIN, 0};
    if (poll(&ready, 1, 50) > 0) {
      char buffer[4096];
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got <= 0) break;  // EIO: the last holder of the terminal is gone
      shown.append(buffer, static_cast<std::size_t>(got));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      shown += "\n(timed out at step " + std::to_string(step) + ")";
      break;
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

class OperatorTerminal : public Operator {
 protected:
  ProcessResult Talk(std::vector<std::string> args, const std::vector<Step>& steps, Environment env = {}) {
    std::filesystem::create_directories(SimOut());
    args.insert(args.end(), {"--usb-library", testsupport::SimLibraryPath()});
    env.push_back({"CORVANTA_SIM_OUT", SimOut()});
    return Converse(testsupport::BinPath(CLI_NAME), args, steps, env);
  }
};

constexpr const char* PROMPT = "Next board: press Enter, or q to stop";
// A round long enough to type into: 2 ms a transfer.
const Environment SLOW = {{"CORVANTA_SIM_FAULTS", "latency=2000"}, {"TERM", "xterm"}};

// Enters typed while a board is programmed are not the operator's answer to the next
// prompt: one Enter, one board.
TEST_F(OperatorTerminal, KeysTypedDuringARoundStartNoRound) {
  // About two seconds of flash to type into.
  Bytes img = BlankImage();
  for (std::uint32_t i = 0; i < 200; ++i) FillBlock(img, image::FLASH_IMAGE_OFFSET, i);
  const ProcessResult r = Talk({"write", DataFile(img), "--repeat", "--no-verify", "--log", LogPath()},
                               {{PROMPT, 1, "\r"}, {"FLASH", 1, "\r\r\r"}, {PROMPT, 2, "q\r", 300}}, SLOW);
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_EQ(1u, LogLines().size()) << r.out;
  EXPECT_THAT(r.out, HasSubstr("1 unit: 1 passed, 0 failed")) << r.out;
  EXPECT_EQ(200, Counter("programmed_blocks"));
}

// Ctrl-C at the prompt ends the loop as q does: the tally, and the loop's exit status; at
// the first prompt, nothing was programmed.
TEST_F(OperatorTerminal, CtrlCAtThePromptEndsTheLoopWithItsTally) {
  const std::string file = DataFile(SmallImage());
  const ProcessResult one =
      Talk({"write", file, "--repeat"}, {{PROMPT, 1, "\r"}, {PROMPT, 2, "\x03", 200}}, SLOW);
  EXPECT_EQ(0, one.status) << one.out;
  EXPECT_THAT(one.out, HasSubstr("1 unit: 1 passed, 0 failed")) << one.out;
  const ProcessResult none = Talk({"write", file, "--repeat"}, {{PROMPT, 1, "\x03", 200}}, SLOW);
  EXPECT_EQ(1, none.status) << none.out;
  EXPECT_THAT(none.out, HasSubstr("0 units: 0 passed, 0 failed"));
  EXPECT_THAT(none.out, HasSubstr("no board was programmed"));
}

// On a terminal each unit's line ends with what an operator reads from a step away: PASS or
// FAIL and why, its unit serial, its seconds with one decimal; in colour unless NO_COLOR.
TEST_F(OperatorTerminal, EachUnitsLineEndsWithItsVerdict) {
  testsupport::WriteBytes(dir.File("serial.txt"), Bytes{'5', '0', '\n'});
  const std::vector<std::string> args = {"write",
                                         DataFile(SmallImage()),
                                         "--all",
                                         "--unit-serial",
                                         "0x7E0100",
                                         "--unit-serial-file",
                                         dir.File("serial.txt")};
  const Environment faults = {{"CORVANTA_SIM_FAULTS", "dongles=4,serials=SIM-0001|X|X,@4:program#5=0"},
                              {"TERM", "xterm"}};
  Environment plain = faults;
  plain.push_back({"NO_COLOR", "1"});
  const ProcessResult r = Talk(args, {}, plain);
  EXPECT_EQ(7, r.status) << r.out;
  const std::regex pass(R"(SIM-0001: Verify: OK  PASS  #5[0-3]  [0-9]+\.[0-9] s\r?$)");
  const std::regex fail(
      R"(SIM-0004: Write FLASH ERROR: 0x0000000A  FAIL: FLASH block 10 \(0x7E0280\)  #5[0-3]  [0-9]+\.[0-9] s\r?$)");
  bool passed = false, failed = false;
  for (const std::string& line : Lines(r.out)) {
    // The board's escapes may come before a line on the same terminal.
    passed = passed || std::regex_search(line, pass);
    failed = failed || std::regex_search(line, fail);
  }
  EXPECT_TRUE(passed) << r.out;
  EXPECT_TRUE(failed) << r.out;
  EXPECT_THAT(r.out, Not(HasSubstr("\x1b[1;32m")));
  // The same failed block, named the same way on standard error.
  EXPECT_THAT(r.out, HasSubstr("SIM-0004: FLASH block 10 (0x7E0280) was not programmed"));

  const ProcessResult coloured = Talk(args, {}, faults);
  EXPECT_THAT(coloured.out, HasSubstr("\x1b[1;32mPASS\x1b[0m"));
  EXPECT_THAT(coloured.out, HasSubstr("\x1b[1;31mFAIL: FLASH block 10 (0x7E0280)\x1b[0m"));
}

#endif

}  // namespace
}  // namespace e2e
