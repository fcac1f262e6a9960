// `corvanta read`, `corvanta erase` and `dump --format` against the simulated dongle: what
// comes out of a programmed target in each format, that it goes back in through pack and
// write unchanged, and what a failure leaves behind (nothing).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/CorvantaRun.h"
#include "image/FirmwareReader.h"
#include "job/Messages.h"

namespace e2e {
namespace {

using testing::HasSubstr;

// Memories of a programmed target: some blocks full, some partly written, the rest blank;
// the last byte of each memory used.
struct Board {
  // 0xFF is the blank value, so a default Board is a blank target and a test sets only the bytes
  // it needs.
  Bytes pflash = Bytes(image::FLASH_IMAGE_SIZE, 0xFF);
  Bytes dflash = Bytes(image::EEPROM_PROGRAM_SIZE, 0xFF);
};

// The seed is fixed, so each call gives the same board and a test may call this again instead of
// keeping a copy.
Board ProgrammedBoard() {
  Board board;
  std::mt19937 random(77);
  // Steps of one to five blocks of 64 bytes leave gaps of up to four blank blocks. Within a block
  // the step is one to three bytes, so holes of 0xFF stay between the written bytes.
  for (std::uint32_t at = 0; at < image::FLASH_IMAGE_SIZE; at += 64 * (1 + random() % 5))
    for (std::uint32_t i = 0; i < 64; i += 1 + random() % 3)
      board.pflash[at + i] = static_cast<std::uint8_t>(random());
  // One byte in each chosen block. The remainder by 255 gives 0 to 254, never 0xFF, so the block
  // is sure not to be blank.
  for (std::uint32_t at = 0; at < image::EEPROM_PROGRAM_SIZE; at += 64 * (1 + random() % 7))
    board.dflash[at + random() % 64] = static_cast<std::uint8_t>(random() % 255);
  // Not blank, so a reader that stops short of the end of a memory, or a writer that drops its
  // last block, is noticed.
  board.pflash.back() = 0x00;
  board.dflash.back() = 0x00;
  return board;
}

// The image that text records give, read as pack reads them.
Bytes ReadRecords(const Bytes& text) {
  // Starts blank, so whatever the records leave out compares as 0xFF with the expected image.
  Bytes img = BlankImage();
  image::FirmwarePlacement placement(img.data());
  image::FirmwareError error;
  // EXPECT and not ASSERT, because a function that returns a value cannot use ASSERT's bare
  // return. After a failure the image is still returned and the caller's comparison goes on.
  EXPECT_EQ(1, image::ReadFirmware(text.data(), text.size(), {}, placement, &error))
      << image::DescribeFirmwareError(error);
  return img;
}

// The expected side of the comparisons: both memories at their offsets in one image, and the bytes
// outside them as BlankImage gives them.
Bytes ImageOf(const Board& board) {
  Bytes img = BlankImage();
  std::copy(board.pflash.begin(), board.pflash.end(), img.begin() + image::FLASH_IMAGE_OFFSET);
  std::copy(board.dflash.begin(), board.dflash.end(), img.begin() + image::EEPROM_IMAGE_OFFSET);
  return img;
}

class ReadTest : public CorvantaRun {
 protected:
  // The simulator's target, preloaded with the board's memories.
  Environment OnBoard(const Board& board) {
    // Written again at each call, so each run given this environment starts from the board passed
    // here, whatever an earlier run did. A run without it does not get these contents.
    testsupport::WriteBytes(dir.File("board-pflash.bin"), board.pflash);
    testsupport::WriteBytes(dir.File("board-dflash.bin"), board.dflash);
    return {{"CORVANTA_SIM_PFLASH", testsupport::HostPath(dir.File("board-pflash.bin"))},
            {"CORVANTA_SIM_DFLASH", testsupport::HostPath(dir.File("board-dflash.bin"))}};
  }
  std::vector<std::string> FilesInFolder() const {
    std::vector<std::string> names;
    // Folders are passed over; only regular files are named.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    // A directory is walked in no set order, and the names are later compared as vectors.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(ReadTest, EachFormatHoldsTheTargetsMemories) {
  const Board board = ProgrammedBoard();
  const Environment env = OnBoard(board);
  // The format comes from the file's extension here. BOARD.MOT checks that capitals are accepted
  // and that .mot means S-records.
  for (const char* name : {"board.s19", "board.hex", "board.bin", "board.img", "BOARD.MOT"}) {
    ProcessResult r = Run({"read", dir.File(name)}, env);
    ASSERT_EQ(0, r.status) << name << ": " << r.err;
    EXPECT_EQ(std::string(messages::READ_OK) + "\n", r.out) << name;
  }
  // A raw .bin holds one memory without addresses: flash by default, EEPROM when asked for.
  ProcessResult eeprom = Run({"read", dir.File("eeprom.bin"), "--memory", "eeprom"}, env);
  ASSERT_EQ(0, eeprom.status) << eeprom.err;
  // The .dat extension names no format, so --format has to decide; the result is compared byte for
  // byte with board.hex below.
  ProcessResult named = Run({"read", dir.File("named.dat"), "--format", "ihex"}, env);
  ASSERT_EQ(0, named.status) << named.err;

  const Bytes img = ImageOf(board);
  EXPECT_EQ(img, ReadRecords(testsupport::ReadBytes(dir.File("board.s19"))));
  EXPECT_EQ(img, ReadRecords(testsupport::ReadBytes(dir.File("board.hex"))));
  EXPECT_EQ(img, ReadRecords(testsupport::ReadBytes(dir.File("BOARD.MOT"))));
  EXPECT_EQ(testsupport::ReadBytes(dir.File("board.hex")), testsupport::ReadBytes(dir.File("named.dat")));
  EXPECT_EQ(board.pflash, testsupport::ReadBytes(dir.File("board.bin")));
  EXPECT_EQ(board.dflash, testsupport::ReadBytes(dir.File("eeprom.bin")));
  EXPECT_EQ(img, testsupport::ReadBytes(dir.File("board.img")));

  // Every block of both memories read, 64 bytes a read, and the session ended.
  const std::string trace = Trace();
  // The expected count is that of a single run, the last one, which read both memories into
  // named.dat. Moving the EEPROM-only run to the end would break this check.
  EXPECT_EQ(image::FLASH_BLOCK_COUNT + image::EEPROM_BLOCK_COUNT, Counter("CMD_READ")) << trace;
  const std::vector<std::string> events = Events(trace);
  EXPECT_THAT(EventsAfterLast(events, "CMD_DATA_IN"),
              testing::ElementsAre("CMD_END", "usb_release_interface", "usb_close"));
  // At most zero, not equal to zero, so that a negative result from Counter passes too. The
  // violations check below uses max for the same purpose.
  EXPECT_LE(Counter("CMD_ERASE"), 0) << "a read erases nothing";
  EXPECT_EQ(board.pflash, PFlash());
  EXPECT_EQ(0, std::max(0LL, Counter("violations"))) << trace;
}

// Only one byte in each memory is set, yet its whole 64-byte block appears, as two records of 32
// data bytes.
TEST_F(ReadTest, BlankRunsAreLeftOutOfTheRecords) {
  Board board;
  board.pflash[0x1000] = 0x12;  // flash block 64
  board.dflash[0x40] = 0x34;    // EEPROM block 1
  ProcessResult r = Run({"read", dir.File("two.s19")}, OnBoard(board));
  ASSERT_EQ(0, r.status) << r.err;
  const std::vector<std::string> lines = Lines(ReadText(dir.File("two.s19")));
  ASSERT_EQ(7u, lines.size()) << ReadText(dir.File("two.s19"));  // header, 2 x 2 records, count, end
  // Ten characters are the type S2, the length 24 and a six-digit address. Hex 24 is 36 bytes: 3
  // of address, 32 of data and 1 of checksum. EEPROM block 1 is at 0x100000 + 0x40, and its second
  // record 0x20 further on; the EEPROM comes first as its addresses are lower.
  EXPECT_EQ("S224100040", lines[1].substr(0, 10));
  EXPECT_EQ("S224100060", lines[2].substr(0, 10));
  EXPECT_EQ("S2247E1000", lines[3].substr(0, 10));
  EXPECT_EQ("S2247E1020", lines[4].substr(0, 10));
}

// read, then pack, then write: the target as it was.
TEST_F(ReadTest, ReadPackWriteLeavesTheTargetUnchanged) {
  const Board board = ProgrammedBoard();
  for (const char* name : {"board.s19", "board.hex"}) {
    ASSERT_EQ(0, Run({"read", dir.File(name)}, OnBoard(board)).status) << name;
    // The false runs pack without the simulator. One file given as --flash is enough for both
    // memories, because its records carry the EEPROM's addresses too.
    ProcessResult pack = Run({"pack", "--flash", dir.File(name), "-o", dir.File("BOARD.DAT")}, {}, false);
    ASSERT_EQ(0, pack.status) << pack.err;
    ProcessResult write = Run({"write", dir.File("BOARD.DAT")});  // onto a blank target
    ASSERT_EQ(0, write.status) << write.err;
    // The write began on a blank target, so these contents can only have come through the packed
    // file.
    EXPECT_EQ(board.pflash, PFlash()) << name;
    EXPECT_EQ(board.dflash, DFlash()) << name;
  }
  // Raw files carry no addresses, so each memory needs a read of its own and pack is told which
  // file is which.
  ASSERT_EQ(0, Run({"read", dir.File("f.bin")}, OnBoard(board)).status);
  ASSERT_EQ(0, Run({"read", dir.File("e.bin"), "--memory", "eeprom"}, OnBoard(board)).status);
  ProcessResult pack =
      Run({"pack", "--flash", dir.File("f.bin"), "--eeprom", dir.File("e.bin"), "-o", dir.File("BIN.DAT")},
          {}, false);
  ASSERT_EQ(0, pack.status) << pack.err;
  ASSERT_EQ(0, Run({"write", dir.File("BIN.DAT")}).status);
  EXPECT_EQ(board.pflash, PFlash());
  EXPECT_EQ(board.dflash, DFlash());
}

struct ReadFailure {
  const char* name;
  Environment env;
  // False for a run without the simulator, which is then pointed at a USB library that does not
  // exist.
  bool simulator;
  std::string text;
  int status;
  // An empty string asks for nothing, since every text contains it.
  const char* reason;  // on standard error
  // Found by GoogleTest when it prints a parameter; without it a failing row would be shown as raw
  // bytes.
  friend void PrintTo(const ReadFailure& row, std::ostream* os) { *os << row.name; }
};

class ReadFailureTest : public ReadTest, public testing::WithParamInterface<ReadFailure> {};

TEST_P(ReadFailureTest, SaysWhyAndLeavesNoFile) {
  const ReadFailure& row = GetParam();
  Environment env = OnBoard(ProgrammedBoard());
  // The row's faults are added to the board's variables, so the target is programmed in each
  // simulated row and a failing read has real data to lose.
  env.insert(env.end(), row.env.begin(), row.env.end());
  const std::string earlier = "S9030000FC\n";  // an earlier backup, to be left as it was
  testsupport::WriteBytes(dir.File("board.s19"), Bytes(earlier.begin(), earlier.end()));
  // Listed once the board's files and the earlier backup exist but before the run, so that any
  // difference comes from the run itself.
  const std::vector<std::string> before = FilesInFolder();
  std::vector<std::string> args{"read", dir.File("board.s19")};
  if (!row.simulator) {
    args.push_back("--usb-library");
    args.push_back(dir.File("no-such-library"));
  }
  ProcessResult r = Run(args, env, row.simulator);
  EXPECT_EQ(row.status, r.status) << r.err;
  EXPECT_EQ(row.text + "\n", r.out);
  EXPECT_THAT(r.err, HasSubstr(row.reason));
  std::vector<std::string> after = FilesInFolder();
  // The run's own captured output is new in the folder and is no leftover of the command. Removing
  // it keeps the sorted order, so the lists can be compared directly.
  after.erase(std::remove_if(after.begin(), after.end(),
                             [](const std::string& n) { return n == "stdout.txt" || n == "stderr.txt"; }),
              after.end());
  EXPECT_EQ(before, after) << "nothing written, nothing left behind";
  EXPECT_EQ(earlier, ReadText(dir.File("board.s19")));
}

// A block's address is its memory's base plus 64 times its number: the third EEPROM read is block
// 2, at 0x100000 + 0x80. For ShortData, four transfers open the session and each read takes four
// more, so 5-8 are block 0 and 9-12 block 1; transfer 12 is that block's data, at 0x100040.
INSTANTIATE_TEST_SUITE_P(
    EveryRow, ReadFailureTest,
    testing::Values(
        // 128 EEPROM reads come first: the 131st read is flash block 2.
        ReadFailure{"FlashReadRefused",
                    {{"CORVANTA_SIM_FAULTS", "read#131=0"}},
                    true,
                    "Read ERROR: FLASH 0x7E0080 cannot be read",
                    5,
                    "FLASH 0x7E0080"},
        ReadFailure{"EepromReadRefused",
                    {{"CORVANTA_SIM_FAULTS", "read#3=0"}},
                    true,
                    "Read ERROR: EEPROM 0x100080 cannot be read",
                    5,
                    "EEPROM 0x100080"},
        // Transfers: identity 1-2, sync 3-4, then per read CMD_READ, its status, CMD_DATA_IN, the data.
        ReadFailure{"ShortData",
                    {{"CORVANTA_SIM_FAULTS", "short-read#12=10"}},
                    true,
                    "Read ERROR: EEPROM 0x100040 cannot be read",
                    5,
                    "EEPROM 0x100040"},
        ReadFailure{"Sync", {{"CORVANTA_SIM_FAULTS", "sync=0"}}, true, messages::SYNC_ERROR, 6, ""},
        ReadFailure{"NotConnected", {}, false, messages::DONGLE_NOT_CONNECTED, 3, ""}),
    [](const testing::TestParamInfo<ReadFailure>& info) { return info.param.name; });

// In order: an extension that names no format, S-records asked for the EEPROM alone, an unknown
// format, and a folder that is not there. Each has to be found before the dongle is opened, hence
// no identify command.
TEST_F(ReadTest, UsageErrorsReachNoDongle) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"read", dir.File("board.txt")},
        std::vector<std::string>{"read", dir.File("board.s19"), "--memory", "eeprom"},
        std::vector<std::string>{"read", dir.File("board.bin"), "--format", "elf"},
        std::vector<std::string>{"read", dir.File("no-such-folder/board.s19")}}) {
    ProcessResult r = Run(args);
    EXPECT_EQ(1, r.status) << args[1] << ": " << r.err;
    EXPECT_EQ("", r.out);
    EXPECT_LE(Counter("CMD_IDENTIFY"), 0) << args[1];
  }
}

