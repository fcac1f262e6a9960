// The command line as a process, on files in a temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>

#include <thread>
#endif

#include "image/DataFile.h"
#include "image/DataFileWriter.h"
#include "image/FirmwareReader.h"
#include "image/FirmwareWriter.h"
#include "image/ImageLayout.h"
#include "platform/File.h"
#include "support/Process.h"
#include "support/TempDir.h"

using namespace image;
using testsupport::ProcessResult;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs the built command line as a child process and gives every test its own temporary folder. A
// test writes its inputs with File() or DataFile(), calls Run(), then checks the exit status, the
// two captured streams and the files left in the folder.
class Cli : public ::testing::Test {
 protected:
  // Both streams are captured in fixed file names, so a later Run() reuses them and two at once
  // would collide. Tests that run processes in parallel or feed standard input call RunProcess
  // directly.
  ProcessResult Run(const std::vector<std::string>& args) {
    return testsupport::RunProcess(testsupport::BinPath(CLI_NAME), args, dir.File("stdout.txt"),
                                   dir.File("stderr.txt"));
  }
  std::string File(const std::string& name) const { return dir.File(name); }

  // A data file made in the test: the writer's, or bytes given.
  std::string DataFile(const std::string& name, const Bytes& image) {
    // The image must hold IMAGE_CAPACITY bytes, because that length is passed whatever the
    // vector's size is.
    Bytes f(DATA_FILE_SIZE);
    EXPECT_EQ(EncodeDataFile(image.data(), IMAGE_CAPACITY, 1, f.data()), 1);
    WriteBytes(File(name), f);
    return File(name);
  }

  testsupport::TempDir dir;
};

std::string Sample(const char* name) {
  return std::string(CORVANTA_SOURCE_DIR) + "/samples/" + name;
}

void WriteText(const std::string& path, const std::string& text) {
  WriteBytes(path, Bytes(text.begin(), text.end()));
}

// Starts from a blank image and ignores the decoder's result on purpose: for a damaged file it
// returns what was decoded before the fault, which the dump test compares against.
Bytes Decoded(const Bytes& file) {
  Bytes image(IMAGE_CAPACITY, 0xFF);
  DecodeRecords(file.data(), static_cast<std::uint32_t>(file.size()), image.data(), IMAGE_CAPACITY);
  return image;
}

// Two records, the second with a checksum that does not match.
Bytes DamagedDataFile() {
  Bytes image(IMAGE_CAPACITY, 0xFF);
  // Two single bytes far apart, so that the encoder makes two one-byte records instead of one
  // longer one.
  image[0x100] = 0x12;
  image[0x200] = 0x34;
  Bytes f(DATA_FILE_SIZE);
  EncodeDataFile(image.data(), IMAGE_CAPACITY, 1, f.data());
  // The first record takes 7 bytes and the checksum is at offset 6 of the second, hence byte 13.
  // Flipping one bit makes sure the stored value changes, whatever it was.
  f[7 + 6] ^= 0x01;  // checksum byte of the second one-byte record
  return f;
}

}  // namespace

// Pack and info have to agree on the digest. The counts fit together too: 5 EEPROM and 850 flash
// blocks give the 855 records. The digest covers 139264 bytes, which is 2048 + 128 blocks of 64
// bytes.
TEST_F(Cli, PacksTheSampleAndShowsItsInfo) {
  ProcessResult pack = Run({"pack", "--flash", Sample("sample-flash.s19"), "--eeprom",
                            Sample("sample-eeprom.s19"), "-o", File("SAMPLE.DAT")});
  ASSERT_EQ(pack.status, 0) << pack.err;
  // The image's digest, as `head -c 139264 IMAGE.bin | sha256sum` of its dump gives it.
  const std::string digest = "Image: sha256:97cd278475964458982aeb151120a76011314c48c550fff5d0a0879fff65b041";
  // The newlines around the digest make the search match a whole line, not a part of one.
  EXPECT_NE(pack.err.find("\n" + digest + "\n"), std::string::npos) << pack.err;
  ProcessResult info = Run({"info", File("SAMPLE.DAT")});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.out,
            "OK\nRecords: 855\nEEPROM blocks: 5 of 128\nFlash blocks: 850 of 2048\n" + digest + "\n");
  EXPECT_EQ(info.err, "");
}

TEST_F(Cli, DumpWritesTheDecodedImage) {
  Bytes image(IMAGE_CAPACITY, 0xFF);
  // Scatters data over the flash. The index wraps once, at i = 3543, where 131091 becomes 19. As
  // 37 is odd and the flash size a power of two, no address is written twice.
  for (std::uint32_t i = 0; i < 5000; ++i) image[(i * 37) % FLASH_IMAGE_SIZE] = static_cast<std::uint8_t>(i);
  // The last byte of the 128 EEPROM blocks (128 * 64 = 0x2000), to catch an end that is off by
  // one.
  image[EEPROM_IMAGE_OFFSET + 0x1FFF] = 0x77;
  // A path with a space in it, as Windows users have.
  std::string data = DataFile("MY FIRMWARE.DAT", image);
  ProcessResult dump = Run({"dump", data, File("image.bin")});
  ASSERT_EQ(dump.status, 0) << dump.err;
  EXPECT_EQ(dump.out, "");
  // Compares the full capacity, so the blank bytes must be in the dump as well.
  EXPECT_EQ(ReadBytes(File("image.bin")), image);
}

