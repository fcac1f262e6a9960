// `corvanta write` and `corvanta verify`, the real executable against the simulated
// dongle: what reaches the target, the one line on standard output, the exit status, and
// what the dongle saw after a failure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "e2e/FailureRows.h"

namespace e2e {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// Elapsed seconds vary from run to run, so only the shape of the line is fixed. The tests use
// regex_match, which must consume the whole string, so extra text before or after the number
// fails.
const std::regex TIME_LINE("Time: [0-9]+ s");

// Adds nothing to CorvantaRun except the suite name. googletest builds a new fixture object for
// each test, so tests share no member state, but several runs inside one test do share the
// fixture's folder.
class WriteTest : public CorvantaRun {};

TEST_F(WriteTest, FullImageReachesBothMemories) {
  Bytes img = FullImage();
  ProcessResult r = Run({"write", DataFile(img)});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  const std::vector<std::string> out = Lines(r.out);
  ASSERT_EQ(2u, out.size()) << r.out;
  EXPECT_TRUE(std::regex_match(out[0], TIME_LINE)) << out[0];
  EXPECT_EQ("Verify: OK", out[1]);
  EXPECT_EQ(Slice(img, image::FLASH_IMAGE_OFFSET, image::FLASH_IMAGE_SIZE), PFlash());
  EXPECT_EQ(Slice(img, image::EEPROM_IMAGE_OFFSET, image::EEPROM_PROGRAM_SIZE), DFlash());
  // With 2048 flash and 128 EEPROM blocks the count must be 2176. Together with the memory
  // comparisons above, this shows that no block was programmed twice or left out.
  EXPECT_EQ(image::FLASH_BLOCK_COUNT + image::EEPROM_BLOCK_COUNT,
            static_cast<std::uint32_t>(Counter("programmed_blocks")));
  EXPECT_EQ(0, Counter("violations")) << Trace();
  EXPECT_EQ(0, Counter("errors")) << Trace();
  // Progress on a stderr that is no terminal: plain lines only.
  EXPECT_EQ(std::string::npos, r.err.find_first_of("\r\x1b")) << r.err;
  EXPECT_THAT(r.err, HasSubstr("EEPROM: 128 of 128 blocks written"));
  EXPECT_THAT(r.err, HasSubstr("FLASH: 2048 of 2048 blocks written"));
  EXPECT_THAT(r.err, HasSubstr("FLASH: 2048 of 2048 blocks checked"));
  // The run closes its session, and the read-back opens one of its own.
  const std::vector<std::string> afterRun = EventsAfterLast(Events(Trace()), "CMD_PROGRAM");
  // Stops the test before begin() + 8 can run past the end of a shorter trace.
  ASSERT_LE(8u, afterRun.size());
  EXPECT_THAT(std::vector<std::string>(afterRun.begin(), afterRun.begin() + 8),
              ElementsAre("CMD_END", "usb_release_interface", "usb_close", "usb_open", "usb_claim_interface",
                          "CMD_IDENTIFY", "CMD_SYNC", "CMD_READ"));
  // The last data read belongs to the read-back, so this checks the close of the second session;
  // the block above checked the close of the first.
  EXPECT_THAT(EventsAfterLast(Events(Trace()), "CMD_DATA_IN"),
              ElementsAre("CMD_END", "usb_release_interface", "usb_close"));
}

// A blank image still causes an erase, but no CMD_PROGRAM follows it. With --no-verify there is no
// second session either, so the whole trace can be compared event by event instead of from its
// last command on.
TEST_F(WriteTest, BlankImageErasesAndWritesNothing) {
  ProcessResult r = Run({"write", DataFile(BlankImage()), "--no-verify", "--allow-blank"});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ("Time: 0 s\n", r.out);
  EXPECT_EQ(0, Counter("programmed_blocks"));
  EXPECT_THAT(Events(Trace()),
              ElementsAre("usb_open", "usb_claim_interface", "CMD_IDENTIFY", "CMD_SYNC", "CMD_INIT_FLASH",
                          "CMD_ERASE", "CMD_END", "usb_release_interface", "usb_close"));
  EXPECT_EQ(Bytes(image::FLASH_IMAGE_SIZE, 0xFF), PFlash());
  EXPECT_EQ(Bytes(image::EEPROM_PROGRAM_SIZE, 0xFF), DFlash());
  // The process's one dongle object starts zero-filled: its first packet is 64 zero bytes.
  std::string zeros;
  // Builds the 64 bytes as the trace prints them: "00" once, then " 00" 63 times, with no space at
  // either end, because EndsWith below compares the text exactly.
  for (int i = 0; i < 64; ++i) zeros += i == 0 ? "00" : " 00";
  std::string first;
  // The empty check keeps the first matching line and ignores later ones. If the trace has no bulk
  // write, first stays empty and the EndsWith check fails.
  for (const std::string& line : Lines(Trace()))
    if (first.empty() && line.rfind("usb_bulk_write", 0) == 0) first = line;
  EXPECT_THAT(first, testing::EndsWith("xfer=1 -> 64 | " + zeros));
}

TEST_F(WriteTest, SkipMatchingLeavesATargetThatHoldsTheImageAlone) {
  const Bytes img = FullImage();
  const std::string file = DataFile(img);
  testsupport::WriteBytes(dir.File("pflash-in.bin"),
                          Slice(img, image::FLASH_IMAGE_OFFSET, image::FLASH_IMAGE_SIZE));
  testsupport::WriteBytes(dir.File("dflash-in.bin"),
                          Slice(img, image::EEPROM_IMAGE_OFFSET, image::EEPROM_PROGRAM_SIZE));
  // Preloads the simulated target with the very bytes of the image, split into its two memories,
  // so that the comparison before writing finds no difference.
  const Environment holding = {{"CORVANTA_SIM_PFLASH", dir.File("pflash-in.bin")},
                               {"CORVANTA_SIM_DFLASH", dir.File("dflash-in.bin")}};
  ProcessResult r = Run({"write", file, "--skip-matching", "--log", dir.File("units.jsonl")}, holding);
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ("Already programmed\n", r.out);
  const std::vector<std::string> events = Events(Trace());
  for (const char* command : {"CMD_INIT_FLASH", "CMD_ERASE", "CMD_PROGRAM"})
    EXPECT_EQ(std::count(events.begin(), events.end(), command), 0) << command << "\n" << Trace();
  // 2048 + 128 = 2176 reads: the decision to skip rests on one read of each block in both
  // memories, not on a sample.
  EXPECT_EQ(std::count(events.begin(), events.end(), "CMD_READ"),
            static_cast<long>(image::FLASH_BLOCK_COUNT + image::EEPROM_BLOCK_COUNT));
  EXPECT_THAT(EventsAfterLast(events, "CMD_DATA_IN"),
              ElementsAre("CMD_END", "usb_release_interface", "usb_close"));
  EXPECT_THAT(ReadText(dir.File("units.jsonl")), HasSubstr("\"result\":\"Already programmed\""));
  EXPECT_EQ(Slice(img, image::FLASH_IMAGE_OFFSET, image::FLASH_IMAGE_SIZE), PFlash());
}

// Each case starts from a target that equals the image except for one byte, and expects a complete
// erase, write and read-back. The three bytes cover written flash, written EEPROM and a flash
// block that the image leaves blank.
TEST_F(WriteTest, SkipMatchingWritesATargetThatDiffersInOneByte) {
  struct Case {
    const char* name;
    std::uint32_t offset;  // into the image: a programmed byte changed, or a blank block not blank
    bool blankBlock;
  };
  Bytes img = BlankImage();
  // Fills flash blocks 0, 5, 10 and so on up to 315. With the four EEPROM blocks below that makes
  // 64 + 4 = 68 blocks to program, the count checked after each run.
  for (std::uint32_t i = 0; i < 64; ++i) FillBlock(img, image::FLASH_IMAGE_OFFSET, i * 5, 3);
  for (std::uint32_t i = 0; i < 4; ++i) FillBlock(img, image::EEPROM_IMAGE_OFFSET, i, 3);
  // The first offset is 5 * 64 * 20 + 17 = 6417, byte 17 of flash block 100, which the loop filled
  // at i = 20. The second is 64 * 3 + 63 = 255, the last byte of EEPROM block 3, the last one
  // filled. The third is the last byte of flash, in blank block 2047. Changing the fill pattern
  // above can turn a programmed case into a blank one.
  const Case cases[] = {
      {"programmed flash byte", image::FLASH_IMAGE_OFFSET + 5 * 64 * 20 + 17, false},
      {"programmed EEPROM byte", image::EEPROM_IMAGE_OFFSET + 64 * 3 + 63, false},
      {"blank flash block", image::FLASH_IMAGE_OFFSET + image::FLASH_IMAGE_SIZE - 1, true},
  };
  const std::string file = DataFile(img);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes target = img;
    // Flipping one bit makes the byte differ whatever its value was. In the blank block 0xFF
    // becomes 0x00.
    target[c.offset] = static_cast<std::uint8_t>(c.blankBlock ? 0x00 : target[c.offset] ^ 0x01);
    testsupport::WriteBytes(dir.File("pflash-in.bin"),
                            Slice(target, image::FLASH_IMAGE_OFFSET, image::FLASH_IMAGE_SIZE));
    testsupport::WriteBytes(dir.File("dflash-in.bin"),
                            Slice(target, image::EEPROM_IMAGE_OFFSET, image::EEPROM_PROGRAM_SIZE));
    // Removes the simulator's output from the case before, so that an old trace or counter cannot
    // pass for the result of this run.
    std::filesystem::remove_all(SimOut());
    ProcessResult r =
        Run({"write", file, "--skip-matching"}, {{"CORVANTA_SIM_PFLASH", dir.File("pflash-in.bin")},
                                                 {"CORVANTA_SIM_DFLASH", dir.File("dflash-in.bin")}});
    ASSERT_EQ(0, r.status) << r.out << r.err;
    const std::vector<std::string> out = Lines(r.out);
    ASSERT_EQ(2u, out.size()) << r.out;
    EXPECT_TRUE(std::regex_match(out[0], TIME_LINE)) << out[0];
    EXPECT_EQ("Verify: OK", out[1]);
    const std::vector<std::string> events = Events(Trace());
    EXPECT_EQ(std::count(events.begin(), events.end(), "CMD_ERASE"), 1);
    EXPECT_EQ(Counter("programmed_blocks"), 68);  // all of it, not only the block that differed
    // Compared with img, not with target: the changed byte must be back to the image's value. In
    // the blank case nothing programs that block, so the erase has to bring 0x00 back to 0xFF.
    EXPECT_EQ(Slice(img, image::FLASH_IMAGE_OFFSET, image::FLASH_IMAGE_SIZE), PFlash());
    EXPECT_EQ(Slice(img, image::EEPROM_IMAGE_OFFSET, image::EEPROM_PROGRAM_SIZE), DFlash());
  }
  // A target that cannot be read is not written either: the read's failure is the unit's.
  std::filesystem::remove_all(SimOut());
  // The first read is refused. EEPROM is read before flash, so the failure is reported at the
  // first EEPROM address, 0x100000.
  ProcessResult failed = Run({"write", file, "--skip-matching"}, {{"CORVANTA_SIM_FAULTS", "read#1=0"}});
  EXPECT_EQ(5, failed.status) << failed.out << failed.err;
  EXPECT_EQ("Verify ERROR: EEPROM 0x100000 cannot be read\n", failed.out);
  const std::vector<std::string> events = Events(Trace());
  EXPECT_EQ(std::count(events.begin(), events.end(), "CMD_ERASE"), 0) << Trace();
}

