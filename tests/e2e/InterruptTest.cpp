// Ctrl-C and SIGTERM during a run: the block in flight finishes, the session ends, the link
// is released and closed, and the run says how far it got.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "e2e/CorvantaRun.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace e2e {
namespace {

#ifndef _WIN32

using testing::ElementsAre;
using testing::HasSubstr;

// How many times the trace shows the word.
long long Count(const std::string& trace, const std::string& word) {
  long long n = 0;
  for (std::size_t at = trace.find(word); at != std::string::npos; at = trace.find(word, at + 1)) ++n;
  return n;
}

const char* const PARTLY_WRITTEN = "Interrupted: the target is partly written";
const char* const NOT_READ_OUT = "Interrupted: the target was not fully read; nothing was written";

struct InterruptRow {
  const char* name;
  const char* command;            // write, read or erase
  const char* faults;             // the simulator's
  std::vector<int> signals;       // sent one right after the other
  const char* waitFor;            // the trace word to see before the first signal
  long long waitCount;            // how many times
  const char* text;               // the one line on standard output after the run's
  const char* lastAction;         // the kind of command the interrupted phase sends
  std::vector<std::string> tail;  // what the trace shows after it
  int gapMs = 0;                  // between two signals
  friend void PrintTo(const InterruptRow& row, std::ostream* os) { *os << row.name; }
};

const std::vector<std::string> SESSION_ENDED{"CMD_END", "usb_release_interface", "usb_close"};

// A millisecond a transfer: about a second and a half for each phase, so that the signal
// comes in the middle of one. The erase is stopped while the dongle is still being
// identified, so its transfers take longer.
const InterruptRow INTERRUPTS[] = {
    {"CtrlCWhileWriting",
     "write",
     "latency=1000",
     {SIGINT},
     "DONGLE CMD_PROGRAM",
     5,
     PARTLY_WRITTEN,
     "CMD_PROGRAM",
     SESSION_ENDED},
    {"SigtermWhileWriting",
     "write",
     "latency=1000",
     {SIGTERM},
     "DONGLE CMD_PROGRAM",
     5,
     PARTLY_WRITTEN,
     "CMD_PROGRAM",
     SESSION_ENDED},
    {"CtrlCTwice",
     "write",
     "latency=1000",
     {SIGINT, SIGINT},
     "DONGLE CMD_PROGRAM",
     5,
     PARTLY_WRITTEN,
     "CMD_PROGRAM",
     SESSION_ENDED},
    // Closing the terminal.
    {"SighupWhileWriting",
     "write",
     "latency=1000",
     {SIGHUP},
     "DONGLE CMD_PROGRAM",
     5,
     PARTLY_WRITTEN,
     "CMD_PROGRAM",
     SESSION_ENDED},
    // More Ctrl-Cs while the run ends its session and after: they change nothing.
    {"CtrlCThenMoreDuringTheEnd",
     "write",
     "latency=1000",
     {SIGINT, SIGINT, SIGTERM, SIGHUP, SIGINT, SIGINT, SIGINT, SIGINT},
     "DONGLE CMD_PROGRAM",
     5,
     PARTLY_WRITTEN,
     "CMD_PROGRAM",
     SESSION_ENDED,
     5},
    {"CtrlCWhileReadingBack",
     "write",
     "latency=1000",
     {SIGINT},
     "DONGLE CMD_READ",
     5,
     "Interrupted: the target was not fully read back",
     "CMD_DATA_IN",
     SESSION_ENDED},
    {"CtrlCWhileReadingOut",
     "read",
     "latency=1000",
     {SIGINT},
     "DONGLE CMD_READ",
     5,
     NOT_READ_OUT,
     "CMD_DATA_IN",
     SESSION_ENDED},
    {"SigtermWhileReadingOut",
     "read",
     "latency=1000",
     {SIGTERM},
     "DONGLE CMD_READ",
     5,
     NOT_READ_OUT,
     "CMD_DATA_IN",
     SESSION_ENDED},
    // While the dongle is being identified: the erase that comes next is not sent.
    {"CtrlCWhileConnecting",
     "write",
     "latency=300000",
     {SIGINT},
     "usb_claim_interface",
     1,
     "Interrupted: the target was not touched",
     "CMD_IDENTIFY",
     {"usb_release_interface", "usb_close"}},
    {"CtrlCBeforeTheErase",
     "erase",
     "latency=300000",
     {SIGINT},
     "usb_claim_interface",
     1,
     "Interrupted: the target was not touched",
     "CMD_IDENTIFY",
     {"usb_release_interface", "usb_close"}},
};

constexpr long long EEPROM_BLOCKS = 20;
constexpr long long FLASH_BLOCKS = 300;

class InterruptTest : public CorvantaRun, public testing::WithParamInterface<InterruptRow> {};

TEST_P(InterruptTest, TheSessionEndsAndTheLinkIsClosed) {
  const InterruptRow& row = GetParam();
  const std::string command = row.command;
  Bytes img = BlankImage();
  for (std::uint32_t i = 0; i < EEPROM_BLOCKS; ++i) FillBlock(img, image::EEPROM_IMAGE_OFFSET, i * 5);
  for (std::uint32_t i = 0; i < FLASH_BLOCKS; ++i) FillBlock(img, image::FLASH_IMAGE_OFFSET, i * 6);
  const std::string data = DataFile(img);
  // What read writes to, with an earlier file that an interrupted read leaves as it was.
  const std::string readOut = dir.File("board.s19");
  const std::string earlier = "S9030000FC\n";
  testsupport::WriteBytes(readOut, Bytes(earlier.begin(), earlier.end()));
  std::filesystem::create_directories(SimOut());
  ScopedEnvironment env({{"CORVANTA_SIM_OUT", SimOut()}, {"CORVANTA_SIM_FAULTS", row.faults}});

  const std::string program = testsupport::BinPath(CLI_NAME);
  const std::string simLibrary = testsupport::SimLibraryPath();
  const std::string outPath = dir.File("stdout.txt"), errPath = dir.File("stderr.txt");
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(row.command)};
  if (command == "write") argv.push_back(const_cast<char*>(data.c_str()));
  if (command == "read") argv.push_back(const_cast<char*>(readOut.c_str()));
  argv.insert(argv.end(),
              {const_cast<char*>("--usb-library"), const_cast<char*>(simLibrary.c_str()), nullptr});
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  ASSERT_EQ(0, posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ));
  posix_spawn_file_actions_destroy(&actions);

  // The trace is flushed at every line: wait for the phase to be under way.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Count(Trace(), row.waitFor) < row.waitCount && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  for (int signal : row.signals) {
    ::kill(pid, signal);
    std::this_thread::sleep_for(std::chrono::milliseconds(row.gapMs));
  }

  int wstatus = 0;
  ASSERT_EQ(pid, ::waitpid(pid, &wstatus, 0));
  ASSERT_TRUE(WIFEXITED(wstatus)) << "ended by signal " << WTERMSIG(wstatus);
  EXPECT_EQ(130, WEXITSTATUS(wstatus));

  const std::vector<std::string> out = Lines(ReadText(outPath));
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(row.text, out.back());
  EXPECT_THAT(ReadText(errPath), HasSubstr("interrupted before"));
  // Nothing after the interrupted phase's last command but the end of the session.
  EXPECT_EQ(row.tail, EventsAfterLast(Events(Trace()), row.lastAction)) << Trace();
  EXPECT_EQ(0, Counter("violations")) << Trace();
  EXPECT_EQ(0, Counter("errors")) << Trace();
  const long long programmed = Counter("programmed_blocks");
  if (command == "write" && std::string(row.text) == PARTLY_WRITTEN) {
    EXPECT_GT(programmed, 0);
    EXPECT_LT(programmed, EEPROM_BLOCKS + FLASH_BLOCKS);
    // Each block went whole: a data packet, its program command and the answer.
    EXPECT_EQ(Counter("CMD_DATA_OUT"), Counter("CMD_PROGRAM"));
  } else if (command == "write" &&
             std::string(row.text) == "Interrupted: the target was not fully read back") {
    EXPECT_EQ(EEPROM_BLOCKS + FLASH_BLOCKS, programmed);
  } else {
    EXPECT_LE(programmed, 0);
    EXPECT_LE(Counter("CMD_ERASE"), 0);
  }
  // Nothing of a read that did not end: the earlier file as it was, no other file beside it.
  EXPECT_EQ(earlier, ReadText(readOut));
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    if (entry.is_regular_file()) files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_THAT(files, ElementsAre("board.s19", "image.DAT", "stderr.txt", "stdout.txt"));
}

