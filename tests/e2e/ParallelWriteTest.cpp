// Several boards at once: write --all and several --device against four simulated dongles,
// each with its own target. One unit's failure is its own; the exit status is the first
// failed unit's in the order given; Ctrl-C ends every unit's session.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "e2e/CorvantaRun.h"
#include "job/Messages.h"
#include "support/TestName.h"

#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#endif

namespace e2e {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// Matches dongles=4 in FOUR, so the two change together. Tests that set another number of dongles
// use literal counts instead of this constant.
constexpr int DONGLES = 4;
const Environment FOUR = {{"CORVANTA_SIM_FAULTS", "dongles=4"}};

// Gives the serial that the expected output is matched against, such as SIM-0003 for 3. The zeros
// are fixed text, so k is a single digit from 1.
std::string Serial(int k) {
  return "SIM-000" + std::to_string(k);
}

// The trace lines about dongle k.
std::string TraceOf(const std::string& trace, int k) {
  const std::string tag = "dongle=" + std::to_string(k);
  std::string lines;
  for (const std::string& line : Lines(trace)) {
    const std::size_t at = line.find(tag);
    if (at == std::string::npos) continue;
    // The character after the tag is checked so that dongle=1 does not also collect lines of
    // dongle=12. A tag at the very end of the line counts as followed by a space.
    const char after = at + tag.size() < line.size() ? line[at + tag.size()] : ' ';
    if (after == ' ' || after == ']') lines += line + "\n";
  }
  return lines;
}

// Some EEPROM blocks and some flash blocks.
Bytes SomeImage() {
  Bytes img = BlankImage();
  // EEPROM blocks 0, 3, 6, 9, 12 and 15. Their order matters to the failure test below, where the
  // third block programmed is block 6.
  for (std::uint32_t i = 0; i < 6; ++i) FillBlock(img, image::EEPROM_IMAGE_OFFSET, i * 3, 5);
  // Flash blocks 0, 7, 14 and so on up to 273. With the six EEPROM blocks that makes 46 blocks,
  // the number of CMD_PROGRAM events that SkipMatchingDecidesPerUnit expects; changing either loop
  // changes that number.
  for (std::uint32_t i = 0; i < 40; ++i) FillBlock(img, image::FLASH_IMAGE_OFFSET, i * 7, 5);
  return img;
}

// Fixture for runs against several simulated dongles. Its helpers split what the dongles share,
// the trace and standard output, into one part per dongle, so that each unit can be judged alone.
class ParallelWrite : public CorvantaRun {
 protected:
  // Dongle k's memory files; empty when the simulator wrote none.
  Bytes PFlashOf(int k) const {
    // The first dongle's file has no number in its name, while the others carry theirs: pflash.bin
    // for 1, pflash-2.bin for 2.
    return testsupport::ReadBytes(
        dir.File(k == 1 ? "sim/pflash.bin" : "sim/pflash-" + std::to_string(k) + ".bin"));
  }
  Bytes DFlashOf(int k) const {
    return testsupport::ReadBytes(
        dir.File(k == 1 ? "sim/dflash.bin" : "sim/dflash-" + std::to_string(k) + ".bin"));
  }
  // Compares both memories over their whole size, so a block written to the wrong place fails here
  // as surely as one that is missing.
  void ExpectProgrammed(int k, const Bytes& img) {
    EXPECT_EQ(PFlashOf(k), Slice(img, image::FLASH_IMAGE_OFFSET, image::FLASH_IMAGE_SIZE)) << "dongle " << k;
    EXPECT_EQ(DFlashOf(k), Slice(img, image::EEPROM_IMAGE_OFFSET, image::EEPROM_PROGRAM_SIZE))
        << "dongle " << k;
  }
  // Untouched means that no memory file was written or that it is all 0xFF, and that the interface
  // was not claimed. A usb_open in the trace is allowed.
  void ExpectUntouched(int k) {
    const Bytes flash = PFlashOf(k), eeprom = DFlashOf(k);
    EXPECT_TRUE(flash.empty() || flash == Bytes(image::FLASH_IMAGE_SIZE, 0xFF)) << "dongle " << k;
    EXPECT_TRUE(eeprom.empty() || eeprom == Bytes(image::EEPROM_PROGRAM_SIZE, 0xFF)) << "dongle " << k;
    EXPECT_THAT(TraceOf(Trace(), k), Not(HasSubstr("usb_claim_interface"))) << "dongle " << k;
  }
  // Looks at the whole trace, not one dongle's part, so a problem in any session fails the test.
  void ExpectCleanTrace() {
    EXPECT_THAT(Trace(), Not(HasSubstr("VIOLATION")));
    EXPECT_THAT(Trace(), Not(HasSubstr("ERROR")));
  }
  // Each unit's lines on standard output, in the order they came.
  static std::map<std::string, std::vector<std::string>> LinesByUnit(const std::string& out) {
    std::map<std::string, std::vector<std::string>> units;
    for (const std::string& line : Lines(out)) {
      // Splits at the first ": " because the message may hold one too: "SIM-0001: Time: 3 s" gives
      // the unit SIM-0001 and the text "Time: 3 s". A line without the separator becomes a unit of
      // its own under its full text, which the tests' checks on the number of units then catch.
      const std::size_t colon = line.find(": ");
      units[line.substr(0, colon)].push_back(colon == std::string::npos ? line : line.substr(colon + 2));
    }
    return units;
  }
};

// Output lines of different units may interleave in any order, so they are grouped by serial first
// and only the order within a unit is checked.
TEST_F(ParallelWrite, AllProgramsEveryDongleEachWithItsOwnLines) {
  const Bytes img = SomeImage();
  const std::string file = DataFile(img);
  const ProcessResult run = Run({"write", file, "--all"}, FOUR);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const auto units = LinesByUnit(run.out);
  ASSERT_EQ(units.size(), static_cast<std::size_t>(DONGLES)) << run.out;
  for (int k = 1; k <= DONGLES; ++k) {
    const auto lines = units.find(Serial(k));
    ASSERT_NE(lines, units.end()) << run.out;
    ASSERT_EQ(lines->second.size(), 2u) << run.out;
    // rfind with position 0 tests for a prefix. The seconds that follow vary from run to run and
    // are not compared.
    EXPECT_EQ(lines->second[0].rfind("Time: ", 0), 0u) << run.out;
    EXPECT_EQ(lines->second[1], messages::VERIFY_OK);
    ExpectProgrammed(k, img);
    // Its own session, opened and closed on its own handle.
    const std::vector<std::string> events = Events(TraceOf(Trace(), k));
    // Stops the test before end() - 3 could point ahead of the first event. Four is the opening
    // plus the three closing events.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.front(), "usb_open");
    EXPECT_THAT(std::vector<std::string>(events.end() - 3, events.end()),
                ElementsAre("CMD_END", "usb_release_interface", "usb_close"));
  }
  // Progress without a terminal: plain lines, each naming its unit.
  for (const std::string& line : Lines(run.err))
    if (line.find(" blocks") != std::string::npos) {
      // Only lines that mention blocks are held to the prefix; other text on standard error is not
      // judged here.
      EXPECT_EQ(line.rfind("SIM-000", 0), 0u) << line;
    }
  // The data file was decoded once and the buses walked once.
  EXPECT_EQ(Counter("usb_find_devices"), 1);
  ExpectCleanTrace();
}

TEST_F(ParallelWrite, SkipMatchingDecidesPerUnit) {
  const Bytes img = SomeImage();
  const std::string file = DataFile(img);
  // These files hold the two memories exactly as ExpectProgrammed will later compare them, so a
  // dongle that starts from them has nothing left to write.
  testsupport::WriteBytes(dir.File("pflash-in.bin"),
                          Slice(img, image::FLASH_IMAGE_OFFSET, image::FLASH_IMAGE_SIZE));
  testsupport::WriteBytes(dir.File("dflash-in.bin"),
                          Slice(img, image::EEPROM_IMAGE_OFFSET, image::EEPROM_PROGRAM_SIZE));
  // Dongles 1 and 3 hold the image already; 2 and 4 are blank.
  Environment env = FOUR;
  for (int k : {1, 3}) {
    env.push_back({"CORVANTA_SIM_PFLASH_" + std::to_string(k), dir.File("pflash-in.bin")});
    env.push_back({"CORVANTA_SIM_DFLASH_" + std::to_string(k), dir.File("dflash-in.bin")});
  }
  const ProcessResult run = Run({"write", file, "--all", "--skip-matching"}, env);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const auto units = LinesByUnit(run.out);
  ASSERT_EQ(units.size(), static_cast<std::size_t>(DONGLES)) << run.out;
  for (int k = 1; k <= DONGLES; ++k) {
    SCOPED_TRACE(k);
    // Odd dongles were given the image above, so 1 and 3 hold it and 2 and 4 do not.
    const bool holding = k % 2 == 1;
    const std::vector<std::string>& lines = units.at(Serial(k));
    if (holding) {
      // A skipped unit prints this one line, with neither a time nor a verify result.
      EXPECT_THAT(lines, ElementsAre(messages::ALREADY_PROGRAMMED));
    } else {
      ASSERT_EQ(lines.size(), 2u) << run.out;
      EXPECT_EQ(lines[0].rfind("Time: ", 0), 0u) << run.out;
      EXPECT_EQ(lines[1], messages::VERIFY_OK);
    }
    const std::vector<std::string> events = Events(TraceOf(Trace(), k));
    EXPECT_EQ(std::count(events.begin(), events.end(), "CMD_ERASE"), holding ? 0 : 1);
    // 46 is one command for each block of SomeImage, 6 in EEPROM and 40 in flash. A skipped unit
    // must neither erase nor program.
    EXPECT_EQ(std::count(events.begin(), events.end(), "CMD_PROGRAM"), holding ? 0 : 46);
    // Holds for both kinds: the blank dongles have received the image, and the others still have
    // what they started with.
    ExpectProgrammed(k, img);
  }
  ExpectCleanTrace();
}

TEST_F(ParallelWrite, AllWithOneDongleAttachedStillNamesItsUnit) {
  // A line's script reads the same lines whether one fixture or four are attached.
  const Bytes img = SomeImage();
  const ProcessResult run = Run({"write", DataFile(img), "--all"}, {{"CORVANTA_SIM_FAULTS", "dongles=1"}});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  // The serial prefix comes from --all and not from the number of dongles found. Compare
  // OneDeviceWritesOnlyThatTarget, where a single chosen unit prints no prefix.
  EXPECT_EQ(lines[0].rfind(Serial(1) + ": Time: ", 0), 0u) << run.out;
  EXPECT_EQ(lines[1], Serial(1) + ": " + messages::VERIFY_OK);
  ExpectProgrammed(1, img);
}

TEST_F(ParallelWrite, OneDeviceWritesOnlyThatTarget) {
  const Bytes img = SomeImage();
  const ProcessResult run = Run({"write", DataFile(img), "--device", Serial(3)}, FOUR);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // One unit: the lines as a single run prints them.
  EXPECT_EQ(Lines(run.out).size(), 2u);
  // The output starts with the time itself, so no serial stands before it.
  EXPECT_EQ(run.out.rfind("Time: ", 0), 0u) << run.out;
  ExpectProgrammed(3, img);
  for (int k : {1, 2, 4}) ExpectUntouched(k);
  ExpectCleanTrace();
}

TEST_F(ParallelWrite, AFailedUnitFailsAloneWithItsOwnMessageAndClosingCommands) {
  const Bytes img = SomeImage();
  // The part after @2 applies to dongle 2 alone: its third program command is refused. SomeImage
  // starts with EEPROM blocks 0, 3 and 6, so the refused one is block 6, the number in both
  // messages expected below.
  const ProcessResult run =
      Run({"write", DataFile(img), "--all"}, {{"CORVANTA_SIM_FAULTS", "dongles=4,@2:program#3=0"}});
  // One failed unit sets the status of the whole run, although the other three succeed.
  EXPECT_EQ(run.status, 7) << run.out << run.err;
  const auto units = LinesByUnit(run.out);
  ASSERT_EQ(units.size(), static_cast<std::size_t>(DONGLES)) << run.out;
  // The error is the unit's whole output: no time and no verify line may come with it.
  EXPECT_THAT(units.at(Serial(2)), ElementsAre("Write EEPROM ERROR: 0x00000006"));
  EXPECT_THAT(run.err, HasSubstr(Serial(2) + ": EEPROM block 6"));
  // After its refused block: the end of its session, its release and its close.
  EXPECT_THAT(EventsAfterLast(Events(TraceOf(Trace(), 2)), "CMD_PROGRAM"),
              ElementsAre("CMD_END", "usb_release_interface", "usb_close"));
  for (int k : {1, 3, 4}) {
    EXPECT_THAT(units.at(Serial(k)), ElementsAre(testing::StartsWith("Time: "), messages::VERIFY_OK));
    ExpectProgrammed(k, img);
  }
  ExpectCleanTrace();
}

// One choice of devices and the exit status it must lead to.
struct OrderRow {
  std::vector<std::string> devices;
  int status;  // the first failed unit's, in the order given
};

class FirstFailure : public ParallelWrite, public testing::WithParamInterface<OrderRow> {};

// The same faults apply to each row, so a difference in status can come only from which devices
// are named and in what order.
TEST_P(FirstFailure, TheExitStatusIsTheFirstFailedUnitsInTheOrderGiven) {
  std::vector<std::string> args = {"write", DataFile(SomeImage())};
  for (const std::string& device : GetParam().devices) args.insert(args.end(), {"--device", device});
  // Dongle 2 fails a block (7), dongle 4 its sync (6); dongle 1 succeeds.
  const ProcessResult run = Run(args, {{"CORVANTA_SIM_FAULTS", "dongles=4,@2:program#1=0,@4:sync=0"}});
  EXPECT_EQ(run.status, GetParam().status) << run.out << run.err;
  // A failed unit still reports on standard output, so there are as many units there as devices
  // were named.
  EXPECT_EQ(LinesByUnit(run.out).size(), GetParam().devices.size()) << run.out;
}

// The first two rows name the same pair in opposite orders and expect 6 and then 7. In the third,
// a success at the front does not hide the failure after it. In the last, the faulty dongles are
// not chosen, so the status is 0.
INSTANTIATE_TEST_SUITE_P(Rows, FirstFailure,
                         testing::Values(OrderRow{{"SIM-0004", "SIM-0002"}, 6},
                                         OrderRow{{"SIM-0002", "SIM-0004"}, 7},
                                         OrderRow{{"SIM-0001", "SIM-0004", "SIM-0002"}, 6},
                                         OrderRow{{"SIM-0001", "SIM-0003"}, 0}),
                         [](const auto& info) {
                           // Serials are joined in row order, so the two rows with the same pair
                           // get different texts. GoogleTest does not accept hyphens or spaces in
                           // a test name, hence the pass through TestName.
                           std::string devices;
                           for (const std::string& device : info.param.devices) devices += device + " ";
                           return testsupport::TestName(devices);
                         });

TEST_F(ParallelWrite, JsonOutputIsOneObjectPerUnit) {
  const ProcessResult run = Run({"write", DataFile(SomeImage()), "--all", "--json"}, FOUR);
  EXPECT_EQ(run.status, 0) << run.err;
  std::set<std::string> serials, paths;
  for (const std::string& line : Lines(run.out)) {
    // Each line is parsed by itself, so an object spread over several lines, or any other text on
    // standard output, makes parse throw and the test fail.
    const nlohmann::json unit = nlohmann::json::parse(line);
    serials.insert(unit["device"]["serial"].get<std::string>());
    paths.insert(unit["device"]["path"].get<std::string>());
    EXPECT_EQ(unit["status"], 0);
    EXPECT_EQ(unit["verify"], messages::VERIFY_OK);
  }
  EXPECT_EQ(serials, (std::set<std::string>{Serial(1), Serial(2), Serial(3), Serial(4)}));
  // A set drops duplicates, so two units reporting the same path would leave fewer than four.
  EXPECT_EQ(paths.size(), 4u);
}

TEST_F(ParallelWrite, AChoiceThatCannotBeMadeTouchesNoDongle) {
  const std::string file = DataFile(SomeImage());
  struct Row {
    std::vector<std::string> args;
    int status;
    const char* err;
  };
  // Two contradictory choices give status 1, and a device that is not attached gives 3. In the
  // last row the first device exists, yet it too must stay untouched: the choice is settled as a
  // whole before any transfer.
  const Row rows[] = {
      {{"--all", "--device", Serial(1)}, 1, "excludes"},
      {{"--device", Serial(1), "--device", Serial(1)}, 1, "already chosen"},
      {{"--device", Serial(1), "--device", "SIM-0009"}, 3, "SIM-0009"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.args));
    std::vector<std::string> args = {"write", file};
    args.insert(args.end(), row.args.begin(), row.args.end());
    // Clears what the previous row's run left, so that the counter below speaks of this run alone.
    std::filesystem::remove_all(SimOut());
    const ProcessResult run = Run(args, FOUR);
    EXPECT_EQ(run.status, row.status);
    EXPECT_THAT(run.err, HasSubstr(row.err));
    // At most zero, not exactly zero, so a negative count passes as well.
    EXPECT_LE(Counter("transfers"), 0);
  }
}