// A decoding error gives status 2, yet the image is still written at full size. The expected bytes
// come from the decoder itself, and the check on 0x100 makes sure the record before the fault is
// really there.
TEST_F(Cli, DumpOfADamagedFileGivesTheImageDecodedUpToTheFault) {
  WriteBytes(File("BAD.DAT"), DamagedDataFile());
  ProcessResult dump = Run({"dump", File("BAD.DAT"), File("image.bin")});
  EXPECT_EQ(dump.status, 2);
  EXPECT_EQ(dump.out, std::string("Decode ERROR") + "\n");
  Bytes written = ReadBytes(File("image.bin"));
  ASSERT_EQ(written.size(), IMAGE_CAPACITY);
  EXPECT_EQ(written, Decoded(DamagedDataFile()));
  EXPECT_EQ(written[0x100], 0x12);
}

// One way for loading a data file to fail, with the exact line that standard output must then
// show. Negative sizes select a special case; other sizes make a file of that many bytes.
struct FailureCase {
  const char* name;
  int size;  // -1: no file; -2: empty path; -3: a damaged file
  const char* text;
};
// GoogleTest finds this by overload and prints the case's name in its messages instead of the raw
// bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class CliLoadFailure : public Cli, public ::testing::WithParamInterface<FailureCase> {};

// Info and dump load a file the same way, so both must give status 2, the bare text on standard
// output and the explanation on standard error.
TEST_P(CliLoadFailure, InfoAndDumpPrintOnlyTheFailureText) {
  const FailureCase& c = GetParam();
  // The empty path is passed on as an empty argument, which is not the same as leaving the
  // argument out.
  std::string path = c.size == -2 ? "" : File("FIRMWARE.DAT");
  if (c.size >= 0) WriteBytes(path, Bytes(static_cast<std::size_t>(c.size), 0x80));
  if (c.size == -3) WriteBytes(path, DamagedDataFile());
  for (const char* command : {"info", "dump"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args{command, path};
    // Dump alone takes an output path. Info runs first and must not create image.bin either, which
    // the size check after the loop covers.
    if (std::string(command) == "dump") args.push_back(File("image.bin"));
    ProcessResult r = Run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, std::string(c.text) + "\n");
    EXPECT_NE(r.err, "") << "an explanation for the user";
  }
  // Only a file that decoded in part has an image to write.
  EXPECT_EQ(ReadBytes(File("image.bin")).size(), c.size == -3 ? IMAGE_CAPACITY : 0u);
}