// Runs the command line with the simulator, its output to files in the folder; SIGINT
// ignored from the start when told (as a shell's background job, or nohup's SIGHUP).
pid_t Start(const CorvantaRun& run, std::vector<std::string> args, bool sigintIgnored = false) {
  const std::string program = testsupport::BinPath(CLI_NAME);
  args.insert(args.begin(), program);
  args.push_back("--usb-library");
  args.push_back(testsupport::SimLibraryPath());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  const std::string outPath = run.dir.File("stdout.txt"), errPath = run.dir.File("stderr.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  if (sigintIgnored) ::sigaction(SIGINT, &ignore, &old);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  if (sigintIgnored) ::sigaction(SIGINT, &old, nullptr);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// Its exit status, or 1000 + the signal that ended it.
int Wait(pid_t pid) {
  int wstatus = 0;
  if (::waitpid(pid, &wstatus, 0) != pid) return -1;
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1000 + WTERMSIG(wstatus);
}

class EarlyInterruptTest : public CorvantaRun {};

// Ctrl-C before any run's handler would be: while the station waits for the serial lock
// that another holds. It ends as interrupted, with nothing sent to any dongle.
TEST_F(EarlyInterruptTest, WhileWaitingForTheSerialLockItEndsAs130WithNothingSent) {
  Bytes img = BlankImage();
  FillBlock(img, image::FLASH_IMAGE_OFFSET, 3);
  const std::string data = DataFile(img);
  const std::string counter = dir.File("serial.txt");
  testsupport::WriteBytes(counter, Bytes{'7'});
  const int held = ::open((counter + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_EQ(0, ::flock(held, LOCK_EX));
  std::filesystem::create_directories(SimOut());
  ScopedEnvironment env({{"CORVANTA_SIM_OUT", SimOut()}});
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const pid_t pid =
        Start(*this, {"write", data, "--unit-serial", "0x7E0100", "--unit-serial-file", counter});
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ReadText(dir.File("stderr.txt")).find("waiting for") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::kill(pid, signal);
    EXPECT_EQ(130, Wait(pid)) << "signal " << signal;
    EXPECT_EQ(std::string::npos, Trace().find("usb_open")) << Trace();
  }
  ::close(held);
  EXPECT_EQ("7", ReadText(counter));
}

// A station started with SIGINT ignored keeps ignoring it, in a run and after.
TEST_F(EarlyInterruptTest, AnIgnoredCtrlCStaysIgnored) {
  Bytes img = BlankImage();
  for (std::uint32_t i = 0; i < 200; ++i) FillBlock(img, image::FLASH_IMAGE_OFFSET, i);
  const std::string data = DataFile(img);
  std::filesystem::create_directories(SimOut());
  ScopedEnvironment env({{"CORVANTA_SIM_OUT", SimOut()}, {"CORVANTA_SIM_FAULTS", "latency=1000"}});
  const pid_t pid = Start(*this, {"write", data}, true);
  ASSERT_GT(pid, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Count(Trace(), "DONGLE CMD_PROGRAM") < 5 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ::kill(pid, SIGINT);
  EXPECT_EQ(0, Wait(pid)) << ReadText(dir.File("stderr.txt"));
  EXPECT_EQ(200, Counter("programmed_blocks"));
}

INSTANTIATE_TEST_SUITE_P(EveryRow, InterruptTest, testing::ValuesIn(INTERRUPTS),
                         [](const testing::TestParamInfo<InterruptRow>& info) { return info.param.name; });

#endif

}  // namespace
}  // namespace e2e
