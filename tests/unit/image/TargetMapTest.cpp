// The target memory map's arithmetic, and blank blocks: what every command that programs,
// reads back, describes or packs an image counts and places by.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/Blocks.h"
#include "image/TargetMap.h"

using namespace image;

namespace {

TEST(IsBlank, OnlyAllFFIsBlank) {
  std::uint8_t block[64];
  std::memset(block, 0xFF, sizeof block);
  EXPECT_TRUE(IsBlank(block, 64));
  EXPECT_TRUE(IsBlank(block, 0));
  for (int at : {0, 7, 8, 31, 60, 63}) {
    block[at] = 0xFE;
    EXPECT_FALSE(IsBlank(block, 64)) << "byte " << at;
    EXPECT_TRUE(IsBlank(block, static_cast<std::uint32_t>(at))) << "a shorter length stops before it";
    EXPECT_FALSE(IsBlank(block, static_cast<std::uint32_t>(at) + 1)) << "a length that reaches it, " << at;
    block[at] = 0xFF;
  }
  std::memset(block, 0x00, sizeof block);
  EXPECT_FALSE(IsBlank(block, 64));
}

// Views and counts tell the memories apart by address: a memory that code in another file
// hands over must be the very object this file names.
TEST(TargetMap, EachMemoryIsOneObjectWhicheverFileNamesIt) {
  EXPECT_EQ(&TARGET_EEPROM, MemoryHoldingAddress(TARGET_EEPROM.targetBase));
  EXPECT_EQ(&TARGET_FLASH, MemoryHoldingAddress(TARGET_FLASH.targetBase));
  EXPECT_EQ(&TARGET_EEPROM, MemoryHoldingOffset(TARGET_EEPROM.imageOffset));
  EXPECT_EQ(&TARGET_FLASH, MemoryHoldingOffset(TARGET_FLASH.imageOffset));
}

TEST(TargetMap, AddressesAndImageOffsetsGoBothWays) {
  const struct {
    std::uint32_t address;
    const TargetMemory* memory;  // nullptr: neither holds it
    std::uint32_t offset;
  } rows[] = {
      {0x7E0000, &TARGET_FLASH, 0x00000},
      {0x7E0041, &TARGET_FLASH, 0x00041},
      {0x7FFFFF, &TARGET_FLASH, 0x1FFFF},
      {0x100000, &TARGET_EEPROM, 0x20000},
      {0x101FFF, &TARGET_EEPROM, 0x21FFF},
      {0x7DFFFF, nullptr, 0},
      {0x800000, nullptr, 0},
      {0x0FFFFF, nullptr, 0},
      {0x102000, nullptr, 0},
      {0x000000, nullptr, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.address);
    const TargetMemory* memory = MemoryHoldingAddress(row.address);
    ASSERT_EQ(row.memory, memory);
    if (memory == nullptr) continue;
    EXPECT_EQ(row.offset, memory->ImageOffsetOf(row.address));
    EXPECT_EQ(row.address, memory->AddressOf(row.offset));
    EXPECT_EQ(memory, MemoryHoldingOffset(row.offset));
  }
  // The EEPROM image beyond what reaches the target, and beyond the image: no memory's.
  EXPECT_EQ(nullptr, MemoryHoldingOffset(0x22000));
  EXPECT_EQ(nullptr, MemoryHoldingOffset(IMAGE_CAPACITY));
}

TEST(TargetMap, NonBlankBlocksCountsEachMemoryOnItsOwn) {
  std::vector<std::uint8_t> image(IMAGE_CAPACITY, BLANK_BYTE);
  EXPECT_EQ(0u, TARGET_FLASH.NonBlankBlocks(image.data()));
  EXPECT_EQ(0u, TARGET_EEPROM.NonBlankBlocks(image.data()));
  image[TARGET_FLASH.ImageOffsetOf(0x7E0000)] = 0x00;
  image[TARGET_FLASH.ImageOffsetOf(0x7E003F)] = 0x00;  // the same block
  image[TARGET_FLASH.ImageOffsetOf(0x7FFFFF)] = 0x7E;  // the last one
  image[TARGET_EEPROM.ImageOffsetOf(0x100040)] = 0x12;
  image[0x22000] = 0x34;  // EEPROM image the target never gets
  EXPECT_EQ(2u, TARGET_FLASH.NonBlankBlocks(image.data()));
  EXPECT_EQ(1u, TARGET_EEPROM.NonBlankBlocks(image.data()));
}

}  // namespace