// The target starts programmed, so blank memories afterwards show that the erase reached both.
TEST_F(ReadTest, EraseLeavesBothMemoriesBlank) {
  ProcessResult r = Run({"erase"}, OnBoard(ProgrammedBoard()));
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(std::string(messages::ERASE_OK) + "\n", r.out);
  EXPECT_EQ(Bytes(image::FLASH_IMAGE_SIZE, 0xFF), PFlash());
  EXPECT_EQ(Bytes(image::EEPROM_PROGRAM_SIZE, 0xFF), DFlash());
  EXPECT_THAT(EventsAfterLast(Events(Trace()), "CMD_ERASE"),
              testing::ElementsAre("CMD_END", "usb_release_interface", "usb_close"));
}

#ifndef _WIN32
// On a terminal each command's progress is one line per phase, redrawn in place, that never
// reaches the last column: the terminal never wraps it into a screen of bar lines.
TEST_F(ReadTest, ProgressFitsANarrowTerminalOneLinePerPhase) {
  const Board board = ProgrammedBoard();
  const std::string data = DataFile(ImageOf(board));
  const struct {
    std::vector<std::string> args;
    // Zero for erase, which must draw no progress at all.
    std::size_t phases;  // lines of progress
  } rows[] = {
      {{"write", data, "--no-verify"}, 2},
      {{"read", dir.File("board.s19")}, 2},
      {{"erase"}, 0},
  };
  // Set before the runs, as it is the fixture's setting for the terminal they get.
  terminalColumns = 40;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args[0]);
    ProcessResult r = Run(row.args, OnBoard(board));
    ASSERT_EQ(0, r.status) << r.err;
    std::size_t phaseLines = 0;
    // A redraw ends in no newline, so all the redraws of a phase stay in one element here and
    // count once.
    for (const std::string& line : Lines(r.err)) {
      if (line.empty() || line[0] != '\r') continue;  // notes, the digest
      ++phaseLines;
      // Every redraw of the line, from its carriage return on, fits in 39 columns.
      for (std::size_t at = 0; at < line.size();) {
        // The search starts one past the current position; from the position itself it would find
        // the same carriage return again and never move on. For "\rab\rabc" the pieces are "ab"
        // and "abc".
        const std::size_t next = line.find('\r', at + 1);
        std::string drawn = line.substr(at, next == std::string::npos ? std::string::npos : next - at);
        if (!drawn.empty() && drawn[0] == '\r') drawn.erase(0, 1);
        // The carriage return was taken off first because it fills no column.
        EXPECT_LT(drawn.size(), 40u) << drawn;
        at = next == std::string::npos ? line.size() : next;
      }
    }
    EXPECT_EQ(row.phases, phaseLines) << r.err;
  }
}
#endif