TEST_F(ParallelWrite, TwoDonglesWithOneSerialAreChosenByTheirPlace) {
  const Environment same = {{"CORVANTA_SIM_FAULTS", "dongles=2,serials=LINE-A|LINE-A"}};
  const Bytes img = SomeImage();
  const std::string file = DataFile(img);
  // One serial fits both dongles. The run must refuse and point to the other way of choosing, not
  // pick the first match.
  ProcessResult run = Run({"write", file, "--device", "LINE-A"}, same);
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("choose one with --device BUS:DEV"));
  EXPECT_LE(Counter("transfers"), 0);
  const ProcessResult listed = Run({"list", "--json"}, same);
  const nlohmann::json list = nlohmann::json::parse(listed.out);
  // Guards list[1] below, which needs a second entry.
  ASSERT_EQ(list.size(), 2u) << listed.out;
  // The path printed by list is handed back unchanged as the --device value, so this also checks
  // that the two commands agree on its form. The second entry must be dongle 2.
  run = Run({"write", file, "--device", list[1]["path"].get<std::string>()}, same);
  EXPECT_EQ(run.status, 0) << run.err;
  ExpectProgrammed(2, img);
  ExpectUntouched(1);
}

TEST_F(ParallelWrite, VerifyReadsEveryChosenDongleBackAtOnce) {
  // Erased targets against a blank data file; dongle 2 refuses its reads.
  const ProcessResult run =
      Run({"verify", DataFile(BlankImage()), "--all"}, {{"CORVANTA_SIM_FAULTS", "dongles=3,@2:read=0"}});
  EXPECT_EQ(run.status, 5) << run.out << run.err;
  const auto units = LinesByUnit(run.out);
  ASSERT_EQ(units.size(), 3u) << run.out;
  EXPECT_THAT(units.at(Serial(1)), ElementsAre(messages::VERIFY_OK));
  EXPECT_THAT(units.at(Serial(2)), ElementsAre(testing::StartsWith("Verify ERROR: EEPROM 0x100000")));
  EXPECT_THAT(units.at(Serial(3)), ElementsAre(messages::VERIFY_OK));
  EXPECT_THAT(run.err, HasSubstr(Serial(2) + ": "));
  for (int k = 1; k <= 3; ++k) {
    const std::vector<std::string> events = Events(TraceOf(Trace(), k));
    // Guards end() - 3 below. The refused unit must close its session in the same way as the two
    // that pass.
    ASSERT_GE(events.size(), 3u);
    EXPECT_THAT(std::vector<std::string>(events.end() - 3, events.end()),
                ElementsAre("CMD_END", "usb_release_interface", "usb_close"))
        << "dongle " << k;
  }
  ExpectCleanTrace();
}

