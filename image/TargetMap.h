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
};

// D-Flash: the first 8 KiB of the EEPROM image.
constexpr TargetMemory TARGET_EEPROM{"EEPROM", EEPROM_IMAGE_OFFSET, EEPROM_PROGRAM_SIZE, 0x100000, 0x11};
// P-Flash: the whole flash image.
constexpr TargetMemory TARGET_FLASH{"FLASH", FLASH_IMAGE_OFFSET, FLASH_IMAGE_SIZE, 0x7E0000, 0x06};

// In the order in which a run programs them: the EEPROM first, although the flash image
// comes first in the image.
constexpr const TargetMemory* TARGET_MEMORIES[] = {&TARGET_EEPROM, &TARGET_FLASH};

static_assert(TARGET_EEPROM.BlockCount() == EEPROM_BLOCK_COUNT &&
                  TARGET_FLASH.BlockCount() == FLASH_BLOCK_COUNT,
              "the map and the image layout agree");

}  // namespace image
