// The record of every unit and the operator's loop, the real executable against the
// simulated dongle: --log and --json, --unit-serial, --repeat, and data files that another
// program holds open.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <numeric>
#include <random>
#include <regex>
#include <set>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#endif

#include <cstdarg>

#include "e2e/CorvantaRun.h"
#include "platform/File.h"

namespace e2e {
namespace {

using testing::HasSubstr;
using Json = nlohmann::ordered_json;

// Both patterns go to std::regex_match, which must match the whole string. A result with anything
// before or after "Time: N s", or a time without its three millisecond digits and the Z, therefore
// fails.
const std::regex TIME_LINE("Time: [0-9]+ s");
const std::regex ISO_UTC_MS("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z");

// The fixture keeps its log and its serial file in the test's own folder, so tests share no
// counter. Within one test both files live on from run to run: a loop over rows has to remove the
// log, or it counts the records of the row before, and has to write the serial file again.
class UnitRecordTest : public CorvantaRun {
 public:
  // Every line of a JSON Lines text, parsed; a line that does not parse fails the test.
  static std::vector<Json> JsonLines(const std::string& text) {
    std::vector<Json> objects;
    for (const std::string& line : Lines(text)) {
      // With false as the last argument a bad line gives a discarded value and no exception.
      // EXPECT does not end the function either, so that value is still appended: the number of
      // objects stays the number of lines, and the size checks of the callers still count what was
      // written.
      Json object = Json::parse(line, nullptr, false);
      EXPECT_FALSE(object.is_discarded()) << line;
      objects.push_back(object);
    }
    return objects;
  }
  std::vector<Json> LogLines() const { return JsonLines(ReadText(LogPath())); }
  std::string LogPath() const { return dir.File("units.jsonl"); }
  std::string SerialPath() const { return dir.File("serial.txt"); }
  void WriteSerial(const std::string& text) {
    testsupport::WriteBytes(SerialPath(), Bytes(text.begin(), text.end()));
  }
  std::string Serial() const { return ReadText(SerialPath()); }

  // A few blocks of each memory.
  Bytes SmallImage() {
    // Other tests rest on these choices. There are five blocks, hence 5 program commands for a
    // board without a serial number. A flash block has 64 bytes: block 0 is 0x7E0000 to 0x7E003F
    // and holds data, block 7 starts at 0x7E01C0, and blocks 1, 4 and 8 (0x7E0040, 0x7E0100,
    // 0x7E0200) are erased, so a serial number placed there needs no overwrite option and adds a
    // sixth block.
    Bytes img = BlankImage();
    for (std::uint32_t i : {0u, 7u, 100u}) FillBlock(img, image::FLASH_IMAGE_OFFSET, i);
    for (std::uint32_t i : {2u, 9u}) FillBlock(img, image::EEPROM_IMAGE_OFFSET, i);
    return img;
  }