// Each row stops the erase at a later step. The last command is the one refused, so only the
// closing of the session may follow it, and the flash must be as it was even when the erase itself
// was refused.
TEST_F(ReadTest, EraseFailuresAsForWrite) {
  const Board board = ProgrammedBoard();
  struct Row {
    const char* faults;
    const char* text;
    const char* last;
  };
  for (const Row& row : {Row{"sync=0", messages::SYNC_ERROR, "CMD_SYNC"},
                         Row{"init=0", messages::INIT_FLASH_ERROR, "CMD_INIT_FLASH"},
                         Row{"erase=0", messages::ERASE_ERROR, "CMD_ERASE"}}) {
    Environment env = OnBoard(board);
    env.push_back({"CORVANTA_SIM_FAULTS", row.faults});
    ProcessResult r = Run({"erase"}, env);
    EXPECT_EQ(6, r.status) << row.faults;
    EXPECT_EQ(std::string(row.text) + "\n", r.out);
    EXPECT_THAT(EventsAfterLast(Events(Trace()), row.last),
                testing::ElementsAre("CMD_END", "usb_release_interface", "usb_close"))
        << row.faults;
    EXPECT_EQ(board.pflash, PFlash()) << row.faults;
  }
  // With no dongle to talk to the status is 3, not the 6 of a command that the dongle refused.
  ProcessResult none = Run({"erase", "--usb-library", dir.File("no-such-library")}, {}, false);
  EXPECT_EQ(3, none.status);
  EXPECT_EQ(std::string(messages::DONGLE_NOT_CONNECTED) + "\n", none.out);
}