// The lambda turns each case's name into the test's suffix, so names must be unique and hold only
// letters, digits and underscores. OneShort tests the size check at its edge, one byte below the
// required size.
INSTANTIATE_TEST_SUITE_P(Texts, CliLoadFailure,
                         ::testing::Values(FailureCase{"NoPath", -2, "Select Data File"},
                                           FailureCase{"Missing", -1, "Open Data file: ERROR"},
                                           FailureCase{"OneShort", DATA_FILE_SIZE - 1, "File Size: ERROR"},
                                           FailureCase{"Damaged", -3, "Decode ERROR"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The test process itself holds the file while the command runs. The second run, after the close,
// shows that the holding caused the refusal and not the file's content.
TEST_F(Cli, AFileAnotherProgramHoldsOpenCannotBeOpened) {
  std::string path = DataFile("HELD.DAT", Bytes(IMAGE_CAPACITY, 0xFF));
  platform::FileHandle held = platform::OpenFileForRead(path.c_str());
  ASSERT_NE(held, platform::INVALID_FILE);
  ProcessResult r = Run({"info", path});
  platform::CloseFile(held);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, std::string("Open Data file: ERROR") + "\n");
  EXPECT_NE(r.err.find("another program held it open"), std::string::npos) << r.err;
  EXPECT_EQ(Run({"info", path}).status, 0) << "free again once closed";
}

// The counterpart of the test above: a file held throughout is refused, but loaders that merely
// overlap must not make each other fail. Six threads run the command eight times each, 48 loads of
// one file.
TEST_F(Cli, StationsLoadingOneDataFileAtOnceAllLoadIt) {
  Bytes image(IMAGE_CAPACITY, 0xFF);
  // A step of 7 puts data into every 64-byte flash block, so each load has the whole flash to
  // decode.
  for (std::uint32_t i = 0; i < FLASH_IMAGE_SIZE; i += 7) image[i] = static_cast<std::uint8_t>(i);
  const std::string path = DataFile("SHARED.DAT", image);
  constexpr int STATIONS = 6;
  constexpr int RUNS = 8;
  // Sized before the threads start, and each thread appends only to its own inner vector, so no
  // lock is needed. The results are read after the joins.
  std::vector<std::vector<ProcessResult>> results(STATIONS);
  std::vector<std::thread> stations;
  for (int s = 0; s < STATIONS; ++s)
    stations.emplace_back([&, s] {
      for (int i = 0; i < RUNS; ++i)
        results[s].push_back(testsupport::RunProcess(testsupport::BinPath(CLI_NAME), {"info", path},
                                                     File("out-" + std::to_string(s)),
                                                     File("err-" + std::to_string(s))));
    });
  for (auto& t : stations) t.join();
  for (const auto& station : results)
    for (const ProcessResult& r : station) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(r.out.substr(0, 3), "OK\n");
    }
}

TEST_F(Cli, InfoWarnsAboutEepromDataTheTargetNeverGets) {
  Bytes image(IMAGE_CAPACITY, 0xFF);
  // The first byte past the part of the EEPROM that is programmed. It still makes a record in the
  // file, so the output shows one record but no blocks.
  image[EEPROM_IMAGE_OFFSET + EEPROM_PROGRAM_SIZE] = 0x01;
  ProcessResult r = Run({"info", DataFile("HIGH.DAT", image)});
  EXPECT_EQ(r.status, 0);
  // The byte beyond the programmed EEPROM is not in the digest: that of a blank image.
  EXPECT_EQ(r.out,
            "OK\nRecords: 1\nEEPROM blocks: 0 of 128\nFlash blocks: 0 of 2048\n"
            "Image: sha256:b2ec8e44c9e9ca140af4b8bde3e96ec6f23cc21c477d0f0d8a8b1dec85a7abbc\n");
  EXPECT_NE(r.err.find("warning"), std::string::npos) << r.err;
  // 0x2000 is the size of the programmed EEPROM, 128 blocks of 64 bytes.
  EXPECT_NE(r.err.find("0x2000"), std::string::npos) << r.err;
  // Nothing of it reaches the target: write would refuse it.
  EXPECT_NE(r.err.find("holds no data for the target"), std::string::npos) << r.err;
}

// Without --flash-base or --eeprom-base, a binary starts at the first address of its part. Packing
// the same inputs twice without a seed must give identical files.
TEST_F(Cli, PackPlacesBinaryInputsAndIsReproducible) {
  Bytes flash(0x300, 0xC3);
  Bytes eeprom{1, 2, 3};
  WriteBytes(File("flash.bin"), flash);
  WriteBytes(File("eeprom.bin"), eeprom);
  for (const char* out : {"A.DAT", "B.DAT"}) {
    ProcessResult r =
        Run({"pack", "--flash", File("flash.bin"), "--eeprom", File("eeprom.bin"), "-o", File(out)});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // C.DAT is packed without the EEPROM input, so it would differ from A.DAT as a whole in any
  // case. That is why only the first byte is compared to see the effect of the seed.
  ProcessResult seeded = Run({"pack", "--flash", File("flash.bin"), "--seed", "77", "-o", File("C.DAT")});
  ASSERT_EQ(seeded.status, 0) << seeded.err;

  Bytes a = ReadBytes(File("A.DAT"));
  ASSERT_EQ(a.size(), DATA_FILE_SIZE);
  EXPECT_EQ(a, ReadBytes(File("B.DAT")));
  Bytes expected(IMAGE_CAPACITY, 0xFF);
  std::copy(flash.begin(), flash.end(), expected.begin());
  std::copy(eeprom.begin(), eeprom.end(), expected.begin() + EEPROM_IMAGE_OFFSET);
  EXPECT_EQ(Decoded(a), expected);
  Bytes c = ReadBytes(File("C.DAT"));
  EXPECT_NE(c[0], a[0]) << "another seed, other keys";
}

// The sample firmware's image, read as pack reads it.
Bytes SampleImage(const char* name) {
  // Uses the library's reader directly, with default options, to get the expected image without
  // going through pack. A failed read is reported with the reader's own description, and the test
  // goes on.
  Bytes text = ReadBytes(Sample(name));
  Bytes image(IMAGE_CAPACITY, 0xFF);
  FirmwarePlacement placement(image.data());
  FirmwareError error;
  EXPECT_EQ(ReadFirmware(text.data(), text.size(), {}, placement, &error), 1) << DescribeFirmwareError(error);
  return image;
}

TEST_F(Cli, PackTakesIntelHexAsItTakesSRecords) {
  const Bytes image = SampleImage("sample-flash.s19");
  // Writes out the whole flash, blank bytes included. The two data files must still be identical,
  // so neither the input format nor explicit 0xFF bytes may leave a trace in the output.
  WriteText(File("flash.hex"), FormatIntelHex({{0x7E0000, image.data(), FLASH_IMAGE_SIZE}}));
  ProcessResult srec = Run({"pack", "--flash", Sample("sample-flash.s19"), "-o", File("S.DAT")});
  ASSERT_EQ(srec.status, 0) << srec.err;
  ProcessResult hex = Run({"pack", "--flash", File("flash.hex"), "-o", File("H.DAT")});
  ASSERT_EQ(hex.status, 0) << hex.err;
  EXPECT_NE(hex.err.find("Intel HEX"), std::string::npos) << hex.err;
  EXPECT_EQ(Decoded(ReadBytes(File("H.DAT"))), image);
  EXPECT_EQ(ReadBytes(File("H.DAT")), ReadBytes(File("S.DAT")));
}

TEST_F(Cli, PackPlacesABinaryAtItsBase) {
  Bytes code(0x10000, 0xC3);
  // Marks the start, since a shift inside a run of equal bytes would be hard to see.
  code[0] = 0x01;
  WriteBytes(File("high.bin"), code);
  WriteBytes(File("cal.bin"), Bytes{0x81, 0x82});
  // The bases are absolute addresses, in hexadecimal or decimal. The flash starts at 0x7E0000, so
  // 0x7F0000 is image offset 0x10000 and the 0x10000 bytes end exactly at the flash's last
  // address. The EEPROM starts at 0x100000, so 0x101000 is offset 0x1000 in its part.
  ProcessResult r =
      Run({"pack", "--flash", File("high.bin"), "--flash-base", "0x7F0000", "--eeprom", File("cal.bin"),
           "--eeprom-base", "1052672", "-o", File("B.DAT")});  // 0x101000, in decimal
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("binary at 0x7F0000"), std::string::npos) << r.err;
  Bytes expected(IMAGE_CAPACITY, 0xFF);
  std::copy(code.begin(), code.end(), expected.begin() + 0x10000);
  expected[EEPROM_IMAGE_OFFSET + 0x1000] = 0x81;
  expected[EEPROM_IMAGE_OFFSET + 0x1001] = 0x82;
  EXPECT_EQ(Decoded(ReadBytes(File("B.DAT"))), expected);
}

// What editors and transfers leave behind the end is no reason for a word.
TEST_F(Cli, PackAcceptsPaddingBehindTextSilently) {
  Bytes text = ReadBytes(Sample("sample-eeprom.s19"));
  // 0x1A is Ctrl-Z, the old DOS end-of-file mark. The zeros after it imitate padding to a fixed
  // block size.
  text.push_back(0x1A);
  text.insert(text.end(), 100, 0x00);
  WriteBytes(File("padded.s19"), text);
  ProcessResult r = Run({"pack", "--eeprom", File("padded.s19"), "-o", File("P.DAT")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  EXPECT_EQ(Decoded(ReadBytes(File("P.DAT"))), SampleImage("sample-eeprom.s19"));
}

std::string Fixture(const char* name) {
  return std::string(CORVANTA_FIXTURES_DIR) + "/" + name;
}

// The "Image: sha256:..." line of a pack's standard error.
std::string ImageLine(const std::string& err) {
  // Returns an empty string when there is no such line. Two missing lines would compare equal, so
  // the caller first asserts that its reference is not empty. A last line without a newline is
  // taken to its end, as substr limits the length.
  const std::size_t at = err.find("Image: sha256:");
  return at == std::string::npos ? std::string() : err.substr(at, err.find('\n', at) - at);
}

// S-records, ELF files of either byte order and banked addresses must all give one and the same
// image. The first pack is the reference for the cases.
TEST_F(Cli, PackTakesElfAndBankedFilesAsTheToolchainGivesThem) {
  ProcessResult srec = Run({"pack", "--flash", Fixture("global.s19"), "-o", File("S.DAT")});
  ASSERT_EQ(srec.status, 0) << srec.err;
  ASSERT_NE(ImageLine(srec.err), "");
  struct Case {
    std::vector<std::string> args;
    const char* note;
  };
  // The last case passes its file as --eeprom and still has to match the reference. So the option
  // does not limit the part that addressed data goes to; the addresses decide.
  const Case cases[] = {
      {{"--flash", Fixture("global64.elf")},
       "ELF (ELF64 little-endian, x86-64, segments 0, 1, 2), 368 bytes"},
      {{"--flash", Fixture("global32be.elf"), "--format", "elf"}, "ELF (ELF32 big-endian, no machine"},
      {{"--flash", Fixture("banked.s19"), "--addresses", "banked"}, "S-records, 24 data records"},
      {{"--eeprom", Fixture("banked.elf"), "--addresses", "banked"}, "segments 0, 1, 2"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"pack"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-o", File("E.DAT")});
    ProcessResult r = Run(args);
    // args[1] is the input's path, which tells the cases apart in a failure message.
    ASSERT_EQ(r.status, 0) << c.args[1] << ": " << r.err;
    EXPECT_EQ(ImageLine(r.err), ImageLine(srec.err)) << c.args[1];
    EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
    EXPECT_EQ(Decoded(ReadBytes(File("E.DAT"))), Decoded(ReadBytes(File("S.DAT"))));
  }
  // The same banked file without --addresses banked: its addresses are read as global ones and
  // fall outside the flash. The message has to suggest the option, and no output file may be left
  // behind.
  ProcessResult global = Run({"pack", "--flash", Fixture("banked.s19"), "-o", File("B.DAT")});
  EXPECT_EQ(global.status, 1);
  EXPECT_NE(global.err.find("line 2, address 0x00FF00: address outside flash"), std::string::npos)
      << global.err;
  EXPECT_NE(global.err.find("give --addresses banked"), std::string::npos) << global.err;
  EXPECT_FALSE(platform::PathExists(File("B.DAT").c_str()));
  // Two inputs that give one address different bytes: the ELF's segment is named.
  WriteText(File("other.s19"), "S2051000009951\nS804000000FB\n");
  // The ELF also holds EEPROM data at 0x100000, where its first byte is 0x11. The S-record gives
  // 0x99 for that address, so the inputs contradict each other and pack must refuse.
  ProcessResult clash =
      Run({"pack", "--flash", Fixture("global64.elf"), "--eeprom", File("other.s19"), "-o", File("B.DAT")});
  EXPECT_EQ(clash.status, 1);
  EXPECT_NE(clash.err.find(" line 1 gives address 0x100000 0x99 where --flash " + Fixture("global64.elf") +
                           " segment 0 gave 0x11"),
            std::string::npos)
      << clash.err;
}

// The data fills the first 2 and the last 4 of the 2048 flash blocks, which leaves 2042 blocks of
// zeros between them. The first of these is at 0x7E0000 + 2 * 64 = 0x7E0080. The same file with
// gaps of 0xFF must give no warning.
TEST_F(Cli, PackWarnsAboutABinaryWhoseGapsWereFilledWithZeros) {
  ProcessResult zeros = Run({"pack", "--flash", Fixture("zero-gaps.bin"), "-o", File("Z.DAT")});
  ASSERT_EQ(zeros.status, 0) << zeros.err;
  EXPECT_NE(zeros.err.find("warning: " + Fixture("zero-gaps.bin") +
                           ": 2042 whole 64-byte blocks of 0x00 between data, the first at 0x7E0080"),
            std::string::npos)
      << zeros.err;
  EXPECT_NE(zeros.err.find("--gap-fill 0xFF"), std::string::npos);
  ProcessResult filled = Run({"pack", "--flash", Fixture("ff-gaps.bin"), "-o", File("F.DAT")});
  ASSERT_EQ(filled.status, 0) << filled.err;
  EXPECT_EQ(filled.err.find("warning"), std::string::npos) << filled.err;
  // One file is given for both parts. It names each address twice but with the same byte, which is
  // not a conflict.
  ProcessResult srec =
      Run({"pack", "--flash", Fixture("global.s19"), "--eeprom", Fixture("global.s19"), "-o", File("S.DAT")});
  ASSERT_EQ(srec.status, 0) << srec.err;
  Bytes flashOnly = Decoded(ReadBytes(File("S.DAT")));
  // The binary covers the flash alone, while the S-records also fill EEPROM, so that part is
  // blanked before the comparison.
  std::fill(flashOnly.begin() + EEPROM_IMAGE_OFFSET, flashOnly.end(), 0xFF);
  EXPECT_EQ(Decoded(ReadBytes(File("F.DAT"))), flashOnly);  // the same flash as the S-records
}

TEST_F(Cli, InfoMapAndPackDryRunShowTheRangesAndWarnOnBlankVectors) {
  ProcessResult dry = Run({"pack", "--flash", Fixture("global64.elf"), "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  // Blocks and bytes agree: 64 bytes are 1 block, and 128 + 256 bytes are 6 blocks of 64. Info on
  // the packed file must show the same text as the dry run.
  const std::string map =
      "EEPROM: 1 of 128 blocks\n  0x100000-0x10003F  64 bytes\nFLASH: 6 of 2048 blocks\n"
      "  0x7E0000-0x7E007F  128 bytes\n  0x7FFF00-0x7FFFFF  256 bytes\n";
  EXPECT_EQ(dry.out.substr(0, map.size()), map);
  EXPECT_EQ(dry.err.find("warning"), std::string::npos) << dry.err;

  ASSERT_EQ(Run({"pack", "--flash", Fixture("global64.elf"), "-o", File("E.DAT")}).status, 0);
  ProcessResult info = Run({"info", "--map", File("E.DAT")});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find(map), std::string::npos) << info.out;

  // Code without its vectors: pack, pack --dry-run and info --map all say so.
  Bytes code(0x2000, 0x12);
  WriteBytes(File("code.bin"), code);
  ProcessResult packed = Run({"pack", "--flash", File("code.bin"), "-o", File("C.DAT")});
  ASSERT_EQ(packed.status, 0) << packed.err;
  const std::string vectors =
      "warning: the flash's top 256 bytes (0x7FFF00-0x7FFFFF, the reset and interrupt "
      "vectors) are blank: the board will not start";
  EXPECT_NE(packed.err.find(vectors), std::string::npos) << packed.err;
  ProcessResult json = Run({"info", "--map", "--json", File("C.DAT")});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"map\":{\"eeprom\":{\"blocks\":0,\"block_count\":128,\"ranges\":[]},"
                          "\"flash\":{\"blocks\":128,\"block_count\":2048,\"ranges\":[{\"first\":"
                          "\"0x7E0000\",\"last\":\"0x7E1FFF\",\"bytes\":8192}]},\"vectors_blank\":true"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.err.find(vectors), std::string::npos) << json.err;
  ProcessResult dryJson = Run({"pack", "--flash", File("code.bin"), "--dry-run", "--json"});
  ASSERT_EQ(dryJson.status, 0) << dryJson.err;
  // rfind from position 0 can match only at the start, so this checks what the output begins with.
  EXPECT_EQ(dryJson.out.rfind("{\"eeprom\":{\"blocks\":0", 0), 0u) << dryJson.out;
  EXPECT_NE(dryJson.out.find("\"image\":\"sha256:"), std::string::npos) << dryJson.out;
  EXPECT_NE(dryJson.err.find(vectors), std::string::npos);
}

TEST_F(Cli, PackAllowBlankMakesAnEraseFile) {
  // A header and an end record with no data between them, so the file is valid S-record text that
  // describes a blank target.
  WriteText(File("erased.s19"), "S0030000FC\nS9030000FC\n");  // what read gives for an erased target
  // Refused by default, so that a blank image is packed only when asked for with --allow-blank.
  // Info still notes that such a file holds no data.
  ProcessResult refused = Run({"pack", "--flash", File("erased.s19"), "-o", File("E.DAT")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("holds no data"), std::string::npos) << refused.err;
  ProcessResult made = Run({"pack", "--flash", File("erased.s19"), "--allow-blank", "-o", File("E.DAT")});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(Decoded(ReadBytes(File("E.DAT"))), Bytes(IMAGE_CAPACITY, 0xFF));
  ProcessResult info = Run({"info", File("E.DAT")});
  EXPECT_NE(info.err.find("holds no data for the target"), std::string::npos) << info.err;
}

// A dash as the input path means standard input, which RunProcess connects to the sample through
// its last argument. Without a file name, the format has to be recognised from the content.
TEST_F(Cli, PackReadsStandardInput) {
  ProcessResult r =
      testsupport::RunProcess(testsupport::BinPath(CLI_NAME), {"pack", "--flash", "-", "-o", File("I.DAT")},
                              File("stdout.txt"), File("stderr.txt"), Sample("sample-flash.s19"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Decoded(ReadBytes(File("I.DAT"))), SampleImage("sample-flash.s19"));
}

#ifndef _WIN32
// A FIFO (as bash's <(...) gives) has no size: it is read to its end.
TEST_F(Cli, PackReadsAFifoToItsEnd) {
  const std::string fifo = File("flash.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const Bytes text = ReadBytes(Sample("sample-flash.s19"));
  // The writer needs its own thread: opening a FIFO for writing blocks until a reader opens the
  // other end, and here the reader is the command started below.
  std::thread writer([&] {
    std::FILE* out = std::fopen(fifo.c_str(), "wb");
    // Flushing every 1000 bytes makes the text arrive in pieces, so a reader that stops at the
    // first short read would lose the rest.
    for (std::size_t at = 0; out != nullptr && at < text.size(); at += 1000) {
      std::fwrite(text.data() + at, 1, std::min<std::size_t>(1000, text.size() - at), out);
      std::fflush(out);
    }
    if (out != nullptr) std::fclose(out);
  });
  ProcessResult r = Run({"pack", "--flash", fifo, "-o", File("F.DAT")});
  writer.join();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Decoded(ReadBytes(File("F.DAT"))), SampleImage("sample-flash.s19"));
}

// A note names its input whole, however deep its folder: longer than any buffer a note was
// ever formatted into.
TEST_F(Cli, PackNotesAnInputInADeepFolderWhole) {
  std::string folder = File("deep");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // Twelve levels of 241 characters add 2892 to the path. Each name is 240 long, to stay under the
  // usual limit of 255 for one name.
  for (char c = 'a'; c < 'a' + 12; ++c) {
    folder += "/" + std::string(240, c);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << folder.size();
  }
  const std::string input = folder + "/flash.s19";
  // Checks the premise: if the folders were made shorter, the test would otherwise pass without
  // testing a long path.
  ASSERT_GT(input.size(), 2048u);
  WriteBytes(input, ReadBytes(Sample("sample-flash.s19")));
  ProcessResult r = Run({"pack", "--flash", input, "-o", File("D.DAT")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(input + ": S-records, "), std::string::npos) << r.err.substr(0, 300);
}
#endif

// A command line that must be refused and a piece of the message it must give. In args the "@"
// counts only as the first character; in says it is replaced wherever it stands.
struct UsageCase {
  const char* name;
  std::vector<std::string> args;  // "@" is replaced by the test's folder
  const char* says;               // on standard error ("@" as in args)
};
void PrintTo(const UsageCase& c, std::ostream* os) {
  *os << c.name;
}

class CliUsage : public Cli, public ::testing::WithParamInterface<UsageCase> {};

// Every case gets the same set of input files, most of them wrong in one particular way, and picks
// those it needs. A refusal means status 1, the message on standard error and nothing on standard
// output.
TEST_P(CliUsage, IsRefusedWithStatusOne) {
  WriteBytes(File("bad.s19"),
             Bytes{'S', '2', '0', '5', '7', 'E', '0', '0', '0', '0', '0', '1', '7', 'B', '\n',
                   'S', '2', '0', '5', '7', 'E', '0', '0', '0', '1', '0', '1', '0', '0', '\n'});
  // The second record sums to 0x49, so its checksum should be 0xB7 and the 01 is wrong. Its
  // address is 0x7E0000 from the first record plus 0x40.
  WriteText(File("bad.hex"), ":02000004007E7C\n:0300400001020301\n:00000001FF\n");
  WriteText(File("twice.hex"), ":02000004007E7C\n:020010000102EB\n:0100110009E5\n:00000001FF\n");
  WriteText(File("eeprom.s19"), "S20510000001E9\nS804000000FB\n");
  WriteText(File("flash.s19"),
            "S0030000FC\nS20510000002E8\nS804000000FB\n");  // the same address, another byte
  WriteText(File("unknown.txt"), "firmware v1.2\nsee the manual\n");
  // Valid Intel HEX by itself, so the encoding is the only reason for refusing the UTF-16 copy.
  const std::string hex = ":02000004007E7C\r\n:0100000001FE\r\n:00000001FF\r\n";
  Bytes utf16{0xFF, 0xFE};  // as Windows PowerShell's > saves it
  // A zero after each ASCII character makes it little-endian UTF-16, as the FF FE mark in front
  // announces.
  for (char c : hex) utf16.insert(utf16.end(), {static_cast<std::uint8_t>(c), 0});
  WriteBytes(File("utf16.hex"), utf16);
  WriteBytes(File("empty.bin"), {});
  WriteBytes(File("blank.bin"), Bytes(0x800, 0xFF));
  // 256 bytes. At base 0x7FFF80 just 128 bytes of flash are left, which the BaseThatDoesNotFit
  // case relies on.
  WriteBytes(File("code.bin"), Bytes(0x100, 0xC3));
  // The ELF magic and a few identification bytes, enough to be recognised as ELF but far too short
  // for a header.
  WriteBytes(File("fw.elf"), Bytes{0x7F, 'E', 'L', 'F', 1, 2, 1, 0});
  std::vector<std::string> args;
  for (std::string a : GetParam().args) {
    if (!a.empty() && a[0] == '@') a = File(a.substr(1));
    args.push_back(a);
  }
  ProcessResult r = Run(args);
  EXPECT_EQ(r.status, 1);
  // The folder is known only at run time, so messages that quote a full path are written with "@"
  // and completed here.
  std::string says = GetParam().says;  // "@" is replaced here too
  for (std::size_t at = says.find('@'); at != std::string::npos; at = says.find('@', at))
    says.replace(at, 1, File(""));
  EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

// Several cases pass the damaged bad.s19 and yet expect a message about the options, such as the
// missing --output or the negative seed. So a mistake on the command line must be reported even
// when the input is bad too.
INSTANTIATE_TEST_SUITE_P(
    Errors, CliUsage,
    ::testing::Values(
        UsageCase{"NoCommand", {}, "subcommand"}, UsageCase{"UnknownCommand", {"frobnicate"}, "frobnicate"},
        UsageCase{"InfoWithoutFile", {"info"}, "FILE.DAT"},
        UsageCase{"PackWithoutInput", {"pack", "-o", "@OUT.DAT"}, "--flash"},
        UsageCase{"PackWithoutOutput", {"pack", "--flash", "@bad.s19"}, "--output"},
        UsageCase{"NegativeSeed", {"pack", "--flash", "@bad.s19", "--seed", "-1", "-o", "@O.DAT"}, "seed"},
        UsageCase{"BadSRecord",
                  {"pack", "--flash", "@bad.s19", "-o", "@OUT.DAT"},
                  "line 2, address 0x7E0001: checksum"},
        UsageCase{"MissingInput", {"pack", "--eeprom", "@none.bin", "-o", "@OUT.DAT"}, "none.bin"},
        UsageCase{"OutputIsAnInput", {"pack", "--flash", "@bad.s19", "-o", "@bad.s19"}, "input"},
        UsageCase{"DumpOverItsDataFile", {"dump", "@bad.s19", "@bad.s19"}, "data file"},
        UsageCase{"BadHexChecksum",
                  {"pack", "--flash", "@bad.hex", "-o", "@OUT.DAT"},
                  "bad.hex: line 2, address 0x7E0040: checksum 0x01 does not match 0xB7"},
        UsageCase{"OneAddressTwoBytes",
                  {"pack", "--flash", "@twice.hex", "-o", "@OUT.DAT"},
                  "line 3, address 0x7E0011: gives 0x09 where line 2 gave 0x02"},
        UsageCase{"TwoInputsOneAddress",
                  {"pack", "--flash", "@flash.s19", "--eeprom", "@eeprom.s19", "-o", "@OUT.DAT"},
                  "@eeprom.s19 line 1 gives address 0x100000 0x01 where --flash @flash.s19 line 2 gave 0x02"},
        UsageCase{"UnknownText",
                  {"pack", "--eeprom", "@unknown.txt", "-o", "@OUT.DAT"},
                  "unknown.txt: line 1: not S-records, Intel HEX or a binary image; give --format"},
        UsageCase{"Utf16Text",
                  {"pack", "--flash", "@utf16.hex", "-o", "@OUT.DAT"},
                  "utf16.hex: line 1: UTF-16 text: S-records and Intel HEX are read as ASCII"},
        UsageCase{"UnknownFormatName",
                  {"pack", "--flash", "@code.bin", "--format", "coff", "-o", "@OUT.DAT"},
                  "coff"},
        UsageCase{"NamedFormatThatIsNot",
                  {"pack", "--flash", "@code.bin", "--flash-format", "ihex", "-o", "@OUT.DAT"},
                  "line 1: not an Intel HEX record"},
        UsageCase{"ElfNamedABinary",
                  {"pack", "--flash", "@fw.elf", "--format", "bin", "-o", "@OUT.DAT"},
                  "fw.elf: an ELF file, not a raw binary: give --format elf or auto"},
        UsageCase{"ElfWithoutSegments",
                  {"pack", "--flash", "@fw.elf", "-o", "@OUT.DAT"},
                  "fw.elf: ELF header cut short"},
        UsageCase{"DryRunWithOutput",
                  {"pack", "--flash", "@code.bin", "--dry-run", "-o", "@OUT.DAT"},
                  "--dry-run writes nothing"},
        UsageCase{"JsonWithoutDryRun",
                  {"pack", "--flash", "@code.bin", "--json", "-o", "@OUT.DAT"},
                  "--json is for --dry-run"},
        UsageCase{"UnknownAddressMode",
                  {"pack", "--flash", "@code.bin", "--addresses", "paged", "-o", "@OUT.DAT"},
                  "--addresses"},
        UsageCase{"EmptyInput", {"pack", "--flash", "@empty.bin", "-o", "@OUT.DAT"}, "empty.bin: is empty"},
        UsageCase{"NoData", {"pack", "--flash", "@blank.bin", "-o", "@OUT.DAT"}, "only blank"},
        UsageCase{"BaseThatDoesNotFit",
                  {"pack", "--flash", "@code.bin", "--flash-base", "0x7FFF80", "-o", "@OUT.DAT"},
                  "256 bytes from 0x7FFF80 do not fit the flash"},
        UsageCase{"BaseOfRecords",
                  {"pack", "--flash", "@bad.hex", "--flash-base", "0x7F0000", "-o", "@OUT.DAT"},
                  "for raw binaries"},
        UsageCase{"BaseWithoutItsInput",
                  {"pack", "--flash", "@code.bin", "--eeprom-base", "0x100000", "-o", "@OUT.DAT"},
                  "--eeprom-base is given without --eeprom"},
        UsageCase{"BaseThatIsNoNumber",
                  {"pack", "--flash", "@code.bin", "--flash-base", "0x7G0000", "-o", "@OUT.DAT"},
                  "not an address"},
        UsageCase{"StandardInputTwice",
                  {"pack", "--flash", "-", "--eeprom", "-", "-o", "@OUT.DAT"},
                  "standard input"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both go to standard output with status 0, unlike the usage errors above. The version line is
// compared exactly, the help text only for a few words.
TEST_F(Cli, HelpAndVersion) {
  ProcessResult help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* word : {"info", "dump", "pack", "Exit status"})
    EXPECT_NE(help.out.find(word), std::string::npos);
  ProcessResult version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string(CLI_NAME) + " " + CORVANTA_VERSION + "\n");
}
