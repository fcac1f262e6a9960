#pragma once
// What an image fills, memory by memory, before anything is written: the ranges of the
// blocks that a run programs (non-blank 64-byte blocks, neighbours merged), the block
// counts, and what would make the board fail to start or lose data.
#include <cstdint>
#include <string>
#include <vector>

#include "image/TargetMap.h"

namespace image {

// Where this target's reset and interrupt vectors live: the flash's top 256 bytes.
constexpr std::uint32_t VECTORS_ADDRESS = 0x7FFF00;
constexpr std::uint32_t VECTORS_SIZE = 0x100;

struct AddressRange {
  std::uint32_t first;  // global target addresses, both inside the range
  std::uint32_t last;
  std::uint32_t Size() const { return last - first + 1; }
};

struct MemoryUse {
  const TargetMemory* memory;
  std::vector<AddressRange> ranges;
  std::uint32_t blocks = 0;  // non-blank blocks of the memory's BlockCount()
};

struct ImageMap {
  MemoryUse eeprom{&TARGET_EEPROM, {}, 0};
  MemoryUse flash{&TARGET_FLASH, {}, 0};
  bool vectorsBlank = false;        // the board would not start
  bool eepromBeyondTarget = false;  // EEPROM image data past the 8 KiB that a run writes
};

// The map of an image buffer (IMAGE_CAPACITY bytes).
ImageMap MapImage(const std::uint8_t* imageBuffer);

// "0x7E0000-0x7E1FFF  8 KiB" (whole KiB as KiB, else bytes).
std::string DescribeRange(const AddressRange& range);

// The warnings of a map, each one line, in a fixed order.
std::vector<std::string> MapWarnings(const ImageMap& map);

}  // namespace image
