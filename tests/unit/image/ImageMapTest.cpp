/*
 * Builds images with a few bytes set, maps them with MapImage and checks the resulting ranges,
 * block counts and warnings. Ranges are made of whole 64-byte blocks, so one set byte shows up as
 * a full block. MapWarnings works from the finished map alone, without the image.
 */
#include <gtest/gtest.h>

#include <vector>

#include "image/ImageLayout.h"
#include "image/ImageMap.h"

using namespace image;

TEST(ImageMap, MergesNeighbouringBlocksAndCountsThem) {
  std::vector<std::uint8_t> image(IMAGE_CAPACITY, BLANK_BYTE);
  for (std::uint32_t i = 0; i < 0x2000; ++i) image[i] = 0;  // 0x7E0000-0x7E1FFF
  // The block at 0x2000 stays blank, which keeps this one from merging with the range before it.
  image[0x2040] = 1;                                        // one block after a gap
  image[FLASH_IMAGE_SIZE - 1] = 0x80;                       // the reset vector's last byte
  image[EEPROM_IMAGE_OFFSET + 0x41] = 5;
  const ImageMap map = MapImage(image.data());
  ASSERT_EQ(map.flash.ranges.size(), 3u);
  EXPECT_EQ(DescribeRange(map.flash.ranges[0]), "0x7E0000-0x7E1FFF  8 KiB");
  EXPECT_EQ(DescribeRange(map.flash.ranges[1]), "0x7E2040-0x7E207F  64 bytes");
  EXPECT_EQ(DescribeRange(map.flash.ranges[2]), "0x7FFFC0-0x7FFFFF  64 bytes");
  // 0x2000 bytes are 128 blocks, plus one block for each of the two single bytes.
  EXPECT_EQ(map.flash.blocks, 130u);
  ASSERT_EQ(map.eeprom.ranges.size(), 1u);
  // Offset 0x41 lies in the block that starts at 0x40, and the range begins at the block's start.
  EXPECT_EQ(map.eeprom.ranges[0].first, 0x100040u);
  EXPECT_EQ(map.eeprom.blocks, 1u);
  EXPECT_FALSE(map.vectorsBlank);
  EXPECT_FALSE(map.eepromBeyondTarget);
  EXPECT_TRUE(MapWarnings(map).empty());
}

TEST(ImageMap, WarnsOnBlankVectorsAndEepromDataPastItsWrittenPart) {
  std::vector<std::uint8_t> image(IMAGE_CAPACITY, BLANK_BYTE);
  // This is 0x7FFEFF, one byte short of the vector area at 0x7FFF00.
  image[FLASH_IMAGE_SIZE - 0x101] = 0;  // just below the vectors
  image[EEPROM_IMAGE_OFFSET + EEPROM_PROGRAM_SIZE] = 0;
  const ImageMap map = MapImage(image.data());
  EXPECT_TRUE(map.vectorsBlank);
  EXPECT_TRUE(map.eepromBeyondTarget);
  EXPECT_EQ(map.eeprom.blocks, 0u);  // never written, so not in the map
  const std::vector<std::string> warnings = MapWarnings(map);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(
      warnings[0],
      "the flash's top 256 bytes (0x7FFF00-0x7FFFFF, the reset and interrupt vectors) are blank: the board "
      "will not start");
  EXPECT_NE(warnings[1].find("0x2000 or above never reaches the target"), std::string::npos);
}