TEST_F(WriteTest, BlankEepromGoesStraightToFlash) {
  Bytes img = BlankImage();
  // The first block, one in the middle and the last one, with gaps between them: the blocks
  // written must be picked by content, not as one run from the start.
  for (std::uint32_t i : {0u, 5u, 2047u}) FillBlock(img, image::FLASH_IMAGE_OFFSET, i);
  // Beyond the programmed part of the EEPROM image: decoded, never written.
  FillBlock(img, image::EEPROM_IMAGE_OFFSET, image::EEPROM_BLOCK_COUNT);
  ProcessResult r = Run({"write", DataFile(img)});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_TRUE(std::regex_match(Lines(r.out).at(0), TIME_LINE));
  EXPECT_EQ(3, Counter("programmed_blocks"));
  // Takes the flash part from offset 0 of the image. The gaps between the three blocks are
  // compared too, and must read as blank.
  EXPECT_EQ(Slice(img, 0, image::FLASH_IMAGE_SIZE), PFlash());
  EXPECT_THAT(r.err, HasSubstr("EEPROM: 0 blocks"));
  EXPECT_THAT(r.err, HasSubstr("FLASH: 3 of 3 blocks written"));
  // The block filled above has index 128, so it starts at 128 * 64 = 0x2000, just past the 8192
  // bytes that are programmed. Had it been written at a wrapped address, some byte here would not
  // be 0xFF.
  EXPECT_EQ(Bytes(image::EEPROM_PROGRAM_SIZE, 0xFF), DFlash());
}

