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
  enum FileKind { SOME, BLANK, FIRST_BYTE_FLIPPED, BEYOND_TARGET_ONLY } file;
  enum Expect { NONE, RIGHT, WRONG, RIGHT_UPPER, MALFORMED } expect;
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
};

class ImageCheckTest : public CorvantaRun, public testing::WithParamInterface<CheckRow> {};

TEST_P(ImageCheckTest, RefusedBeforeConnectingOrWritten) {
  const CheckRow& row = GetParam();
  Bytes img = row.file == CheckRow::SOME ? SomeImage() : BlankImage();
  if (row.file == CheckRow::BEYOND_TARGET_ONLY)
    FillBlock(img, image::EEPROM_IMAGE_OFFSET, image::EEPROM_BLOCK_COUNT);
  std::string path = DataFile(img);
  if (row.file == CheckRow::FIRST_BYTE_FLIPPED) {
    Bytes file = EncodedFile(SomeImage());
    file[0] ^= 0xFF;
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
  // Every run that decodes names its image, as info does.
  if (row.expect != CheckRow::MALFORMED && row.file != CheckRow::FIRST_BYTE_FLIPPED) {
    EXPECT_THAT(r.err, HasSubstr("Image: sha256:" + digest + "\n"));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryRow, ImageCheckTest, testing::ValuesIn(CHECKS),
                         [](const testing::TestParamInfo<CheckRow>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
