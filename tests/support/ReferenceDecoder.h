#pragma once
// The data-file format read the plainest way: one byte at a time, each limit tested on its
// own, in wide arithmetic, and nothing shared with the product's decoder but its result
// types. The differential test and fuzz target hold DecodeRecords to it, statistics
// included, on files of every kind, faulty and cut short ones too.
#include <cstdint>

#include "image/DataFile.h"

namespace testsupport {

inline image::LoadResult ReferenceDecode(const std::uint8_t* raw, std::uint32_t rawSize, std::uint8_t* image,
                                         std::uint32_t imageSize, image::DecodeStats& stats) {
  stats = image::DecodeStats{};
  std::uint64_t p = 0;
  for (;;) {
    stats.endOffset = static_cast<std::uint32_t>(p);
    // The key and the type-and-length byte must be in the file.
    if (p + 2 > rawSize) return image::LoadResult::DecodeError;
    const std::uint8_t key = raw[p];
    const std::uint8_t typeAndLength = static_cast<std::uint8_t>(raw[p + 1] ^ key);
    const unsigned type = typeAndLength >> 6;  // 0 flash, 1 EEPROM, 2 and 3 end
    if (type == 2 || type == 3) return image::LoadResult::Ok;
    const std::uint64_t length = (typeAndLength & 0x3Fu) + 1;
    stats.records += 1;
    // Key, type and length, three address bytes, the data, the checksum.
    if (p + 5 + length + 1 > rawSize) return image::LoadResult::DecodeError;

    const std::uint64_t addressLow = raw[p + 2] ^ key;
    const std::uint64_t addressMiddle = raw[p + 3] ^ key;
    const std::uint64_t addressHigh = raw[p + 4] ^ key;
    const std::uint64_t address = addressLow + addressMiddle * 0x100 + addressHigh * 0x10000;

    std::uint64_t regionStart = 0;
    std::uint64_t regionSize = 0x20000;
    if (type == 1) {
      regionStart = 0x20000;
      regionSize = imageSize > 0x20000 ? imageSize - 0x20000u : 0;
      // Only the first 0x2000 bytes of the EEPROM image reach the target.
      if (address + length > 0x2000) stats.eepromBeyondTarget = true;
    }
    if (regionStart + regionSize > imageSize) return image::LoadResult::DecodeError;
    if (address + length > regionSize) return image::LoadResult::DecodeError;

    unsigned sum = 0;
    for (std::uint64_t i = 0; i < length; ++i) {
      const std::uint8_t stored = raw[p + 5 + i];
      image[regionStart + address + i] = static_cast<std::uint8_t>(stored ^ key);
      sum = (sum + stored) % 256;
    }
    const std::uint8_t checksum = raw[p + 5 + length];
    if ((sum ^ key) != checksum) return image::LoadResult::DecodeError;
    p += 5 + length + 1;
  }
}

}  // namespace testsupport