// Joins the process-running fixture with a googletest parameter, so that one test body runs once
// per row of FAILURES and can hand itself to CheckFailureRow.
class FailureTest : public CorvantaRun, public testing::WithParamInterface<FailureRow> {};

TEST_P(FailureTest, OneTextItsStatusAndTheClosingCommands) {
  CheckFailureRow(*this, GetParam());
}

// Test names come from the row's name field. googletest accepts only letters, digits and
// underscores there, and requires the names to be unique within the suite, so a new row must keep
// to that.
INSTANTIATE_TEST_SUITE_P(EveryRow, FailureTest, testing::ValuesIn(FAILURES),
                         [](const testing::TestParamInfo<FailureRow>& info) { return info.param.name; });

// verify explains a data file that does not load exactly as write does.
class VerifyLoadFailureTest : public FailureTest {};

TEST_P(VerifyLoadFailureTest, OneTextItsStatusAndTheReason) {
  CheckFailureRow(*this, GetParam(), "verify");
}

// Picks the rows whose data file is not the good one, since those fail at loading, a step that
// write and verify share. Returning a temporary is fine for the caller: ValuesIn copies the
// elements.
std::vector<FailureRow> DataFileRows() {
  std::vector<FailureRow> rows;
  for (const FailureRow& row : FAILURES)
    if (row.file != FailureRow::GOOD) rows.push_back(row);
  return rows;
}

