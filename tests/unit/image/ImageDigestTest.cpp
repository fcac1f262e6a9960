// The image's digest: which bytes it covers, in which order, and the digests users type.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "image/ImageDigest.h"
#include "image/ImageLayout.h"
#include "platform/Sha256.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The largest offset is 299 * 97 = 29003, so the pattern lies wholly in flash and the EEPROM part
// stays blank.
Bytes SampleImage() {
  Bytes image(image::IMAGE_CAPACITY, image::BLANK_BYTE);
  for (std::uint32_t i = 0; i < 300; ++i)
    image[i * 97 % image::IMAGE_CAPACITY] = static_cast<std::uint8_t>(i);
  return image;
}

// Joins the two programmed parts into one contiguous copy and hashes that, which gives an expected
// value that does not depend on how ImageSha256 walks the image.
TEST(ImageDigest, IsTheFlashImageThenTheProgrammedEeprom) {
  const Bytes image = SampleImage();
  Bytes programmed(image.begin(), image.begin() + image::FLASH_IMAGE_SIZE);
  programmed.insert(programmed.end(), image.begin() + image::EEPROM_IMAGE_OFFSET,
                    image.begin() + image::EEPROM_IMAGE_OFFSET + image::EEPROM_PROGRAM_SIZE);
  const platform::ByteRange whole{programmed.data(), programmed.size()};
  platform::Sha256Digest expected;
  ASSERT_EQ(1, platform::Sha256(&whole, 1, expected));
  std::string hex;
  for (std::uint8_t b : expected) {
    char two[3];
    // The zero padding keeps two digits for each byte: 0x0A gives 0a, not a.
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  EXPECT_EQ(hex, image::ImageSha256(image.data()));
}

// Probes the edges: the first and last byte of each programmed part must count, while the first
// byte past the EEPROM's programmed part and the last byte of the image must not.
TEST(ImageDigest, ChangesWithEveryProgrammedByteAndWithNothingElse) {
  const Bytes base = SampleImage();
  const std::string digest = image::ImageSha256(base.data());
  ASSERT_EQ(image::DIGEST_HEX_LENGTH, digest.size());
  struct Case {
    std::uint32_t offset;
    bool counts;
  };
  for (const Case c :
       {Case{0, true}, Case{image::FLASH_IMAGE_SIZE - 1, true}, Case{image::EEPROM_IMAGE_OFFSET, true},
        Case{image::EEPROM_IMAGE_OFFSET + image::EEPROM_PROGRAM_SIZE - 1, true},
        Case{image::EEPROM_IMAGE_OFFSET + image::EEPROM_PROGRAM_SIZE, false},
        Case{image::IMAGE_CAPACITY - 1, false}}) {
    Bytes changed = base;
    // Flipping one bit changes the byte whatever it held, for example 0xFF to 0x7F.
    changed[c.offset] ^= 0x80;
    EXPECT_EQ(c.counts, image::ImageSha256(changed.data()) != digest) << std::hex << c.offset;
  }
}

TEST(ImageDigest, ParsesWhatUsersType) {
  const std::string lower = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
  EXPECT_EQ(lower, image::ParseSha256(lower));
  EXPECT_EQ(lower, image::ParseSha256("sha256:" + lower));
  EXPECT_EQ(lower, image::ParseSha256("CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0"));
  // Two of these have exactly 64 characters after any prefix, one with a g and one with a leading
  // space, so a length check alone would let them through. The prefix is matched in lower case
  // only, though the digits may be in either case.
  for (const std::string& bad : {std::string(""), lower.substr(1), lower + "0",
                                 "sha256:" + lower.substr(1) + "g", "SHA256:" + lower, " " + lower.substr(1)})
    EXPECT_EQ("", image::ParseSha256(bad)) << bad;
}

}  // namespace
