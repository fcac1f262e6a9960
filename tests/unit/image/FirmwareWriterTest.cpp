/*
 * Formats flash and EEPROM contents as S-records and Intel HEX and checks the text two ways. One
 * test pins the exact characters for a single programmed byte; the others pass the text through
 * ReadFirmware into a blank buffer and compare memory, so writer and reader must agree on
 * addresses and lengths.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "image/Blocks.h"
#include "image/FirmwareReader.h"
#include "image/FirmwareWriter.h"
#include "image/ImageLayout.h"

using namespace image;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The regions point into image without owning it, so the vector must outlive them and keep its
// storage.
std::vector<TargetRegion> Regions(const Bytes& image) {
  return {{0x7E0000, image.data(), FLASH_IMAGE_SIZE},
          {0x100000, image.data() + EEPROM_IMAGE_OFFSET, EEPROM_PROGRAM_SIZE}};
}

// The scan stops when the position after a newline equals the size, so text must end with a
// newline.
std::size_t Lines(const std::string& text, char lead) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1)
    if (text[at] == lead) ++n;
  return n;
}

}  // namespace

// One set byte brings out its whole 64-byte block as two 32-byte records. In the first S2 record,
// 0x24 counts 3 address bytes, 32 data bytes and the checksum; the sum's low byte is 0x95 and its
// complement is 6A.
TEST(FirmwareWriter, PinnedRecordsOfOneByte) {
  Bytes image(IMAGE_CAPACITY, 0xFF);
  image[0] = 0x12;
  const std::string fill(62, 'F');
  EXPECT_EQ(FormatSRecords(Regions(image)),
            "S00B0000636F7276616E746196\n"
            "S2247E000012" +
                fill +
                "6A\n"
                "S2247E0020" +
                fill + "FF" +
                "5D\n"
                "S5030002FA\n"
                "S804000000FB\n");
  EXPECT_EQ(FormatIntelHex(Regions(image)),
            ":02000004007E7C\n"
            ":2000000012" +
                fill +
                "ED\n"
                ":20002000" +
                fill + "FF" +
                "E0\n"
                ":00000001FF\n");
}

// What the writers give, the readers take back to the same memories; blank blocks are
// left out, and only they.
TEST(FirmwareWriter, RecordsReadBackToTheSameImage) {
  std::mt19937 rng(12);
  Bytes image(IMAGE_CAPACITY, 0xFF);
  for (std::uint32_t block = 0; block < FLASH_BLOCK_COUNT + EEPROM_BLOCK_COUNT; block += 1 + rng() % 9) {
    const std::uint32_t offset = block < FLASH_BLOCK_COUNT
                                     ? block * BLOCK_SIZE
                                     : EEPROM_IMAGE_OFFSET + (block - FLASH_BLOCK_COUNT) * BLOCK_SIZE;
    // The remainder is 0 to 254, never 0xFF, so the chosen block cannot stay blank.
    image[offset + rng() % BLOCK_SIZE] = static_cast<std::uint8_t>(rng() % 255);
  }
  image[FLASH_IMAGE_SIZE - 1] = 0;  // the last byte of each memory
  image[EEPROM_IMAGE_OFFSET + EEPROM_PROGRAM_SIZE - 1] = 0;
  const std::uint32_t blocks = CountNonBlankBlocks(image.data(), FLASH_BLOCK_COUNT) +
                               CountNonBlankBlocks(image.data() + EEPROM_IMAGE_OFFSET, EEPROM_BLOCK_COUNT);

  for (FirmwareFormat format : {FirmwareFormat::SRecords, FirmwareFormat::IntelHex}) {
    const std::string text =
        format == FirmwareFormat::SRecords ? FormatSRecords(Regions(image)) : FormatIntelHex(Regions(image));
    // The three linear addresses are 0x007E and 0x007F for flash and 0x0010 for EEPROM.
    EXPECT_EQ(
        Lines(text, format == FirmwareFormat::SRecords ? 'S' : ':') -
            (format == FirmwareFormat::SRecords ? 3 : 1 + 3),  // header, count, end; end, 3 linear addresses
        2 * blocks)
        << FirmwareFormatName(format);
    Bytes back(IMAGE_CAPACITY, 0xFF);
    FirmwarePlacement placement(back.data());
    FirmwareError error;
    FirmwareStats stats;
    ASSERT_EQ(ReadFirmware(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), {}, placement,
                           &error, &stats),
              1)
        << DescribeFirmwareError(error);
    EXPECT_EQ(stats.format, format);
    EXPECT_EQ(stats.dataBytes, 2 * blocks * 32);
    EXPECT_EQ(back, image);
  }
}

// An Intel HEX data record carries only 16 address bits. From 0x7EFFF0, 16 bytes fit below the
// boundary; the next record starts at 0x0000 under a new linear address.
TEST(FirmwareWriter, HexRecordsDoNotCrossA64KiBBoundary) {
  const Bytes bytes(40, 0x5A);
  const std::string hex =
      FormatIntelHex({{0x7EFFF0, bytes.data(), static_cast<std::uint32_t>(bytes.size())}});
  EXPECT_NE(hex.find(":02000004007E7C\n:10FFF000"), std::string::npos) << hex;
  EXPECT_NE(hex.find(":02000004007F7B\n:10000000"), std::string::npos) << hex;
  Bytes back(IMAGE_CAPACITY, 0xFF);
  FirmwarePlacement placement(back.data());
  FirmwareError error;
  ASSERT_EQ(
      ReadFirmware(reinterpret_cast<const std::uint8_t*>(hex.data()), hex.size(), {}, placement, &error), 1)
      << DescribeFirmwareError(error);
  EXPECT_EQ(back[0xFFF0], 0x5A);
  EXPECT_EQ(back[0x10017], 0x5A);
  // The 40 bytes fill image offsets 0xFFF0 to 0x10017, so this is the first byte left blank.
  EXPECT_EQ(back[0x10018], 0xFF);
}