INSTANTIATE_TEST_SUITE_P(DataFileRows, VerifyLoadFailureTest, testing::ValuesIn(DataFileRows()), RowName);

// Programming goes through EEPROM blocks 1 and 3, then flash blocks 0, 2 and 16. The fifth program
// command is therefore flash block 16, and the four blocks before it must keep their contents.
TEST_F(WriteTest, BlocksWrittenBeforeAFlashFailureStay) {
  Bytes img = BlankImage();
  for (std::uint32_t i : {1u, 3u}) FillBlock(img, image::EEPROM_IMAGE_OFFSET, i);
  for (std::uint32_t i : {0u, 2u, 16u}) FillBlock(img, image::FLASH_IMAGE_OFFSET, i);
  ProcessResult r = Run({"write", DataFile(img)}, {{"CORVANTA_SIM_FAULTS", "program#5=0"}});
  EXPECT_EQ(7, r.status);
  EXPECT_EQ(Slice(img, image::EEPROM_IMAGE_OFFSET, image::EEPROM_PROGRAM_SIZE), DFlash());
  Bytes expected = Slice(img, 0, image::FLASH_IMAGE_SIZE);
  // Block 16 covers bytes 1024 to 1087 of flash. It was erased and then refused, so it is expected
  // blank while blocks 0 and 2 match the image.
  std::fill(expected.begin() + 16 * 64, expected.begin() + 17 * 64, 0xFF);
  EXPECT_EQ(expected, PFlash());
  EXPECT_THAT(r.err, HasSubstr("FLASH: stopped after 2 of 3 blocks"));
}