#ifndef _WIN32
TEST_F(ParallelWrite, CtrlCEndsEveryUnitsSession) {
  Bytes img = BlankImage();
  // Many blocks, together with the latency set below, keep the units busy long enough for the
  // signal to arrive in the middle of the writing.
  for (std::uint32_t i = 0; i < 300; ++i) FillBlock(img, image::FLASH_IMAGE_OFFSET, i * 6);
  const std::string data = DataFile(img);
  std::filesystem::create_directories(SimOut());
  // Must come before the spawn: the child gets its settings through environ, and the trace polled
  // below is written to this folder.
  ScopedEnvironment env({{"CORVANTA_SIM_OUT", SimOut()}, {"CORVANTA_SIM_FAULTS", "dongles=4,latency=1000"}});
  // argv holds bare pointers into these strings, so they are named locals that stay alive until
  // posix_spawn has returned.
  const std::string program = testsupport::BinPath(CLI_NAME);
  const std::string simLibrary = testsupport::SimLibraryPath();
  const std::string outPath = dir.File("stdout.txt"), errPath = dir.File("stderr.txt");
  std::vector<char*> argv{const_cast<char*>(program.c_str()),
                          const_cast<char*>("write"),
                          const_cast<char*>(data.c_str()),
                          const_cast<char*>("--all"),
                          const_cast<char*>("--usb-library"),
                          const_cast<char*>(simLibrary.c_str()),
                          nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors 1 and 2 are opened in the child, so this process keeps its own output and has no
  // descriptors to close.
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  ASSERT_EQ(0, posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ));
  posix_spawn_file_actions_destroy(&actions);
  // Every unit under way before the signal.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // True once each dongle's part of the trace shows a program command. A signal sent earlier could
  // reach a unit with nothing written yet, whose message need not be the one expected below.
  auto allWriting = [this] {
    const std::string trace = Trace();
    for (int k = 1; k <= DONGLES; ++k)
      if (TraceOf(trace, k).find("DONGLE CMD_PROGRAM") == std::string::npos) return false;
    return true;
  };
  // The deadline bounds the wait, so a unit that never starts writing cannot keep the test polling
  // for ever.
  while (!allWriting() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ::kill(pid, SIGINT);
  int wstatus = 0;
  // Waiting for the process to end comes before any reading, so that the output and the trace are
  // complete when they are checked.
  ASSERT_EQ(pid, ::waitpid(pid, &wstatus, 0));
  // The program must catch the signal and exit by itself. Death by SIGINT would leave no chance to
  // end the sessions.
  ASSERT_TRUE(WIFEXITED(wstatus)) << "ended by signal " << WTERMSIG(wstatus);
  // 130 is 128 + 2, the shell's convention for a program ended by SIGINT.
  EXPECT_EQ(130, WEXITSTATUS(wstatus));
  const auto units = LinesByUnit(ReadText(outPath));
  ASSERT_EQ(units.size(), static_cast<std::size_t>(DONGLES)) << ReadText(outPath);
  for (int k = 1; k <= DONGLES; ++k) {
    EXPECT_THAT(units.at(Serial(k)), ElementsAre("Interrupted: the target is partly written"));
    // No block may follow the last program command, and each dongle's session is closed in full
    // even though all were interrupted together.
    EXPECT_THAT(EventsAfterLast(Events(TraceOf(Trace(), k)), "CMD_PROGRAM"),
                ElementsAre("CMD_END", "usb_release_interface", "usb_close"))
        << "dongle " << k;
  }
  ExpectCleanTrace();
}
#endif

}  // namespace
}  // namespace e2e
