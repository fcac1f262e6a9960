// write checks the decoded image before anything reaches the dongle: a data file without
// data, or with an image other than the one expected, erases no board.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/CorvantaRun.h"
#include "image/ImageDigest.h"

namespace e2e {
namespace {

using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

Bytes SomeImage() {
  Bytes img = BlankImage();
  FillBlock(img, image::EEPROM_IMAGE_OFFSET, 3);
  for (std::uint32_t i : {0u, 7u}) FillBlock(img, image::FLASH_IMAGE_OFFSET, i);
  return img;
}

std::string DigestOf(const Bytes& img) {
  return image::ImageSha256(img.data());
}

struct CheckRow {
  const char* name;
  enum FileKind {
    SOME,
    BLANK,
    FIRST_BYTE_FLIPPED,
    LATER_TYPE_BIT7,
    ADDRESS_BIT_FLIPPED,
    BEYOND_TARGET_ONLY
  } file;
  // INTENDED: the digest of the image the file was made from, before it was damaged.
  enum Expect { NONE, RIGHT, WRONG, RIGHT_UPPER, MALFORMED, INTENDED } expect;
  bool allowBlank;
  int status;
  const char* says;  // on standard error; null: nothing in particular
  friend void PrintTo(const CheckRow& row, std::ostream* os) { *os << row.name; }
};

const char* const HOLDS_NO_DATA = "the data file holds no data; nothing would be written after the erase";

const CheckRow CHECKS[] = {
    {"Blank", CheckRow::BLANK, CheckRow::NONE, false, 2, HOLDS_NO_DATA},
    // Byte 0 XOR 0xFF turns the first record into an end record: no data decodes.
    {"FirstByteFlipped", CheckRow::FIRST_BYTE_FLIPPED, CheckRow::NONE, false, 2, HOLDS_NO_DATA},
    // Data only where the target never gets it.
    {"OnlyBeyondTheTarget", CheckRow::BEYOND_TARGET_ONLY, CheckRow::NONE, false, 2, HOLDS_NO_DATA},
    {"BlankAllowed", CheckRow::BLANK, CheckRow::NONE, true, 0, nullptr},
    {"ExpectedImage", CheckRow::SOME, CheckRow::RIGHT, false, 0, nullptr},
    {"ExpectedInCapitals", CheckRow::SOME, CheckRow::RIGHT_UPPER, false, 0, nullptr},
    {"AnotherImage", CheckRow::SOME, CheckRow::WRONG, false, 2, "not the expected sha256:"},
    {"AnotherImageAlsoWhenBlankIsAllowed", CheckRow::BLANK, CheckRow::WRONG, true, 2,
     "not the expected sha256:"},
    {"NotADigest", CheckRow::SOME, CheckRow::MALFORMED, false, 1, "not a SHA-256"},
    // Damage that still decodes OK, to less data or to data elsewhere: only the digest of
    // the image the file was made from tells.
    {"FirstByteFlippedAgainstItsDigest", CheckRow::FIRST_BYTE_FLIPPED, CheckRow::INTENDED, true, 2,
     "not the expected sha256:"},
    // Bit 7 of the second record's type byte makes it an end record.
    {"LaterTypeBit7AgainstItsDigest", CheckRow::LATER_TYPE_BIT7, CheckRow::INTENDED, false, 2,
     "not the expected sha256:"},
    // An address bit moves the record's bytes elsewhere in their memory.
    {"AddressBitFlippedAgainstItsDigest", CheckRow::ADDRESS_BIT_FLIPPED, CheckRow::INTENDED, false, 2,
     "not the expected sha256:"},
};

class ImageCheckTest : public CorvantaRun, public testing::WithParamInterface<CheckRow> {};

TEST_P(ImageCheckTest, RefusedBeforeConnectingOrWritten) {
  const CheckRow& row = GetParam();
  Bytes img = row.file == CheckRow::SOME ? SomeImage() : BlankImage();
  if (row.file == CheckRow::BEYOND_TARGET_ONLY)
    FillBlock(img, image::EEPROM_IMAGE_OFFSET, image::EEPROM_BLOCK_COUNT);
  std::string path = DataFile(img);
  const bool damaged = row.file == CheckRow::FIRST_BYTE_FLIPPED || row.file == CheckRow::LATER_TYPE_BIT7 ||
                       row.file == CheckRow::ADDRESS_BIT_FLIPPED;
  if (damaged) {
    Bytes file = EncodedFile(SomeImage());
    // A record: key, type and length, address bits 7-0, 15-8, 23-16 (all XOR the key),
    // the data, the checksum.
    const std::size_t second = ((file[1] ^ file[0]) & 0x3F) + 1 + 6;
    switch (row.file) {
      case CheckRow::FIRST_BYTE_FLIPPED: file[0] ^= 0xFF; break;
      case CheckRow::LATER_TYPE_BIT7: file[second + 1] ^= 0x80; break;
      default: file[3] ^= 0x04; break;  // 0x400 further on, or back
    }
    testsupport::WriteBytes(path, file);
  }
  const std::string digest = DigestOf(img);
  const std::string other = DigestOf(SomeImage()) == digest ? DigestOf(BlankImage()) : DigestOf(SomeImage());

  std::vector<std::string> args{"write", path};
  switch (row.expect) {
    case CheckRow::NONE: break;
    case CheckRow::RIGHT: args.insert(args.end(), {"--expect-image", "sha256:" + digest}); break;
    case CheckRow::RIGHT_UPPER: {
      std::string upper = digest;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      args.insert(args.end(), {"--expect-image", upper});
      break;
    }
    case CheckRow::WRONG: args.insert(args.end(), {"--expect-image", other}); break;
    case CheckRow::MALFORMED: args.insert(args.end(), {"--expect-image", digest.substr(1)}); break;
    case CheckRow::INTENDED: args.insert(args.end(), {"--expect-image", DigestOf(SomeImage())}); break;
  }
  if (row.allowBlank) args.push_back("--allow-blank");
  ProcessResult r = Run(args);

  EXPECT_EQ(row.status, r.status) << r.out << r.err;
  if (row.says != nullptr) {
    EXPECT_THAT(r.err, HasSubstr(row.says));
  }
  if (row.status == 0) {
    EXPECT_EQ(1, Counter("CMD_ERASE"));
    EXPECT_EQ(Slice(img, 0, image::FLASH_IMAGE_SIZE), PFlash());
  } else {
    EXPECT_THAT(r.out, IsEmpty());
    EXPECT_EQ(-1, Counter("transfers")) << "the dongle is never reached: " << Trace();
  }
  if (row.expect == CheckRow::WRONG) {
    EXPECT_THAT(r.err, HasSubstr("image is sha256:" + digest));
    EXPECT_THAT(r.err, HasSubstr("expected sha256:" + other));
  }
  if (row.expect == CheckRow::INTENDED) {
    EXPECT_THAT(r.err, HasSubstr("expected sha256:" + DigestOf(SomeImage())));
    EXPECT_THAT(r.err, Not(HasSubstr("image is sha256:" + DigestOf(SomeImage()))));
  }
  // Every run that decodes names its image, as info does.
  if (row.expect != CheckRow::MALFORMED && !damaged) {
    EXPECT_THAT(r.err, HasSubstr("Image: sha256:" + digest + "\n"));
  }
}

class DamagedFileTest : public CorvantaRun {
 public:
  // The sample firmware packed by the command line, and its digest file beside it.
  std::string PackSample() {
    const std::string path = dir.File("S.DAT");
    ProcessResult r = Run({"pack", "--flash", SAMPLES_DIR "/sample-flash.s19", "--eeprom",
                           SAMPLES_DIR "/sample-eeprom.s19", "-o", path},
                          {}, false);
    EXPECT_EQ(0, r.status) << r.err;
    return path;
  }
  void Flip(const std::string& path, std::size_t at, std::uint8_t bits) {
    Bytes file = testsupport::ReadBytes(path);
    file.at(at) ^= bits;
    testsupport::WriteBytes(path, file);
  }
};

// pack's digest file is sha256sum's line for the data file; a genuine file passes.
TEST_F(DamagedFileTest, PackWritesTheFilesDigestBesideItAndAGenuineFilePasses) {
  const std::string path = PackSample();
  const Bytes file = testsupport::ReadBytes(path);
  EXPECT_EQ(image::BytesSha256(file.data(), static_cast<std::uint32_t>(file.size())) + "  S.DAT\n",
            ReadText(path + ".sha256"));
  ProcessResult info = Run({"info", path}, {}, false);
  EXPECT_EQ(0, info.status);
  EXPECT_THAT(info.err, Not(HasSubstr("damaged")));
  ProcessResult write = Run({"write", path});
  EXPECT_EQ(0, write.status) << write.err;
}

// Byte 27999 of the sample's file is the type byte of a flash record; with bit 7 flipped it is
// an end record and the 454 records behind it would never be written. info warns, write
// refuses before the dongle, --allow-damaged writes what the file decodes to.
TEST_F(DamagedFileTest, AnEndRecordWithRecordsBehindItIsRefusedUnlessAllowed) {
  const std::string path = PackSample();
  std::filesystem::remove(path + ".sha256");
  Flip(path, 27999, 0x80);
  ProcessResult info = Run({"info", path}, {}, false);
  EXPECT_EQ(0, info.status);
  EXPECT_THAT(info.out, HasSubstr("Records: 400"));
  EXPECT_THAT(info.err,
              HasSubstr("the data file looks damaged: 454 data records follow the end record at offset "
                        "0x06D5E"));
  ProcessResult write = Run({"write", path});
  EXPECT_EQ(2, write.status);
  EXPECT_THAT(write.out, IsEmpty());
  EXPECT_THAT(write.err, HasSubstr("the data file looks damaged: 454 data records follow"));
  EXPECT_EQ(-1, Counter("transfers"));
  ProcessResult allowed = Run({"write", path, "--allow-damaged"});
  EXPECT_EQ(0, allowed.status) << allowed.err;
  EXPECT_THAT(allowed.err, HasSubstr("written all the same (--allow-damaged)"));
}

// A digest file that disagrees: both digests named; write refuses even a change that the
// records would never show (a byte behind the end record).
TEST_F(DamagedFileTest, ADigestFileThatDisagreesIsRefusedWithBothDigests) {
  const std::string path = PackSample();
  const Bytes genuine = testsupport::ReadBytes(path);
  Flip(path, genuine.size() - 1, 0x01);
  const Bytes file = testsupport::ReadBytes(path);
  const std::string was = image::BytesSha256(genuine.data(), static_cast<std::uint32_t>(genuine.size()));
  const std::string now = image::BytesSha256(file.data(), static_cast<std::uint32_t>(file.size()));
  const std::string says = "its SHA-256 is " + now + ", but " + path + ".sha256 says " + was;
  ProcessResult info = Run({"info", path, "--json"}, {}, false);
  EXPECT_EQ(0, info.status);
  // (JSON doubles a Windows path's backslashes.)
  EXPECT_THAT(info.out, HasSubstr("\"damaged\":[\"its SHA-256 is " + now + ", but "));
  EXPECT_THAT(info.out, HasSubstr(".sha256 says " + was + "\"]"));
  ProcessResult write = Run({"write", path});
  EXPECT_EQ(2, write.status);
  EXPECT_THAT(write.err, HasSubstr(says));
  EXPECT_EQ(-1, Counter("transfers"));
  testsupport::WriteBytes(path + ".sha256", Bytes{'x', '\n'});
  write = Run({"write", path});
  EXPECT_EQ(2, write.status);
  EXPECT_THAT(write.err, HasSubstr(path + ".sha256 holds no SHA-256 line"));
}

INSTANTIATE_TEST_SUITE_P(EveryRow, ImageCheckTest, testing::ValuesIn(CHECKS),
                         [](const testing::TestParamInfo<CheckRow>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
