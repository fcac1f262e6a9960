// Several dongles on the buses: list, the refusal to guess, and --device on every command
// that talks to a dongle, against the simulated dongles.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "e2e/CorvantaRun.h"
#include "job/Messages.h"
#include "support/TestName.h"

namespace e2e {
namespace {

using testing::HasSubstr;
using testing::Not;

// The identity each ready dongle is expected to report: list must show it in the text line, and
// list --json must give exactly this string.
constexpr const char* IDENTITY = CORVANTA_DONGLE_IDENTITY;

// usb_open lines that opened something, and how many usb_close lines.
int OpenedHandles(const std::string& trace) {
  int opened = 0;
  // A failed open is traced with "-> null" and leaves no handle to close, so counting it would
  // upset the comparison with ClosedHandles when a fault refuses the open.
  for (const std::string& line : Lines(trace))
    if (line.rfind("usb_open ", 0) == 0 && line.find("-> null") == std::string::npos) ++opened;
  return opened;
}
int ClosedHandles(const std::string& trace) {
  int closed = 0;
  // The prefix test yields 1 or 0, which is added for each line.
  for (const std::string& line : Lines(trace)) closed += line.rfind("usb_close ", 0) == 0;
  return closed;
}

// The devices ("B/D") the trace claimed an interface on.
std::vector<std::string> ClaimedDevices(const std::string& trace) {
  // Claim lines name only a handle, so the opens are remembered by their "h=N" word. For example
  // "usb_open dev=2/1 (…) -> h=3 …" stores "h=3" as "2/1" (13 is the length of "usb_open dev="),
  // and a later "usb_claim_interface h=3" adds "2/1" to the result. A reused handle number takes
  // its latest device. A claim on a handle with no traced open adds an empty string, which no
  // expected device equals.
  std::map<std::string, std::string> deviceOfHandle;
  std::vector<std::string> claimed;
  for (const std::string& line : Lines(trace)) {
    // "usb_open dev=B/D (…) -> h=N …" and "usb_claim_interface h=N …"
    const auto word = [&line](std::size_t at) { return line.substr(at, line.find(' ', at) - at); };
    if (line.rfind("usb_open dev=", 0) == 0 && line.find("-> h=") != std::string::npos) {
      deviceOfHandle[word(line.find("-> h=") + 3)] = word(13);
    } else if (line.rfind("usb_claim_interface h=", 0) == 0) {
      claimed.push_back(deviceOfHandle[word(20)]);
    }
  }
  return claimed;
}

// Helpers for tests with several dongles. Every Run in a test shares one output folder, so Trace
// and Counter have to be read before the next Run, and that includes the runs hidden in Listed and
// PathOf.
class DongleChoice : public CorvantaRun {
 protected:
  // What list --json says.
  nlohmann::json Listed(const Environment& env) {
    // This is a whole run of the command, with its own trace and counters. Output that is not JSON
    // makes parse throw, which gtest reports as a failure of the test.
    const ProcessResult listed = Run({"list", "--json"}, env);
    EXPECT_EQ(listed.status, 0) << listed.err;
    return nlohmann::json::parse(listed.out);
  }
  // The path list gives the dongle at index.
  std::string PathOf(const Environment& env, std::size_t index) {
    const nlohmann::json list = Listed(env);
    // Indexing a const JSON array past its end is undefined, so a short list yields a text that
    // matches no path, and the caller's own check then fails with a readable message.
    if (list.size() <= index) return "(no dongle " + std::to_string(index) + ")";
    return list[index]["path"].get<std::string>();
  }
  // Judges the trace in the output folder: no complaint from the simulator, and as many closes as
  // successful opens. Call it directly after the run it is meant for.
  void ExpectCleanTrace() {
    const std::string trace = Trace();
    EXPECT_THAT(trace, Not(HasSubstr("VIOLATION")));
    EXPECT_THAT(trace, Not(HasSubstr("ERROR")));
    EXPECT_EQ(OpenedHandles(trace), ClosedHandles(trace)) << trace;
  }
};

// Lists two dongles as text and then as JSON, and compares the two index by index, so both forms
// must keep the same order.
TEST_F(DongleChoice, ListShowsEveryDongleInWalkOrderAndTouchesNoTarget) {
  const Environment two = {{"CORVANTA_SIM_FAULTS", "buses=two"}};
  const ProcessResult listed = Run({"list"}, two);
  EXPECT_EQ(listed.status, 0) << listed.err;
  const std::vector<std::string> lines = Lines(listed.out);
  ASSERT_EQ(lines.size(), 2u) << listed.out;
  for (const std::string& line : lines) {
    EXPECT_THAT(line, HasSubstr("SIM-0")) << line;
    EXPECT_THAT(line, HasSubstr(IDENTITY)) << line;
  }
  // Each of the two dongles is asked once for its identity, and no sync goes to a target. These
  // counters belong to the text run and are read before Listed starts another.
  EXPECT_EQ(Counter("CMD_SYNC"), 0);
  EXPECT_EQ(Counter("CMD_IDENTIFY"), 2);
  ExpectCleanTrace();

  const nlohmann::json list = Listed(two);
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_NE(list[0]["path"], list[1]["path"]);
  // The space after the path makes the whole first column match; without it a path that is only
  // the beginning of the printed one would pass too.
  EXPECT_EQ(lines[0].rfind(list[0]["path"].get<std::string>() + " ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind(list[1]["path"].get<std::string>() + " ", 0), 0u) << lines[1];
  for (const auto& entry : list) {
    EXPECT_EQ(entry["state"], "ready");
    EXPECT_EQ(entry["identity"], IDENTITY);
    EXPECT_TRUE(entry["serial"].is_string());
    // The detail explains why a dongle could not be asked, so it is null for a ready one.
    EXPECT_TRUE(entry["detail"].is_null());
  }
}

// An empty bus is a valid answer, not an error: status 0, with the notice on standard error so
// that standard output holds only dongles. With --json the output is still a document, an empty
// array.
TEST_F(DongleChoice, ListWithNoneAttachedSaysSoAndSucceeds) {
  const Environment none = {{"CORVANTA_SIM_FAULTS", "buses=none"}};
  ProcessResult listed = Run({"list"}, none);
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out, "");
  EXPECT_THAT(listed.err, HasSubstr("no dongle attached"));
  listed = Run({"list", "--json"}, none);
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out, "[]\n");
}

TEST_F(DongleChoice, ListWithoutAUsbLibraryIsAFailureThatSaysWhy) {
  // The last argument is false because Run would otherwise append a second --usb-library that
  // points at the simulator.
  const ProcessResult listed = Run({"list", "--usb-library", dir.File("missing-libusb.so")}, {}, false);
  EXPECT_EQ(listed.status, 3);
  EXPECT_THAT(listed.err, HasSubstr("missing-libusb.so"));
  // A library that cannot be loaded must not look like an empty bus, which ends with status 0.
  EXPECT_THAT(listed.err, Not(HasSubstr("no dongle attached")));
}

// One fault put on a single dongle and what list reports for it. The text is checked twice, as the
// end of the printed line and as the JSON detail.
struct StateRow {
  const char* faults;
  const char* text;   // the state column, exactly
  const char* state;  // list --json's state
};

class ListStates : public DongleChoice, public ::testing::WithParamInterface<StateRow> {};

TEST_P(ListStates, EachDongleSaysWhyItCouldNotBeAsked) {
  const StateRow& row = GetParam();
  const Environment env = {{"CORVANTA_SIM_FAULTS", row.faults}};
  const ProcessResult listed = Run({"list"}, env);
  // A dongle that cannot be asked is still listed, and the command still succeeds.
  EXPECT_EQ(listed.status, 0) << listed.err;
  const std::vector<std::string> lines = Lines(listed.out);
  ASSERT_EQ(lines.size(), 1u) << listed.out;
  const std::string& line = lines[0];
  // Guards the subtraction below: the sizes are unsigned, so a shorter line would wrap round to a
  // huge start and substr would throw.
  ASSERT_GE(line.size(), std::string(row.text).size());
  // Only the end of the line is compared, since the columns before it vary. For "no answer" these
  // are the last 9 characters.
  EXPECT_EQ(line.substr(line.size() - std::string(row.text).size()), row.text) << line;
  EXPECT_EQ(Counter("CMD_SYNC"), 0);
  ExpectCleanTrace();
  const nlohmann::json list = Listed(env);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["state"], row.state);
  EXPECT_EQ(list[0]["detail"], row.text);
}

// Two faults share the state "no access" and differ only in the text. The fault names contain
// hyphens, which gtest does not accept in test names, so they pass through TestName.
INSTANTIATE_TEST_SUITE_P(
    Rows, ListStates,
    ::testing::Values(StateRow{"claim-refused", "busy: another program holds it", "busy"},
                      StateRow{"config-refused", "no access: configuration 1 refused (error -32)",
                               "no access"},
                      StateRow{"open-fails", "no access: the system would not open it", "no access"},
                      StateRow{"no-identity", "no answer", "no answer"}),
    [](const auto& info) { return testsupport::TestName(info.param.faults); });

// Every command that talks to a dongle, with what it prints on success.
struct CommandRow {
  // The subcommand, which also names the test instance.
  const char* name;
  std::vector<std::string> args;  // after the name; "F" stands for the data file, "OUT" for an output
  const char* success;            // the start of its first line on success
  bool blank;                     // the data file is blank (what an erased target holds)
};

// Runs each rule for choosing a dongle against all the rows, so a new command that talks to a
// dongle needs only a new row.
class EveryCommand : public DongleChoice, public ::testing::WithParamInterface<CommandRow> {
 protected:
  std::vector<std::string> Args(const std::vector<std::string>& extra) {
    // The data file is written for every row, also for those whose arguments never mention it. The
    // result is the command, the row's arguments, then the extra ones, such as "write", the file's
    // path, "--device", "002:001".
    const std::string file = DataFile(GetParam().blank ? BlankImage() : FullImage());
    std::vector<std::string> args = {GetParam().name};
    for (const std::string& arg : GetParam().args)
      args.push_back(arg == "F" ? file : arg == "OUT" ? dir.File("out.s19") : arg);
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
};

TEST_P(EveryCommand, RefusesToGuessAmongSeveralBeforeTouchingAny) {
  const Environment two = {{"CORVANTA_SIM_FAULTS", "buses=two"}};
  // The paths come from runs of list, which talk to the dongles, so they are fetched before the
  // run whose counters are checked below.
  const std::string first = PathOf(two, 0), second = PathOf(two, 1);
  const ProcessResult run = Run(Args({}), two);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, HasSubstr("choose one with --device"));
  EXPECT_THAT(run.err, HasSubstr(first));
  EXPECT_THAT(run.err, HasSubstr(second));
  // The refusal must come before any claim or transfer; opening a device is allowed if it is
  // closed again.
  EXPECT_EQ(Counter("transfers"), 0);
  EXPECT_EQ(Counter("usb_claim_interface"), 0);
  ExpectCleanTrace();
}

TEST_P(EveryCommand, TalksOnlyToTheDongleNamed) {
  const Environment two = {{"CORVANTA_SIM_FAULTS", "buses=two"}};
  const std::string second = PathOf(two, 1);
  // By BUS:DEV: the second dongle, bus 2 device 1 in the simulator's own names.
  const ProcessResult run = Run(Args({"--device", second}), two);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  ASSERT_FALSE(run.out.empty());
  // Only the start is compared, because what follows, such as the time after "Time: ", can change
  // from run to run.
  EXPECT_EQ(run.out.rfind(GetParam().success, 0), 0u) << run.out;
  const std::vector<std::string> claimed = ClaimedDevices(Trace());
  // Without this check the loop below would pass on a run that claimed nothing.
  ASSERT_FALSE(claimed.empty()) << Trace();
  for (const std::string& device : claimed) EXPECT_EQ(device, "2/1") << Trace();
  ExpectCleanTrace();
}

TEST_P(EveryCommand, ADeviceThatMatchesNothingIsNotConnected) {
  const Environment two = {{"CORVANTA_SIM_FAULTS", "buses=two"}};
  const std::string first = PathOf(two, 0);
  const ProcessResult run = Run(Args({"--device", "NO-SUCH-DONGLE"}), two);
  // A name that matches nothing counts as a missing dongle, status 3, while the refusal to guess
  // is a usage error, status 1. Standard error repeats the name and shows what is attached.
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, std::string(messages::DONGLE_NOT_CONNECTED) + "\n");
  EXPECT_THAT(run.err, HasSubstr("NO-SUCH-DONGLE"));
  EXPECT_THAT(run.err, HasSubstr(first));
  EXPECT_EQ(Counter("transfers"), 0);
}