TEST_F(WriteTest, WriteThenVerifyPasses) {
  Bytes img = BlankImage();
  for (std::uint32_t i = 0; i < 40; ++i) FillBlock(img, image::FLASH_IMAGE_OFFSET, i * 3);
  // Block 127 is the last EEPROM block that is programmed, so the upper edge of that range is
  // written and read back as well.
  FillBlock(img, image::EEPROM_IMAGE_OFFSET, 127);
  ProcessResult r = Run({"write", DataFile(img), "--verify"});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  const std::vector<std::string> out = Lines(r.out);
  ASSERT_EQ(2u, out.size()) << r.out;
  EXPECT_TRUE(std::regex_match(out[0], TIME_LINE));
  EXPECT_EQ("Verify: OK", out[1]);
}

// What write reads back: by default the blocks it wrote (as many reads as blocks), with
// --verify=all every block, with --no-verify nothing; a corrupted block is found without
// being asked for.
TEST_F(WriteTest, ReadBackAfterTheRun) {
  Bytes img = BlankImage();
  for (std::uint32_t i : {3u, 9u}) FillBlock(img, image::FLASH_IMAGE_OFFSET, i);
  FillBlock(img, image::EEPROM_IMAGE_OFFSET, 5);
  const std::string file = DataFile(img);
  char mismatch[128];
  // Offset 0x241 is 577 = 9 * 64 + 1, the second byte of flash block 9, one of the two filled
  // above. The fault flips bit 0x04, so the found value is the image's byte with that bit
  // inverted. The text must be built before the table below, which copies it into a string.
  std::snprintf(mismatch, sizeof mismatch, "Verify ERROR: %s 0x%06X expected 0x%02X found 0x%02X", "FLASH",
                0x7E0241u, unsigned(img[0x241]), unsigned(img[0x241] ^ 0x04u));
  // Two flash blocks and one EEPROM block were filled, hence 3 reads by default. The corrupted row
  // also needs 3: EEPROM block 5 and flash block 3 are read first, and the bad block 9 comes last.
  // With --no-verify the same corruption goes unseen and the status stays 0.
  struct Row {
    std::vector<std::string> options;
    const char* faults;
    int status;
    long long reads;
    std::string verifyLine;  // empty: no second line
  } rows[] = {
      {{}, "", 0, 3, "Verify: OK"},
      {{"--verify"}, "", 0, 3, "Verify: OK"},
      {{"--verify=all"}, "", 0, image::EEPROM_BLOCK_COUNT + image::FLASH_BLOCK_COUNT, "Verify: OK"},
      {{"--no-verify"}, "", 0, 0, ""},
      {{}, "corrupt=0x7E0241:0x04", 8, 3, mismatch},
      {{"--no-verify"}, "corrupt=0x7E0241:0x04", 0, 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.options) + " " + row.faults);
    std::vector<std::string> args{"write", file};
    args.insert(args.end(), row.options.begin(), row.options.end());
    ProcessResult r = Run(args, {{"CORVANTA_SIM_FAULTS", row.faults}});
    EXPECT_EQ(row.status, r.status) << r.err;
    const std::vector<std::string> out = Lines(r.out);
    // Besides checking the number of lines, this guards the access to out[1] below.
    ASSERT_EQ(row.verifyLine.empty() ? 1u : 2u, out.size()) << r.out;
    EXPECT_TRUE(std::regex_match(out[0], TIME_LINE)) << out[0];
    if (!row.verifyLine.empty()) {
      EXPECT_EQ(row.verifyLine, out[1]);
    }
    // Counter can return -1, as the tests that never reach the dongle show. Clamping it lets a run
    // without reads match the row's 0.
    EXPECT_EQ(row.reads, std::max(0LL, Counter("CMD_READ")));
  }
}

TEST_F(WriteTest, VerifyModeMustBeKnown) {
  ProcessResult r = Run({"write", DataFile(BlankImage()), "--verify=some"});
  EXPECT_EQ(1, r.status);
  // The value is -1 and not 0: the bad option is refused before any dongle is reached, so there is
  // no count at all.
  EXPECT_EQ(-1, Counter("transfers"));
  // Asking for a read-back and forbidding it in one command is a usage error; neither option wins
  // over the other.
  ProcessResult both = Run({"write", DataFile(BlankImage()), "--verify", "--no-verify"});
  EXPECT_EQ(1, both.status);
}

