#pragma once
// Memories as text records for other tools (and for pack): Motorola S-records or Intel
// HEX at the target's global addresses. Blank (0xFF) 64-byte blocks are left out; the
// others are written whole, 32 bytes a record.
#include <cstdint>
#include <string>
#include <vector>

namespace image {

// One memory as the target sees it: bytes[0..size) from targetBase on.
struct TargetRegion {
  std::uint32_t targetBase;
  const std::uint8_t* bytes;
  std::uint32_t size;
};

// S0 header, S2 data, S5 record count, S8 end (start address 0).
std::string FormatSRecords(const std::vector<TargetRegion>& regions);
// 04 extended linear address wherever the upper 16 bits change, 00 data, 01 end of file.
std::string FormatIntelHex(const std::vector<TargetRegion>& regions);

}  // namespace image