// Nothing has been written to the simulated target when verify runs, so its row alone needs the
// blank file; the filled image would not match.
INSTANTIATE_TEST_SUITE_P(Rows, EveryCommand,
                         ::testing::Values(CommandRow{"write", {"F"}, "Time: ", false},
                                           CommandRow{"verify", {"F"}, messages::VERIFY_OK, true},
                                           CommandRow{"read", {"OUT"}, messages::READ_OK, false},
                                           CommandRow{"erase", {}, messages::ERASE_OK, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// Lines "LABEL: TEXT" by label.
std::map<std::string, std::vector<std::string>> ByLabel(const std::string& out) {
  std::map<std::string, std::vector<std::string>> units;
  for (const std::string& line : Lines(out)) {
    // Splits at the first ": " only, so the text may contain more of them. A line without a label
    // is kept under "(none)", where it raises the number of labels and shows up in a size check.
    const std::size_t colon = line.find(": ");
    units[colon == std::string::npos ? "(none)" : line.substr(0, colon)].push_back(
        colon == std::string::npos ? line : line.substr(colon + 2));
  }
  return units;
}

class StationRun : public DongleChoice {
 protected:
  std::string StationFile(const std::string& name, const std::string& text) {
    testsupport::WriteBytes(dir.File(name), Bytes(text.begin(), text.end()));
    return dir.File(name);
  }
  // Two flash blocks and one EEPROM block keep the runs short. The second flash block matters: a
  // test below makes a unit fail at its second programmed block.
  Bytes SmallImage() {
    Bytes img = BlankImage();
    for (std::uint32_t i : {0u, 5u}) FillBlock(img, image::FLASH_IMAGE_OFFSET, i);
    FillBlock(img, image::EEPROM_IMAGE_OFFSET, 1);
    return img;
  }
};

// The slots in the file's order, each unit's lines under its slot's name; the empty slot
// named; the dongle of no slot left alone. The first failure is the first slot's.
TEST_F(StationRun, WriteProgramsTheAttachedSlotsInTheFilesOrder) {
  // The slots are deliberately not in bus order, and two of the four attached dongles, SIM-0002
  // and SIM-0004, belong to no slot.
  const std::string data = DataFile(SmallImage());
  const std::string station = StationFile("station.toml", R"(station = "bench"
[[slots]]
name = "third"
serial = "SIM-0003"
[[slots]]
name = "gone"
serial = "SIM-0009"
[[slots]]
name = "first"
serial = "SIM-0001"
)");
  // The first slot's unit fails its second block (7), the last one's read-back (8).
  const ProcessResult r = Run({"write", data, "--station", station},
                              {{"CORVANTA_SIM_FAULTS", "dongles=4,@3:program#2=0,@1:corrupt=0x7E0140"}});
  // Slot third fails with 7 and slot first with 8; third stands earlier in the file, so the
  // command ends with 7.
  EXPECT_EQ(7, r.status) << r.err;
  const auto units = ByLabel(r.out);
  // Exactly two labels: the empty slot prints nothing on standard output, and no line lacks its
  // slot's name.
  ASSERT_EQ(2u, units.size()) << r.out;
  EXPECT_THAT(units.at("third"), testing::ElementsAre(testing::StartsWith("Write FLASH ERROR")));
  ASSERT_EQ(2u, units.at("first").size()) << r.out;
  EXPECT_THAT(units.at("first")[1], HasSubstr("Verify ERROR"));
  EXPECT_THAT(r.err, HasSubstr("slot gone: empty (no dongle SIM-0009 attached)"));
  EXPECT_THAT(r.err, HasSubstr("third: "));  // the reason, under the slot's name
  const std::vector<std::string> claimed = ClaimedDevices(Trace());
  // A set, because a device may be claimed more than once. "1/2" is SIM-0001 and "2/1" is
  // SIM-0003; any other entry would mean that a dongle without a slot was touched.
  EXPECT_EQ(std::set<std::string>(claimed.begin(), claimed.end()), (std::set<std::string>{"1/2", "2/1"}));
  ExpectCleanTrace();
}

// A JSON station that gives the data file and the unit serial, paths beside it: FILE.DAT may
// be left out, and the numbers go in the slots' order.
TEST_F(StationRun, TheStationFileGivesTheDataFileAndTheUnitSerial) {
  DataFile(SmallImage(), "board.DAT");
  testsupport::WriteBytes(dir.File("serial.txt"), Bytes{'5', '0', '0'});
  const std::string station =
      StationFile("line.json", R"({"data_file": "board.DAT", "unit_serial": "0x7E0400",
    "unit_serial_file": "serial.txt",
    "slots": [{"name": "b", "serial": "SIM-0002"}, {"name": "a", "serial": "SIM-0001"}]})");
  const ProcessResult r =
      Run({"write", "--station", station, "--json"}, {{"CORVANTA_SIM_FAULTS", "dongles=2"}});
  ASSERT_EQ(0, r.status) << r.err;
  // Keyed by the dongle's serial, so the order in which the units' lines are printed does not
  // matter.
  std::map<std::string, std::uint64_t> numberOf;
  for (const std::string& line : Lines(r.out)) {
    const nlohmann::json unit = nlohmann::json::parse(line);
    numberOf[unit["device"]["serial"].get<std::string>()] = unit["unit_serial"].get<std::uint64_t>();
  }
  // Slot b comes first in the file, so SIM-0002 takes 500 and SIM-0001 takes 501, although
  // SIM-0001 comes first on the bus. The serial file is left with the next free number, 502.
  EXPECT_EQ(numberOf, (std::map<std::string, std::uint64_t>{{"SIM-0002", 500}, {"SIM-0001", 501}}));
  EXPECT_EQ("502", ReadText(dir.File("serial.txt")));
}

TEST_F(StationRun, AStationThatCannotRunIsRefusedBeforeAnyTargetIsTouched) {
  const std::string data = DataFile(SmallImage());
  // A station text with extra arguments, and the status, the exact standard output and a part of
  // standard error it must lead to. Slots that are all empty give 3, as a missing dongle does; a
  // station or command line that contradicts itself gives 1.
  struct Row {
    std::string text;
    std::vector<std::string> extra;
    int status;
    std::string stdoutText;
    std::string reason;
  } rows[] = {
      {"[[slots]]\nname = \"x\"\nserial = \"SIM-0007\"\n[[slots]]\nname = \"y\"\nport = \"9-9\"\n",
       {},
       3,
       "BDM Dongle is not connected\n",
       "slot y: empty (nothing attached at port 9-9)"},
      {"[[slots]]\nname = \"x\"\nserial = \"SIM-0001\"\n[[slots]]\nname = \"y\"\nserial = \"SIM-0001\"\n",
       {},
       1,
       "",
       "slots x and y name the same dongle"},
      {"[[slots]]\nname = \"x\"\nserial = \"SIM-0001\"\nport = \"1-1\"\n", {}, 1, "", "one of them"},
      {"[[slots]\n", {}, 1, "", "not TOML: line 1"},
      {"[[slots]]\nname = \"x\"\nserial = \"SIM-0001\"\n", {"--all"}, 1, "", "excludes"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // Removes the previous row's counters, which would otherwise be read again if this run ends
    // before the simulator writes its own.
    std::filesystem::remove_all(SimOut());
    std::vector<std::string> args{"write", data, "--station", StationFile("s.toml", row.text)};
    args.insert(args.end(), row.extra.begin(), row.extra.end());
    const ProcessResult r = Run(args, {{"CORVANTA_SIM_FAULTS", "dongles=2"}});
    EXPECT_EQ(row.status, r.status) << r.err;
    EXPECT_EQ(row.stdoutText, r.out);
    EXPECT_THAT(r.err, HasSubstr(row.reason));
    // Counter gives -1 when the run ended without a counters file and 0 when the simulator ran but
    // saw no claim; both are right here.
    EXPECT_LE(Counter("usb_claim_interface"), 0);
  }
  // No station file, no data file.
  const ProcessResult r = Run({"write", "--station", dir.File("none.toml")});
  EXPECT_EQ(1, r.status);
  EXPECT_THAT(r.err, HasSubstr("cannot read the station file"));
}

TEST_F(StationRun, ListShowsEachDongleSlot) {
  const std::string station =
      StationFile("s.toml",
                  "[[slots]]\nname = \"left\"\nserial = \"SIM-0002\"\n[[slots]]\nname = \"spare\"\nserial = "
                  "\"SIM-0005\"\n");
  const Environment three = {{"CORVANTA_SIM_FAULTS", "dongles=3"}};
  const ProcessResult text = Run({"list", "--station", station}, three);
  ASSERT_EQ(0, text.status) << text.err;
  const std::vector<std::string> lines = Lines(text.out);
  // All three attached dongles are listed, although the station names only one of them; its other
  // slot is reported on standard error.
  ASSERT_EQ(3u, lines.size()) << text.out;
  // Path, serial, slot, state; no port on the library face.
  EXPECT_THAT(lines[0], testing::MatchesRegex("\\S+  SIM-0001  -     \\S.*"));
  // The slot column is as wide as "left", 4 characters, plus two spaces, so the "-" above is
  // followed by 5 spaces. The empty slot's longer name, "spare", does not widen it.
  EXPECT_THAT(lines[1], testing::MatchesRegex("\\S+  SIM-0002  left  \\S.*"));
  EXPECT_THAT(text.err, HasSubstr("slot spare: empty (no dongle SIM-0005 attached)"));
  const ProcessResult json = Run({"list", "--station", station, "--json"}, three);
  ASSERT_EQ(0, json.status) << json.err;
  const nlohmann::json list = nlohmann::json::parse(json.out);
  ASSERT_EQ(3u, list.size());
  // SIM-0001 has no slot, which the JSON gives as null where the text shows "-".
  EXPECT_TRUE(list[0]["slot"].is_null());
  EXPECT_EQ("left", list[1]["slot"]);
  EXPECT_TRUE(list[1]["port"].is_null());  // the library face has no sysfs
}

}  // namespace
}  // namespace e2e