  // The 4 bytes at a target address of the simulated target's memory.
  Bytes TargetBytes(std::uint32_t address) const {
    // Addresses from 0x7E0000 count in the flash memory, the others from 0x100000 in the EEPROM.
    // The address must not be below 0x100000, because the unsigned subtraction would wrap. For
    // example 0x101FFC gives offset 0x1FFC of the EEPROM.
    const bool flash = address >= 0x7E0000u;
    const Bytes memory = flash ? PFlash() : DFlash();
    const std::uint32_t offset = address - (flash ? 0x7E0000u : 0x100000u);
    // A memory that is absent or too short gives an empty result, so the caller's comparison with
    // four bytes fails with a message and nothing is read past the end.
    if (memory.size() < offset + 4) return {};
    return Slice(memory, offset, 4);
  }
};

// The text is cut at 255 characters, which is ample for one address or one fault entry; longer
// strings are built by appending such pieces. The arguments pass through C varargs, so they must
// be plain numbers or C strings that fit the format.
std::string Format(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// The expected bytes are made here by shifts, whatever the byte order of the machine that runs the
// test. 4000000000 is 0xEE6B2800 and gives EE 6B 28 00.
Bytes BigEndian(std::uint32_t number) {
  return {static_cast<std::uint8_t>(number >> 24), static_cast<std::uint8_t>(number >> 16),
          static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number)};
}

TEST_F(UnitRecordTest, LogAndJsonCarryTheSameRecordWithEveryField) {
  const std::string file = DataFile(SmallImage());
  // The info command only describes the file, so it runs without the simulator. Its image value
  // and block counts are the reference that the record of the write is compared with further down.
  ProcessResult info = Run({"info", file, "--json"}, {}, false);
  ASSERT_EQ(0, info.status) << info.err;
  const std::vector<Json> described = JsonLines(info.out);
  ASSERT_EQ(1u, described.size()) << info.out;
  EXPECT_EQ("OK", described[0]["result"]);
  EXPECT_EQ(5, described[0]["records"]);
  EXPECT_EQ(Json({{"eeprom", 2}, {"flash", 3}}), described[0]["blocks"]);
  ASSERT_TRUE(described[0]["image"].is_string());

  ProcessResult r = Run({"write", file, "--log", LogPath(), "--json"});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  const std::vector<Json> printed = JsonLines(r.out);
  ASSERT_EQ(1u, printed.size()) << r.out;
  const std::vector<Json> logged = LogLines();
  ASSERT_EQ(1u, logged.size());
  // Json is the ordered variant here, and its objects compare as sequences: the two records must
  // agree in the order of their fields too, not only in names and values. The same holds for the
  // block counts, where eeprom has to come before flash.
  EXPECT_EQ(printed[0], logged[0]);

  const Json& unit = logged[0];
  // The list pins the names, their order and their number. It works only because ordered_json
  // keeps the order of the text; the plain json type would sort the keys. A field added to the
  // record has to be added here as well.
  std::vector<std::string> keys;
  for (const auto& item : unit.items()) keys.push_back(item.key());
  EXPECT_THAT(keys, testing::ElementsAre("time", "host", "tool", "device", "file", "image", "result",
                                         "verify", "status", "duration_ms", "blocks", "unit_serial"));
  EXPECT_TRUE(std::regex_match(unit["time"].get<std::string>(), ISO_UTC_MS)) << unit["time"];
  EXPECT_TRUE(unit["host"].is_string());
  EXPECT_EQ(CLI_NAME, unit["tool"]["name"]);
  EXPECT_TRUE(unit["tool"]["version"].is_string());
  EXPECT_TRUE(unit["device"].contains("path"));
  EXPECT_TRUE(unit["device"].contains("serial"));
  EXPECT_EQ(file, unit["file"]);
  EXPECT_EQ(described[0]["image"], unit["image"]);
  EXPECT_TRUE(std::regex_match(unit["result"].get<std::string>(), TIME_LINE)) << unit["result"];
  EXPECT_EQ("Verify: OK", unit["verify"]);
  EXPECT_EQ(0, unit["status"]);
  EXPECT_TRUE(unit["duration_ms"].is_number_unsigned());
  EXPECT_EQ(Json({{"eeprom", 2}, {"flash", 3}}), unit["blocks"]);
  EXPECT_TRUE(unit["unit_serial"].is_null());

  // The text form, and the log appended to.
  ProcessResult text = Run({"write", file, "--log", LogPath()});
  ASSERT_EQ(0, text.status) << text.err;
  ASSERT_EQ(2u, Lines(text.out).size()) << text.out;
  EXPECT_TRUE(std::regex_match(Lines(text.out)[0], TIME_LINE));
  const std::vector<Json> both = LogLines();
  ASSERT_EQ(2u, both.size());
  // The second record must carry the very line the operator saw. The first run printed JSON, so
  // this is the one place where the plain text output and the log are held against each other.
  EXPECT_EQ(Lines(text.out)[0], both[1]["result"]);
}

TEST_F(UnitRecordTest, AFailedUnitIsRecordedWithItsTextAndStatus) {
  const std::string file = DataFile(SmallImage());
  // The block counts follow from the order of programming, the two EEPROM blocks first. With
  // program#4=0 the fourth command fails, which is the second flash block: 2 and 1 are done. With
  // program#1=0 nothing is done. A corrupt byte shows only in the verify, so all 2 and 3 blocks
  // count and the result is still a time. The last row has no dongle at all.
  struct Row {
    const char* faults;
    bool simulator;
    int status;
    std::string result;  // a regular expression
    std::string verify;  // a regular expression; empty: null
    int eepromBlocks, flashBlocks;
  } rows[] = {
      {"program#4=0", true, 7, "Write FLASH ERROR: 0x0000000[0-9]", "", 2, 1},
      {"program#1=0", true, 7, "Write EEPROM ERROR: 0x0000000[0-9]", "", 0, 0},
      {"corrupt=0x7E01C1:0x10", true, 8, "Time: [0-9]+ s", "Verify ERROR: FLASH 0x7E01C1 .*", 2, 3},
      {"", false, 3, "BDM Dongle is not connected", "", 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.faults);
    std::filesystem::remove(LogPath());
    std::vector<std::string> args{"write", file, "--log", LogPath(), "--json"};
    // The row without the simulator names a library that does not exist, so the outcome does not
    // depend on what is installed or plugged in on the machine that runs the test.
    if (!row.simulator) args.insert(args.end(), {"--usb-library", dir.File("no-such-library")});
    ProcessResult r = Run(args, {{"CORVANTA_SIM_FAULTS", row.faults}}, row.simulator);
    EXPECT_EQ(row.status, r.status) << r.err;
    const std::vector<Json> logged = LogLines();
    ASSERT_EQ(1u, logged.size());
    EXPECT_EQ(JsonLines(r.out), logged);
    const Json& unit = logged[0];
    EXPECT_EQ(row.status, unit["status"]);
    EXPECT_TRUE(std::regex_match(unit["result"].get<std::string>(), std::regex(row.result)))
        << unit["result"];
    // A verify that never took place has to be null in the record, not an empty string. An empty
    // pattern in the table stands for that case, since as a regular expression it would ask for an
    // empty string.
    if (row.verify.empty()) {
      EXPECT_TRUE(unit["verify"].is_null()) << unit["verify"];
    } else {
      EXPECT_TRUE(std::regex_match(unit["verify"].get<std::string>(), std::regex(row.verify)))
          << unit["verify"];
    }
    EXPECT_EQ(Json({{"eeprom", row.eepromBlocks}, {"flash", row.flashBlocks}}), unit["blocks"]);
  }
}

TEST_F(UnitRecordTest, ALogThatCannotBeOpenedStopsBeforeAnyDongleIsTouched) {
  const std::string file = DataFile(SmallImage());
  std::vector<std::string> logs{dir.File("no-such-folder/units.jsonl"), dir.path().string()};
#ifndef _WIN32
  logs.push_back("/dev/full");  // not a file: lines written there would be lost
#endif
  for (const std::string& log : logs) {
    SCOPED_TRACE(log);
    ProcessResult r = Run({"write", file, "--log", log});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_THAT(r.err, HasSubstr(log));
    EXPECT_THAT(r.err, HasSubstr("nothing was sent to the dongle"));
    // The run with a log that cannot be opened must stop earlier than one with a bad serial
    // number. Here the counter has to be -1, where the serial number tests also accept 0.
    EXPECT_EQ(-1, Counter("transfers"));
  }
}

TEST_F(UnitRecordTest, TheUnitSerialGoesBigEndianToItsAddressAndAdvancesOnlyOnSuccess) {
  const Bytes img = SmallImage();
  const std::string file = DataFile(img);
  // The rows take the edges and the spellings of an address. 0x7FFFFC and 0x101FFC are the last
  // four bytes of the flash and of the EEPROM, 0x7E003C the last four of the filled block 0, hence
  // the overwrite, and 8257664 is 0x7E0080 in decimal.
  struct Row {
    const char* address;
    std::uint32_t target;
    bool overwrite;  // the image holds data there
  } rows[] = {
      {"0x7E0100", 0x7E0100, false}, {"0x7FFFFC", 0x7FFFFC, false}, {"0x7e003c", 0x7E003C, true},
      {"0x100000", 0x100000, false}, {"0x101FFC", 0x101FFC, false}, {"8257664", 0x7E0080, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.address);
    // The number is above 2147483647, so a signed 32 bit value anywhere on its way would show. The
    // newline at the end checks that a file saved by a text editor is accepted.
    WriteSerial("4000000000\n");
    std::filesystem::remove(LogPath());
    std::vector<std::string> args{"write",      file,    "--unit-serial", row.address, "--unit-serial-file",
                                  SerialPath(), "--log", LogPath()};
    if (row.overwrite) args.push_back("--unit-serial-overwrite");
    ProcessResult r = Run(args);
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(BigEndian(4000000000u), TargetBytes(row.target));
    EXPECT_EQ("4000000001", Serial());
    const std::vector<Json> logged = LogLines();
    ASSERT_EQ(1u, logged.size());
    EXPECT_EQ(4000000000u, logged[0]["unit_serial"]);
    EXPECT_EQ("Verify: OK", logged[0]["verify"]);
    // Nothing else of the image changed.
    Bytes expectedFlash = Slice(img, image::FLASH_IMAGE_OFFSET, image::FLASH_IMAGE_SIZE);
    Bytes expectedEeprom = Slice(img, image::EEPROM_IMAGE_OFFSET, image::EEPROM_PROGRAM_SIZE);
    Bytes& memory = row.target >= 0x7E0000u ? expectedFlash : expectedEeprom;
    const std::uint32_t offset = row.target - (row.target >= 0x7E0000u ? 0x7E0000u : 0x100000u);
    // The expectation is the whole image with just the four bytes replaced, and both memories are
    // compared in full, so a byte changed next to the number or in the other memory is found. The
    // temporary from BigEndian lives until the end of this statement, long enough for the copy.
    std::copy_n(BigEndian(4000000000u).begin(), 4, memory.begin() + offset);
    EXPECT_EQ(expectedFlash, PFlash());
    EXPECT_EQ(expectedEeprom, DFlash());
  }

  // A unit that fails keeps its number for the next one.
  WriteSerial("77");
  ProcessResult failed = Run({"write", file, "--unit-serial", "0x7E0100", "--unit-serial-file", SerialPath()},
                             {{"CORVANTA_SIM_FAULTS", "program#3=0"}});
  // The third command is the first flash block, after the two of the EEPROM. The unit fails in the
  // middle of its work with the number already taken, and the file must still read 77 afterwards.
  EXPECT_EQ(7, failed.status);
  EXPECT_EQ("77", Serial());
  ProcessResult next = Run({"write", file, "--unit-serial", "0x7E0100", "--unit-serial-file", SerialPath()});
  EXPECT_EQ(0, next.status) << next.err;
  EXPECT_EQ(BigEndian(77), TargetBytes(0x7E0100));
  EXPECT_EQ("78", Serial());
}

TEST_F(UnitRecordTest, UnitSerialsThatCannotBePlacedAreRefusedBeforeAnyDongleIsTouched) {
  const std::string file = DataFile(SmallImage());
  // The rows sit just past each limit. Four bytes from 0x7E003D end at 0x7E0040, the first byte of
  // the next block; 0x102000 and 0x800000 are one past the EEPROM and the flash, 0x0FFFFF one
  // before the EEPROM; 4294967296 is one more than four bytes hold. One byte at 0x7E003E crosses
  // nothing, so only the data in block 0 can refuse it. One BCD byte ends at 99. A null serial
  // means that there is no file.
  struct Row {
    std::vector<std::string> options;
    const char* serial;
    const char* reason;
  } rows[] = {
      {{"--unit-serial", "0x7E003D"}, "5", "cross the FLASH block boundary at 0x7E0040"},
      {{"--unit-serial", "0x7FFFFE"}, "5", "cross the FLASH block boundary"},
      {{"--unit-serial", "0x101FFD"}, "5", "cross the EEPROM block boundary"},
      {{"--unit-serial", "0x102000"}, "5", "outside what a run programs"},
      {{"--unit-serial", "0x0FFFFF"}, "5", "outside what a run programs"},
      {{"--unit-serial", "0x800000"}, "5", "outside what a run programs"},
      {{"--unit-serial", "0x1000000000"}, "5", "not an address"},
      {{"--unit-serial", "7E0100"}, "5", "not an address"},
      {{"--unit-serial", "0x"}, "5", "not an address"},
      {{"--unit-serial", "0x7E0100"}, "five", "is damaged"},
      {{"--unit-serial", "0x7E0100"}, "4294967296", "no numbers left"},
      {{"--unit-serial", "0x7E0100"}, nullptr, "cannot read the unit serial file"},
      // Code where the number would go (flash block 0 holds data), or a number that does not fit.
      {{"--unit-serial", "0x7E0000"}, "5", "the image holds data in the 4 bytes from there"},
      {{"--unit-serial", "0x7E003E", "--unit-serial-size", "1"}, "5", "the image holds data in the 1 bytes"},
      {{"--unit-serial", "0x7E0100", "--unit-serial-size", "9"}, "5", "1 to 8 bytes"},
      {{"--unit-serial", "0x7E0100", "--unit-serial-size", "0"}, "5", "1 to 8 bytes"},
      {{"--unit-serial", "0x7E0100", "--unit-serial-format", "hex"}, "5", "not one of be, le, ascii, bcd"},
      {{"--unit-serial", "0x7E0100", "--unit-serial-size", "1"}, "256", "1 byte big-endian ends at 255"},
      {{"--unit-serial", "0x7E0100", "--unit-serial-size", "2", "--unit-serial-format", "ascii"},
       "100",
       "2 bytes of ASCII digits end at 99"},
      {{"--unit-serial", "0x7E0100", "--unit-serial-size", "1", "--unit-serial-format", "bcd"},
       "100",
       "no numbers left"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.options) + " " + (row.serial ? row.serial : "(none)"));
    // The file of the row before has to go, or the row with no serial file would find one and be
    // accepted or fail for another reason.
    std::filesystem::remove(SerialPath());
    if (row.serial != nullptr) WriteSerial(row.serial);
    std::vector<std::string> args{"write", file, "--unit-serial-file", SerialPath()};
    args.insert(args.end(), row.options.begin(), row.options.end());
    ProcessResult r = Run(args);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_THAT(r.err, HasSubstr(row.reason));
    // The counter file is read once the dongles are chosen (its numbers are counted per
    // unit), so the buses may have been walked: but nothing was sent.
    EXPECT_LE(Counter("transfers"), 0);
    EXPECT_LE(Counter("usb_claim_interface"), 0);
    // A refused run must not use up or rewrite a number, and that includes a damaged file: "five"
    // has to stay as it was for the operator to look at.
    if (row.serial != nullptr) {
      EXPECT_EQ(row.serial, Serial());
    }
  }
  // Neither file may be the data file, nor the log.
  WriteSerial("5");
  struct Clash {
    std::vector<std::string> options;
    const char* reason;
  } clashes[] = {
      {{"--log", file}, "--log names the data file"},
      {{"--unit-serial", "0x7E0100", "--unit-serial-file", file}, "--unit-serial-file names the data file"},
      {{"--unit-serial", "0x7E0100", "--unit-serial-file", SerialPath(), "--log", SerialPath()},
       "--unit-serial-file and --log name the same file"},
  };
  for (const Clash& clash : clashes) {
    const std::vector<std::string>& options = clash.options;
    SCOPED_TRACE(testing::PrintToString(options));
    // The bytes are read before each run because the data file itself is named as the log or the
    // counter. Opening it for writing before the names are compared would damage it, and the
    // comparison after the run would show that.
    const Bytes before = testsupport::ReadBytes(file);
    std::vector<std::string> args{"write", file};
    args.insert(args.end(), options.begin(), options.end());
    ProcessResult r = Run(args);
    EXPECT_EQ(1, r.status);
    EXPECT_THAT(r.err, HasSubstr(clash.reason));
    EXPECT_EQ(before, testsupport::ReadBytes(file));
    EXPECT_EQ("5", Serial());
  }
  // Each option needs the other.
  EXPECT_EQ(1, Run({"write", file, "--unit-serial", "0x7E0100"}).status);
  EXPECT_EQ(1, Run({"write", file, "--unit-serial-file", SerialPath()}).status);
  EXPECT_LE(Counter("transfers"), 0);
}

// A board per Enter; q or the end of input stops; every round in the log; the tally.
TEST_F(UnitRecordTest, RepeatProgramsABoardPerEnterAndTalliesTheUnits) {
  const std::string file = DataFile(SmallImage());
  // Each Enter is one round. In the third row Q in upper case stops too, and the Enter after it
  // must start nothing. The empty input ends before the first board, which still gives a tally and
  // exit status 0.
  struct Row {
    const char* input;
    unsigned rounds;
    const char* tally;
  } rows[] = {
      {"\n\n\nq\n", 3, "3 units: 3 passed, 0 failed"},
      {"\n", 1, "1 unit: 1 passed, 0 failed"},  // the end of input stops as q does
      {"\nQ\n\n", 1, "1 unit: 1 passed, 0 failed"},
      {"", 0, "0 units: 0 passed, 0 failed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(std::string(row.input)));
    std::filesystem::remove(LogPath());
    // The simulator's folder is removed so that the counters of one row do not count into the
    // next: the blocks programmed are compared with exactly five a round.
    std::filesystem::remove_all(SimOut());
    input = row.input;
    ProcessResult r = Run({"write", file, "--repeat", "--log", LogPath(), "--no-verify"});
    EXPECT_EQ(0, r.status) << r.err;
    // Without the verify a round prints one line, so the lines of the standard output count the
    // rounds. The prompts and the tally go to standard error and do not disturb that.
    EXPECT_EQ(row.rounds, Lines(r.out).size()) << r.out;
    EXPECT_EQ(row.rounds, LogLines().size());
    // With no round the counter may be -1, as it is when no dongle was touched; the maximum turns
    // that into the 0 expected for zero rounds.
    EXPECT_EQ(5 * static_cast<long long>(row.rounds), std::max(0LL, Counter("programmed_blocks")));
    std::size_t prompts = 0;
    for (const std::string& line : Lines(r.err)) prompts += line == "Next board: press Enter, or q to stop";
    // One prompt more than rounds: the last one is answered by q or by the end of the input.
    EXPECT_EQ(row.rounds + 1, prompts) << r.err;
    EXPECT_EQ(row.tally, Lines(r.err).back());
  }
}

// The first round's unit fails: the tally and the exit status say so, and its serial
// number goes to the next board.
TEST_F(UnitRecordTest, RepeatGivesAFailedUnitsNumberToTheNextBoard) {
  const std::string file = DataFile(SmallImage());
  WriteSerial("500");
  input = "\n\n\nq\n";
  ProcessResult r = Run({"write", file, "--repeat", "--json", "--log", LogPath(), "--unit-serial", "0x7E0040",
                         "--unit-serial-file", SerialPath()},
                        {{"CORVANTA_SIM_FAULTS", "program#4=0"}});
  // The fourth command is sent in round one, and the simulator goes on counting through the
  // rounds, so only the first unit fails. Its status 7 must be the exit status of the whole loop,
  // although the two later boards passed.
  EXPECT_EQ(7, r.status) << r.err;
  EXPECT_EQ("3 units: 2 passed, 1 failed", Lines(r.err).back());
  const std::vector<Json> logged = LogLines();
  ASSERT_EQ(3u, logged.size());
  EXPECT_EQ(JsonLines(r.out), logged);
  std::vector<int> statuses;
  std::vector<std::uint32_t> numbers;
  for (const Json& unit : logged) {
    statuses.push_back(unit["status"]);
    numbers.push_back(unit["unit_serial"]);
  }
  EXPECT_THAT(statuses, testing::ElementsAre(7, 0, 0));
  // The failed unit gives 500 back, the second board takes it and passes, the third gets 501. The
  // file ends at 502, one past the highest number used, and the simulated target holds 501 from
  // the last round.
  EXPECT_THAT(numbers, testing::ElementsAre(500u, 500u, 501u));
  EXPECT_EQ("502", Serial());
  EXPECT_EQ(BigEndian(501), TargetBytes(0x7E0040));
}

// Each form of the number lands in erased bytes as it says; where the image holds data only
// with --unit-serial-overwrite.
TEST_F(UnitRecordTest, TheUnitSerialTakesItsSizeAndFormat) {
  const std::string file = DataFile(SmallImage());
  // 4660 is 0x1234, so the byte order and the zeros in front can be read off directly. ASCII and
  // BCD are filled with zeros from the left as well, BCD with two digits a byte. The last row uses
  // 255, the highest number one byte holds: it is still given out, and the file then says 256,
  // which the next run would refuse.
  struct Row {
    std::vector<std::string> options;
    const char* serial;
    std::uint32_t address;
    Bytes bytes;
  } rows[] = {
      {{"--unit-serial-size", "2", "--unit-serial-format", "le"}, "4660", 0x7E0100, {0x34, 0x12}},
      {{"--unit-serial-size", "8"}, "4660", 0x7E0100, {0, 0, 0, 0, 0, 0, 0x12, 0x34}},
      {{"--unit-serial-size", "6", "--unit-serial-format", "ascii"},
       "4711",
       0x7E0100,
       {'0', '0', '4', '7', '1', '1'}},
      {{"--unit-serial-size", "3", "--unit-serial-format", "bcd"}, "123456", 0x100000, {0x12, 0x34, 0x56}},
      {{"--unit-serial-size", "1", "--unit-serial-overwrite"}, "255", 0x7E0000, {0xFF}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.options));
    WriteSerial(row.serial);
    std::vector<std::string> args{
        "write",      file,    "--unit-serial", Format("0x%06X", row.address), "--unit-serial-file",
        SerialPath(), "--json"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    ProcessResult r = Run(args);
    ASSERT_EQ(0, r.status) << r.err;
    const Bytes memory = row.address >= 0x7E0000u ? PFlash() : DFlash();
    const std::uint32_t offset = row.address - (row.address >= 0x7E0000u ? 0x7E0000u : 0x100000u);
    ASSERT_GE(memory.size(), offset + row.bytes.size());
    EXPECT_EQ(row.bytes, Slice(memory, offset, static_cast<std::uint32_t>(row.bytes.size())));
    EXPECT_EQ(std::to_string(std::stoull(row.serial) + 1), Serial());
    const std::vector<Json> printed = JsonLines(r.out);
    ASSERT_EQ(1u, printed.size());
    // The record holds the number itself, whatever form it has on the board, so a log can be
    // searched without knowing the size and format that were used.
    EXPECT_EQ(std::stoull(row.serial), printed[0]["unit_serial"].get<std::uint64_t>());
  }
}

// Four boards, five rounds, units failing at random: the numbers of the boards that passed
// run from the first with no gap and none twice, and every failed unit's number went to a
// later board.
TEST_F(UnitRecordTest, RoundsWithFailuresLeaveNoGapAndNoDuplicateAmongThePassedUnits) {
  constexpr int DONGLES = 4, ROUNDS = 5;
  constexpr int BLOCKS = 6;  // SmallImage's five and the serial's own
  const std::string file = DataFile(SmallImage());
  WriteSerial("7000");
  // The seed is fixed and the sequence of mt19937 is laid down by the C++ standard, so the same
  // units fail on every platform and a failure of the test can be repeated.
  std::mt19937 random(20261218);
  // The n-th program command of a dongle counts from its first round: a unit that fails at
  // its third block sent three.
  int programs[DONGLES + 1] = {};
  // Dongles are numbered from 1 in the fault text, so the arrays have one element more and index 0
  // stays unused.
  std::string faults = "dongles=4";
  std::vector<std::vector<bool>> failing(ROUNDS, std::vector<bool>(DONGLES + 1, false));
  int failures = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    for (int k = 1; k <= DONGLES; ++k) {
      // The last round runs clean, so that every returned number is given again.
      const bool fail = round < ROUNDS - 1 && random() % 3 == 0;
      failing[round][k] = fail;
      if (fail) {
        // An example: a dongle that passes round one has sent 6 commands. If it is to fail in
        // round two, the entry is program#9=0, and its count goes on from 9, not from 12, because
        // nothing is sent after the failed command. A wrong count would put all its later failures
        // at other blocks or rounds.
        faults += Format(",@%d:program#%d=0", k, programs[k] + 3);
        programs[k] += 3;
        ++failures;
      } else {
        programs[k] += BLOCKS;
      }
    }
  }
  ASSERT_GT(failures, 1) << "the seed gives no failures";
  input = "\n\n\n\n\nq\n";
  ProcessResult r = Run({"write", file, "--all", "--repeat", "--log", LogPath(), "--unit-serial", "0x7E0200",
                         "--unit-serial-file", SerialPath()},
                        {{"CORVANTA_SIM_FAULTS", faults}});
  EXPECT_EQ(7, r.status) << r.err;
  const std::vector<Json> logged = LogLines();
  ASSERT_EQ(static_cast<std::size_t>(DONGLES * ROUNDS), logged.size()) << r.err;
  std::vector<std::uint64_t> passed, failed;
  // Every unit lands in one of the two lists by its status. A number may stand in both, failed on
  // one board and passed on a later one, but only once among the passed.
  for (const Json& unit : logged)
    (unit["status"] == 0 ? passed : failed).push_back(unit["unit_serial"].get<std::uint64_t>());
  EXPECT_EQ(static_cast<std::size_t>(failures), failed.size()) << faults;
  std::sort(passed.begin(), passed.end());
  std::vector<std::uint64_t> expected(passed.size());
  // Sorted, the passed numbers must equal 7000, 7001 and so on for as many as passed. One
  // comparison thus finds a gap, a number used twice and a wrong start. With 15 passed boards they
  // are 7000 to 7014 and the file says 7015.
  std::iota(expected.begin(), expected.end(), 7000u);
  EXPECT_EQ(expected, passed) << "a gap or a number twice";
  for (std::uint64_t number : failed)
    EXPECT_TRUE(std::binary_search(passed.begin(), passed.end(), number)) << number << " never used again";
  EXPECT_EQ(std::to_string(7000 + passed.size()), Serial());
}

#ifndef _WIN32
// A station killed with SIGKILL while its units program: their numbers stay reserved in the
// file, and the next station to start returns them and gives them out first.
TEST_F(UnitRecordTest, AKilledStationLosesNoNumber) {
  Bytes img = SmallImage();
  // Three hundred more flash blocks make the run long: with the serial's own block each board
  // needs 306 commands, 1224 for the four. The kill comes after about 40 and so falls well inside
  // the programming.
  for (std::uint32_t i = 0; i < 300; ++i) FillBlock(img, image::FLASH_IMAGE_OFFSET, 200 + i);
  const std::string file = DataFile(img);
  WriteSerial("300");
  std::filesystem::create_directories(SimOut());
  pid_t pid = 0;
  {
    // The program is started directly, since Run would wait for its end. posix_spawn hands the
    // child the environment as it is at the call, so the variables have to be set around it; the
    // block ends the setting before the next station runs with faults of its own.
    ScopedEnvironment env(
        {{"CORVANTA_SIM_OUT", SimOut()}, {"CORVANTA_SIM_FAULTS", "dongles=4,latency=1000"}});
    const std::string program = testsupport::BinPath(CLI_NAME);
    const std::string simLibrary = testsupport::SimLibraryPath();
    const std::string serialPath = SerialPath();
    // The array holds bare pointers, so the strings behind them are named variables that live
    // until the spawn has returned. The null pointer marks the end of the arguments.
    std::vector<const char*> argv{program.c_str(),
                                  "write",
                                  file.c_str(),
                                  "--all",
                                  "--unit-serial",
                                  "0x7E0200",
                                  "--unit-serial-file",
                                  serialPath.c_str(),
                                  "--usb-library",
                                  simLibrary.c_str(),
                                  nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string outPath = dir.File("killed-out.txt"), errPath = dir.File("killed-err.txt");
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(0, posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char* const*>(argv.data()),
                             environ));
    posix_spawn_file_actions_destroy(&actions);
  }
  // Every unit programming before the kill.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const auto programming = [this] {
    const std::string trace = Trace();
    std::size_t count = 0;
    for (std::size_t at = trace.find("CMD_PROGRAM"); at != std::string::npos;
         at = trace.find("CMD_PROGRAM", at + 1))
      ++count;
    return count >= 40;
  };
  // The deadline keeps the test from hanging if the station never gets to programming. The kill
  // follows in either case, and the checks of the serial file then tell whether the station had
  // its numbers.
  while (!programming() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ::kill(pid, SIGKILL);
  int wstatus = 0;
  // Until it is waited for, a killed process stays a zombie under its pid, and the reservations in
  // the file carry that pid. It is collected here before the next station starts, and the status
  // proves that the signal ended it, not a normal exit.
  ASSERT_EQ(pid, ::waitpid(pid, &wstatus, 0));
  ASSERT_TRUE(WIFSIGNALED(wstatus));
  const Json left = Json::parse(Serial(), nullptr, false);
  ASSERT_TRUE(left.is_object()) << Serial();
  // While numbers are reserved the file is a JSON object. The next number is already past the four
  // handed out, 300 to 303, so a station starting beside this one could not get the same ones.
  EXPECT_EQ(304, left["next"]);
  ASSERT_EQ(4u, left["reserved"].size()) << left;
  for (const Json& reservation : left["reserved"]) EXPECT_EQ(static_cast<int>(pid), reservation["pid"]);

  std::filesystem::remove_all(SimOut());
  ProcessResult next = Run({"write", file, "--all", "--log", LogPath(), "--unit-serial", "0x7E0200",
                            "--unit-serial-file", SerialPath()},
                           {{"CORVANTA_SIM_FAULTS", "dongles=4"}});
  ASSERT_EQ(0, next.status) << next.err;
  EXPECT_THAT(next.err, HasSubstr("4 unit serial numbers reserved by a station that stopped went back"));
  std::set<std::uint64_t> numbers;
  for (const Json& unit : LogLines()) numbers.insert(unit["unit_serial"].get<std::uint64_t>());
  EXPECT_EQ((std::set<std::uint64_t>{300, 301, 302, 303}), numbers);
  // With nothing reserved or returned any more the file is a plain number again. It is still 304:
  // the second station used the four numbers it took back and no new one.
  EXPECT_EQ("304", Serial());
}
#endif

// Another program holds the data file open, shared with nobody, for longer than a command
// waits: each command that loads it says so, and no dongle is touched.
TEST_F(UnitRecordTest, ADataFileHeldByAnotherProgramIsWaitedForAndThenNamedSo) {
  const std::string file = DataFile(SmallImage());
  for (const char* command : {"write", "verify", "info"}) {
    SCOPED_TRACE(command);
    const platform::FileHandle held = platform::OpenFileForRead(file.c_str());
    ASSERT_NE(platform::INVALID_FILE, held);
    ProcessResult r = Run({command, file}, {}, std::string(command) != "info");
    // The handle is closed before the results are checked and before the next command has its
    // turn, so each of the three commands meets one holder, opened for it alone.
    platform::CloseFile(held);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("Open Data file: ERROR\n", r.out);
    EXPECT_THAT(r.err, HasSubstr("another program held it open"));
    // A file that is held open must not be reported as one with bad contents, or the operator
    // would look for the fault in the data file.
    EXPECT_THAT(r.err, testing::Not(HasSubstr("Decode")));
    EXPECT_EQ(-1, Counter("transfers"));
  }
}

// Stations of a line loading one data file at the same moment: every load succeeds.
TEST_F(UnitRecordTest, StationsLoadingOneDataFileTogetherAllSucceed) {
  const std::string file = DataFile(SmallImage());
  constexpr int STATIONS = 4, ROUNDS = 8;
  // The threads only count and keep the text of the first failure; the check is made once, after
  // they have ended. The lock guards the string, and the increment under it makes sure that only
  // the first failing station writes it.
  std::atomic<int> failures{0};
  std::string firstFailure;
  std::mutex failureText;
  for (int round = 0; round < ROUNDS; ++round) {
    std::vector<std::thread> stations;
    for (int s = 0; s < STATIONS; ++s)
      stations.emplace_back([&, s] {
        // Each station has output files of its own within a round. The next round may use the same
        // names because all threads are joined before it starts.
        const std::string tag = std::to_string(s);
        ProcessResult r = testsupport::RunProcess(testsupport::BinPath(CLI_NAME), {"info", file},
                                                  dir.File("out" + tag), dir.File("err" + tag));
        if (r.status != 0) {
          std::lock_guard<std::mutex> hold(failureText);
          if (failures++ == 0) firstFailure = r.out + r.err;
        }
      });
    for (std::thread& station : stations) station.join();
  }
  EXPECT_EQ(0, failures.load()) << firstFailure;
}

// Stations appending to one log at the same moment: every line whole, none lost.
TEST_F(UnitRecordTest, StationsSharingOneLogNeverInterleaveWithinALine) {
  const std::string file = DataFile(SmallImage());
  constexpr int STATIONS = 4, UNITS = 5;
  std::vector<std::thread> stations;
  std::atomic<int> failures{0};
  for (int s = 0; s < STATIONS; ++s)
    stations.emplace_back([&, s] {
      const std::string tag = std::to_string(s);
      for (int unit = 0; unit < UNITS; ++unit) {
        // No simulator folder: the stations' simulators write no files of their own.
        ProcessResult r = testsupport::RunProcess(testsupport::BinPath(CLI_NAME),
                                                  {"write", file, "--no-verify", "--log", LogPath(),
                                                   "--usb-library", testsupport::SimLibraryPath()},
                                                  dir.File("out" + tag), dir.File("err" + tag));
        if (r.status != 0) ++failures;
      }
    });
  for (std::thread& station : stations) station.join();
  EXPECT_EQ(0, failures.load());
  const std::vector<Json> logged = LogLines();
  // Four stations with five units each must leave 20 lines. A lost line shows in this count, and
  // two lines mixed together already fail to parse in JsonLines.
  EXPECT_EQ(static_cast<std::size_t>(STATIONS * UNITS), logged.size());
  for (const Json& unit : logged) EXPECT_EQ(0, unit["status"]) << unit;
}

// Four dongles at once: four consecutive numbers in the order given, each in its own
// target at ADDR and in its unit's log line with the dongle's place and serial; the unit
// that fails keeps its number for the first board of the next round.
TEST_F(UnitRecordTest, SeveralUnitsGetConsecutiveNumbersAndAFailedOnesGoesToTheNextBoard) {
  const std::string file = DataFile(SmallImage());
  // The first dongle's flash is in pflash.bin, the others' in pflash-2.bin and so on. Only flash
  // addresses are meant here; a missing or short file gives an empty result, which then fails the
  // comparison.
  const auto targetBytesOf = [this](int k, std::uint32_t address) {
    const Bytes memory = testsupport::ReadBytes(
        dir.File(k == 1 ? "sim/pflash.bin" : "sim/pflash-" + std::to_string(k) + ".bin"));
    const std::uint32_t offset = address - 0x7E0000u;
    return memory.size() < offset + 4 ? Bytes{} : Slice(memory, offset, 4);
  };
  WriteSerial("900");
  ProcessResult r = Run({"write", file, "--all", "--log", LogPath(), "--unit-serial", "0x7E0200",
                         "--unit-serial-file", SerialPath()},
                        {{"CORVANTA_SIM_FAULTS", "dongles=4"}});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ("904", Serial());
  std::vector<Json> logged = LogLines();
  ASSERT_EQ(4u, logged.size());
  std::map<std::string, std::uint32_t> numberOf;
  std::set<std::string> paths;
  for (const Json& unit : logged) {
    ASSERT_TRUE(unit["device"]["serial"].is_string()) << unit;
    ASSERT_TRUE(unit["device"]["path"].is_string()) << unit;
    paths.insert(unit["device"]["path"].get<std::string>());
    // The numbers are looked up by the dongle's serial, because units that run at once may reach
    // the log in any order.
    numberOf[unit["device"]["serial"].get<std::string>()] = unit["unit_serial"].get<std::uint32_t>();
    EXPECT_EQ(0, unit["status"]);
  }
  EXPECT_EQ(4u, paths.size());
  ASSERT_EQ(4u, numberOf.size());
  for (int k = 1; k <= 4; ++k) {
    const std::string serial = "SIM-000" + std::to_string(k);
    EXPECT_EQ(900u + k - 1, numberOf[serial]) << serial;  // --all: in bus order
    EXPECT_EQ(BigEndian(900 + k - 1), targetBytesOf(k, 0x7E0200)) << serial;
  }

  // Two rounds; dongle 2's third block fails in the first only.
  std::filesystem::remove(LogPath());
  // The memories of the first part go too. Otherwise a board that was not programmed in the second
  // part could still show its old number.
  std::filesystem::remove_all(SimOut());
  input = "\n\nq\n";
  r = Run({"write", file, "--all", "--repeat", "--log", LogPath(), "--unit-serial", "0x7E0200",
           "--unit-serial-file", SerialPath()},
          {{"CORVANTA_SIM_FAULTS", "dongles=4,@2:program#3=0"}});
  EXPECT_EQ(7, r.status) << r.err;
  EXPECT_EQ("8 units: 7 passed, 1 failed", Lines(r.err).back());
  logged = LogLines();
  ASSERT_EQ(8u, logged.size());
  // Within one dongle the order of the lines is the order of the rounds, since a round ends before
  // the next prompt. The lists can therefore be compared element by element, though the order
  // among dongles is left open.
  std::map<std::string, std::vector<std::uint32_t>> numbers;
  std::map<std::string, std::vector<int>> statuses;
  for (const Json& unit : logged) {
    numbers[unit["device"]["serial"].get<std::string>()].push_back(unit["unit_serial"].get<std::uint32_t>());
    statuses[unit["device"]["serial"].get<std::string>()].push_back(unit["status"].get<int>());
  }
  EXPECT_THAT(statuses["SIM-0002"], testing::ElementsAre(7, 0));
  // Round one: 904..907, 905 failed; round two: 905 first, then 908..910.
  EXPECT_THAT(numbers["SIM-0001"], testing::ElementsAre(904u, 905u));
  EXPECT_THAT(numbers["SIM-0002"], testing::ElementsAre(905u, 908u));
  EXPECT_THAT(numbers["SIM-0003"], testing::ElementsAre(906u, 909u));
  EXPECT_THAT(numbers["SIM-0004"], testing::ElementsAre(907u, 910u));
  EXPECT_EQ("911", Serial());
  // 905 was first meant for dongle 2, whose third command failed, and ends up on dongle 1 in round
  // two. The memories show that the number moved on the boards as well, not just in the log.
  EXPECT_EQ(BigEndian(905), targetBytesOf(1, 0x7E0200));
  EXPECT_EQ(BigEndian(908), targetBytesOf(2, 0x7E0200));
}

}  // namespace
}  // namespace e2e