// Works from a data file alone, so the runs go without the simulator. Reading the records back
// compares the contents, whatever the layout of the lines.
TEST_F(ReadTest, DumpWritesRecordsOfTheDecodedImage) {
  const Board board = ProgrammedBoard();
  const std::string data = DataFile(ImageOf(board));
  for (const char* name : {"dump.s19", "dump.hex"}) {
    ProcessResult r = Run({"dump", data, dir.File(name)}, {}, false);
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(ImageOf(board), ReadRecords(testsupport::ReadBytes(dir.File(name)))) << name;
  }
  // The .txt name leaves the choice to --format, and the output must equal dump.s19 from the loop
  // above, which therefore has to run first.
  ProcessResult named = Run({"dump", data, dir.File("dump.txt"), "--format", "srec"}, {}, false);
  ASSERT_EQ(0, named.status) << named.err;
  EXPECT_EQ(testsupport::ReadBytes(dir.File("dump.s19")), testsupport::ReadBytes(dir.File("dump.txt")));
  ProcessResult raw = Run({"dump", data, dir.File("dump.bin")}, {}, false);
  ASSERT_EQ(0, raw.status) << raw.err;
  // A raw dump is the whole image, unlike a raw read, which holds one memory. Only its size is
  // checked here.
  EXPECT_EQ(image::IMAGE_CAPACITY, testsupport::ReadBytes(dir.File("dump.bin")).size());
}

}  // namespace
}  // namespace e2e