TEST_F(WriteTest, VerifyFindsACorruptedProgrammedByte) {
  Bytes img = BlankImage();
  for (std::uint32_t i = 0; i < 8; ++i) FillBlock(img, image::FLASH_IMAGE_OFFSET, i);
  FillBlock(img, image::EEPROM_IMAGE_OFFSET, 0);
  // Offset 0x105 is 261 = 4 * 64 + 5, the sixth byte of flash block 4, inside the eight filled
  // blocks. It appears on the target as address 0x7E0105, the one named in the fault.
  const std::uint8_t expected = img[0x105];
  ProcessResult r =
      Run({"write", DataFile(img), "--verify"}, {{"CORVANTA_SIM_FAULTS", "corrupt=0x7E0105:0x01"}});
  EXPECT_EQ(8, r.status) << r.err;
  const std::vector<std::string> out = Lines(r.out);
  ASSERT_EQ(2u, out.size()) << r.out;
  EXPECT_TRUE(std::regex_match(out[0], TIME_LINE));
  char text[128];
  std::snprintf(text, sizeof text, "Verify ERROR: %s 0x%06X expected 0x%02X found 0x%02X", "FLASH", 0x7E0105u,
                unsigned(expected), unsigned(expected ^ 0x01u));
  EXPECT_EQ(text, out[1]);
}

// A stand-alone verify in a new process: the target is loaded from files, one byte of a
// blank block changed, which must read 0xFF.
TEST_F(WriteTest, VerifyChecksBlankBlocksToo) {
  Bytes img = BlankImage();
  FillBlock(img, image::FLASH_IMAGE_OFFSET, 0);
  FillBlock(img, image::EEPROM_IMAGE_OFFSET, 0);
  const std::string file = DataFile(img);
  Bytes pflash = Slice(img, 0, image::FLASH_IMAGE_SIZE);
  Bytes dflash = Slice(img, image::EEPROM_IMAGE_OFFSET, image::EEPROM_PROGRAM_SIZE);
  testsupport::WriteBytes(dir.File("p.bin"), pflash);
  testsupport::WriteBytes(dir.File("d.bin"), dflash);
  const Environment loaded{{"CORVANTA_SIM_PFLASH", dir.File("p.bin")},
                           {"CORVANTA_SIM_DFLASH", dir.File("d.bin")}};

  // The unchanged target has to pass first. Otherwise the failure below could come from the way
  // the files are loaded and not from the changed byte.
  ProcessResult ok = Run({"verify", file}, loaded);
  EXPECT_EQ(0, ok.status) << ok.err;
  EXPECT_EQ(std::string("Verify: OK") + "\n", ok.out);

  dflash[0x1FFF] = 0x7F;  // the last byte of the last, blank EEPROM block
  // The environment holds paths, not contents, so rewriting the file is enough for the next run to
  // load the changed byte. Offset 0x1FFF shows up in the message as address 0x101FFF.
  testsupport::WriteBytes(dir.File("d.bin"), dflash);
  ProcessResult bad = Run({"verify", file}, loaded);
  EXPECT_EQ(8, bad.status);
  char text[128];
  std::snprintf(text, sizeof text, "Verify ERROR: %s 0x%06X expected 0x%02X found 0x%02X", "EEPROM",
                0x101FFFu, 0xFFu, 0x7Fu);
  EXPECT_EQ(std::string(text) + "\n", bad.out);
  EXPECT_THAT(EventsAfterLast(Events(Trace()), "CMD_DATA_IN"),
              ElementsAre("CMD_END", "usb_release_interface", "usb_close"));
}

