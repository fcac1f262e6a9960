#pragma once
// The target memory map: where each programmed part of the image lies, how much of it is
// programmed, where it goes in the target and with which flash command. Every command that
// programs, reads back, describes or packs an image takes its numbers from here.
#include <cstdint>

#include "image/ImageLayout.h"

namespace image {

struct TargetMemory {
  const char* name;           // as the texts name it: "EEPROM", "FLASH"
  std::uint32_t imageOffset;  // first byte in the image buffer
  std::uint32_t size;         // bytes programmed, from imageOffset
  std::uint32_t targetBase;   // target global address of the first byte
  std::uint8_t flashCommand;  // the target's flash command for programming it (not a dongle code)

  constexpr std::uint32_t BlockCount() const { return size / BLOCK_SIZE; }
  constexpr std::uint32_t TargetEnd() const { return targetBase + size; }
  constexpr std::uint32_t BlockAddress(std::uint32_t block) const { return targetBase + block * BLOCK_SIZE; }
  constexpr std::uint32_t BlockOffset(std::uint32_t block) const { return imageOffset + block * BLOCK_SIZE; }
  constexpr bool HoldsAddress(std::uint32_t address) const {
    return address >= targetBase && address < TargetEnd();
  }
  constexpr bool HoldsOffset(std::uint32_t offset) const {
    return offset >= imageOffset && offset - imageOffset < size;
  }
  // Between a target address and its byte's offset in the image buffer; for what the memory
  // holds (HoldsAddress, HoldsOffset).
  constexpr std::uint32_t ImageOffsetOf(std::uint32_t address) const {
    return imageOffset + (address - targetBase);
  }
  constexpr std::uint32_t AddressOf(std::uint32_t offset) const {
    return targetBase + (offset - imageOffset);
  }
  // Blocks of this memory that are not blank in an image laid out as the image buffer.
  std::uint32_t NonBlankBlocks(const std::uint8_t* imageBuffer) const;
};

// One object each, whichever file names them: views and counts tell the memories apart by
// their addresses.
// D-Flash: the first 8 KiB of the EEPROM image.
inline constexpr TargetMemory TARGET_EEPROM{"EEPROM", EEPROM_IMAGE_OFFSET, EEPROM_PROGRAM_SIZE, 0x100000,
                                            0x11};
// P-Flash: the whole flash image.
inline constexpr TargetMemory TARGET_FLASH{"FLASH", FLASH_IMAGE_OFFSET, FLASH_IMAGE_SIZE, 0x7E0000, 0x06};

// In the order in which a run programs them: the EEPROM first, although the flash image
// comes first in the image.
inline constexpr const TargetMemory* TARGET_MEMORIES[] = {&TARGET_EEPROM, &TARGET_FLASH};

static_assert(TARGET_EEPROM.BlockCount() == EEPROM_BLOCK_COUNT &&
                  TARGET_FLASH.BlockCount() == FLASH_BLOCK_COUNT,
              "the map and the image layout agree");

// The memory that holds a target address, or an image offset; nullptr when neither does.
const TargetMemory* MemoryHoldingAddress(std::uint32_t address);
const TargetMemory* MemoryHoldingOffset(std::uint32_t offset);

}  // namespace image
