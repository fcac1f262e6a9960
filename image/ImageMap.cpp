/*
 * Works out which parts of an image buffer hold data and puts the result into words. MapImage
 * walks the blocks of each memory, then tests the vectors and the EEPROM data past the programmed
 * part separately. The text functions need only the finished map, not the buffer.
 */
#include "image/ImageMap.h"

#include "image/Blocks.h"
#include "image/ImageLayout.h"
#include "platform/Text.h"

namespace image {

namespace {

void MapMemory(const std::uint8_t* imageBuffer, MemoryUse& use) {
  const TargetMemory& memory = *use.memory;
  for (std::uint32_t block = 0; block < memory.BlockCount(); ++block) {
    if (IsBlank(imageBuffer + memory.BlockOffset(block), BLOCK_SIZE)) continue;
    ++use.blocks;
    const std::uint32_t address = memory.BlockAddress(block);
    // Blocks come in rising address order, so only the last range can grow. Blocks at 0x100000 and
    // 0x100040 merge, since 0x10003F + 1 is 0x100040; a blank block between two others starts a
    // new range.
    if (!use.ranges.empty() && use.ranges.back().last + 1 == address)
      use.ranges.back().last = address + BLOCK_SIZE - 1;
    else
      use.ranges.push_back({address, address + BLOCK_SIZE - 1});
  }
}

}  // namespace

ImageMap MapImage(const std::uint8_t* imageBuffer) {
  ImageMap map;
  MapMemory(imageBuffer, map.eeprom);
  MapMemory(imageBuffer, map.flash);
  // Converts the target address to a buffer offset: 0x7FFF00 - 0x7E0000 = 0x1FF00, the last 256
  // bytes of the flash image.
  map.vectorsBlank = IsBlank(
      imageBuffer + TARGET_FLASH.imageOffset + (VECTORS_ADDRESS - TARGET_FLASH.targetBase), VECTORS_SIZE);
  // 0x22000, which leaves 0x3306 bytes up to the end of the buffer.
  const std::uint32_t beyond = EEPROM_IMAGE_OFFSET + EEPROM_PROGRAM_SIZE;
  map.eepromBeyondTarget = !IsBlank(imageBuffer + beyond, IMAGE_CAPACITY - beyond);
  return map;
}

std::string DescribeRange(const AddressRange& range) {
  const std::uint32_t size = range.Size();
  // The format and the value must choose by the same test: 8192 prints as 8 KiB, 1088 as 1088
  // bytes.
  return platform::Format(size % 1024 == 0 ? "0x%06X-0x%06X  %u KiB" : "0x%06X-0x%06X  %u bytes",
                          static_cast<unsigned>(range.first), static_cast<unsigned>(range.last),
                          static_cast<unsigned>(size % 1024 == 0 ? size / 1024 : size));
}

std::vector<std::string> MapWarnings(const ImageMap& map) {
  std::vector<std::string> warnings;
  if (map.vectorsBlank) {
    warnings.push_back(platform::Format(
        "the flash's top %u bytes (0x%06X-0x%06X, the reset and interrupt vectors) are blank: the "
        "board will not start",
        static_cast<unsigned>(VECTORS_SIZE), static_cast<unsigned>(VECTORS_ADDRESS),
        static_cast<unsigned>(VECTORS_ADDRESS + VECTORS_SIZE - 1)));
  }
  if (map.eepromBeyondTarget) {
    warnings.push_back(platform::Format(
        "EEPROM data at EEPROM offset 0x%04X or above never reaches the target (a run writes its "
        "first %u KiB)",
        static_cast<unsigned>(EEPROM_PROGRAM_SIZE), static_cast<unsigned>(EEPROM_PROGRAM_SIZE / 1024)));
  }
  return warnings;
}

}  // namespace image