// A read-back the dongle refuses, or that never arrives, is an I/O failure with its place.
TEST_F(WriteTest, VerifyReadFailures) {
  const std::string file = DataFile(BlankImage());
  // EEPROM is read first: 128 reads, so the 130th is the flash's second. Identity 2, sync
  // 2, then four transfers per read (CMD_READ, its status, CMD_DATA_IN, the data).
  const struct {
    // Transfers 1 to 4 are identity and sync, so the first read takes 5 to 8 and the second 9 to
    // 12. Unplugging at 6 hits the status of the first read, a short transfer at 8 hits its data,
    // and one at 12 hits the data of the second block, at 0x100040. Any extra transfer at the
    // start of a session shifts these numbers.
    const char* faults;
    // The text is the whole of standard output, while the reason goes to standard error after the
    // error prefix and tells apart failures that share one text.
    const char* text;
    const char* reason;
  } rows[] = {
      {"read#130=0", "Verify ERROR: FLASH 0x7E0040 cannot be read",
       "FLASH 0x7E0040 could not be read back: the dongle answered the read with status 0 (refused)"},
      {"unplug#6", "Verify ERROR: EEPROM 0x100000 cannot be read",
       "EEPROM 0x100000 could not be read back: the dongle was disconnected"},
      // What an unplug during the data read looks like on a real stack: a read of nothing.
      {"short-read#8=0", "Verify ERROR: EEPROM 0x100000 cannot be read",
       "EEPROM 0x100000 could not be read back: a transfer from the dongle moved 0 of 64 bytes"},
      {"short-read#12=63", "Verify ERROR: EEPROM 0x100040 cannot be read",
       "EEPROM 0x100040 could not be read back: a transfer from the dongle moved 63 of 64 bytes"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.faults);
    ProcessResult r = Run({"verify", file}, {{"CORVANTA_SIM_FAULTS", row.faults}});
    EXPECT_EQ(5, r.status);
    EXPECT_EQ(std::string(row.text) + "\n", r.out);
    EXPECT_THAT(r.err, HasSubstr(std::string(": error: ") + row.reason));
  }
  // Repeats the first row, because the trace now holds the run of the last one. After a refused
  // CMD_READ no CMD_DATA_IN may follow; the session goes straight to its closing commands.
  ProcessResult refused = Run({"verify", file}, {{"CORVANTA_SIM_FAULTS", "read#130=0"}});
  EXPECT_THAT(EventsAfterLast(Events(Trace()), "CMD_READ"),
              ElementsAre("CMD_END", "usb_release_interface", "usb_close"));
}

// After a failed run, --verify adds nothing: the run's own text is the only line.
TEST_F(WriteTest, NoVerifyAfterAFailedRun) {
  ProcessResult r = Run({"write", DataFile(BlankImage()), "--verify", "--allow-blank"},
                        {{"CORVANTA_SIM_FAULTS", "erase=0"}});
  EXPECT_EQ(6, r.status);
  EXPECT_EQ(std::string("Erase: ERROR") + "\n", r.out);
  // Here the count is 0 and not -1: the dongle was reached, but the refused erase ended the work
  // before any read.
  EXPECT_EQ(0, Counter("CMD_READ"));
}

TEST_F(WriteTest, VerifyWithoutDongle) {
  ProcessResult r = Run({"verify", DataFile(BlankImage())}, {{"CORVANTA_SIM_FAULTS", "buses=none"}});
  EXPECT_EQ(3, r.status);
  EXPECT_EQ(std::string("BDM Dongle is not connected") + "\n", r.out);
}

TEST_F(WriteTest, PathTooLongForTheJobIsRefusedNotCut) {
  // The name alone has 304 characters, so the path exceeds the limit wherever the folder lies. No
  // such file is created, which is why the message on standard error is checked too: it shows that
  // the length was the reason.
  const std::string longPath = dir.File(std::string(300, 'a') + ".DAT");
  for (const char* command : {"write", "verify"}) {
    SCOPED_TRACE(command);
    ProcessResult r = Run({command, longPath});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(std::string("Open Data file: ERROR") + "\n", r.out);
    EXPECT_THAT(r.err, HasSubstr("at most 259 fit (use a shorter or relative path)"));
    EXPECT_EQ(-1, Counter("transfers")) << "no dongle reached";
  }
}

