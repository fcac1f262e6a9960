#pragma once
// 64-byte blocks, the unit that is programmed; a block of all 0xFF is blank and never sent.
#include <cstdint>
#include <cstring>

#include "image/ImageLayout.h"

namespace image {

// True when every one of the length bytes is BLANK_BYTE; true for length 0. Eight bytes at
// a time: this runs over every block of every image.
inline bool IsBlank(const std::uint8_t* bytes, std::uint32_t length) {
  std::uint32_t i = 0;
  for (; i + 8 <= length; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    if (word != std::uint64_t{BLANK_BYTE} * 0x0101010101010101u) return false;
  }
  for (; i < length; ++i)
    if (bytes[i] != BLANK_BYTE) return false;
  return true;
}

// Non-blank blocks among the first blockCount blocks of a region.
inline std::uint32_t CountNonBlankBlocks(const std::uint8_t* region, std::uint32_t blockCount) {
  std::uint32_t count = 0;
  for (std::uint32_t i = 0; i < blockCount; ++i)
    if (!IsBlank(region + i * BLOCK_SIZE, BLOCK_SIZE)) ++count;
  return count;
}

}  // namespace image