#ifdef _WIN32
// Without --usb-library, libusb0.dll is found beside the executable, as on a machine with
// the library installed next to the tool.
TEST_F(WriteTest, LibraryFoundBesideTheExecutable) {
  const std::string exe = dir.File("corvanta-cli.exe");
  std::filesystem::copy_file(testsupport::BinPath(CLI_NAME), exe);
  std::filesystem::copy_file(testsupport::SimLibraryPath(), dir.File("libusb0.dll"));
  // This test starts the process directly and not through Run, so it has to create the simulator's
  // output folder and set its variable itself. The ScopedEnvironment object must stay alive until
  // RunProcess returns.
  std::filesystem::create_directories(SimOut());
  ScopedEnvironment env({{"CORVANTA_SIM_OUT", SimOut()}});
  ProcessResult r = testsupport::RunProcess(exe, {"write", DataFile(BlankImage()), "--allow-blank"},
                                            dir.File("stdout.txt"), dir.File("stderr.txt"));
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ("Time: 0 s\nVerify: OK\n", r.out);
  EXPECT_EQ(1, Counter("CMD_ERASE"));
}

// Started from a folder that holds a libusb0.dll (beside the data files, say), the command
// line still looks for the library beside itself and in the system folder only.
TEST_F(WriteTest, ALibraryInTheCurrentFolderIsNotLoaded) {
  std::filesystem::create_directories(dir.File("exe"));
  std::filesystem::create_directories(dir.File("data"));
  const std::string exe = dir.File("exe/corvanta-cli.exe");
  // The executable and the library go into separate folders, so the library can be found only if
  // the current folder is searched.
  std::filesystem::copy_file(testsupport::BinPath(CLI_NAME), exe);
  std::filesystem::copy_file(testsupport::SimLibraryPath(), dir.File("data/libusb0.dll"));
  const std::string data = DataFile(BlankImage(), "data/image.DAT");
  std::filesystem::create_directories(SimOut());
  ScopedEnvironment env({{"CORVANTA_SIM_OUT", SimOut()}});
  const std::filesystem::path before = std::filesystem::current_path();
  // The current folder belongs to the whole test process and is inherited by the child. It is put
  // back right after the run, before any check, so that later relative paths hold and the folder
  // can be deleted; Windows refuses to delete a folder that is current.
  std::filesystem::current_path(dir.File("data"));
  ProcessResult r = testsupport::RunProcess(exe, {"write", "image.DAT", "--allow-blank"},
                                            dir.File("stdout.txt"), dir.File("stderr.txt"));
  std::filesystem::current_path(before);
  EXPECT_EQ(3, r.status) << r.out << r.err;
  EXPECT_EQ("BDM Dongle is not connected\n", r.out);
  EXPECT_THAT(r.err, HasSubstr("the USB library libusb0.dll was not found in "));
  // The simulator leaves a trace when it is used, so a missing trace file confirms that the copy
  // in the data folder was not loaded.
  EXPECT_FALSE(std::filesystem::exists(dir.File("sim/trace.txt"))) << Trace();
}
#else
// Without --usb-library the library is loaded by its usual name through the system's
// ordinary search, so the library path finds the simulator.
TEST_F(WriteTest, LibraryFoundByItsUsualNameOnTheSearchPath) {
  const std::string simFolder = std::string(CORVANTA_BIN_DIR) + "/sim";
  // The dynamic loader takes LD_LIBRARY_PATH from the environment a process starts with, so it is
  // passed to the child at launch; changing it inside a running process would have no effect on
  // the search.
  ProcessResult r =
      Run({"write", DataFile(BlankImage()), "--allow-blank"}, {{"LD_LIBRARY_PATH", simFolder}}, false);
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ("Time: 0 s\nVerify: OK\n", r.out);
  EXPECT_EQ(1, Counter("CMD_ERASE"));
}
#endif

TEST_F(WriteTest, MissingFileArgumentIsAUsageError) {
  ProcessResult r = Run({"write"});
  EXPECT_EQ(1, r.status);
  // Standard output carries result lines, so a usage error must leave it empty and show itself
  // through status 1.
  EXPECT_THAT(r.out, IsEmpty());
}

}  // namespace
}  // namespace e2e
