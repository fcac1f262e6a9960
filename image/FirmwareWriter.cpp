/*
 * Turns regions of memory into S-record or Intel HEX text. Both formatters drive the same walk,
 * which skips blank blocks and hands pieces of at most 32 bytes to a callback that appends
 * finished lines to one string. Checksums are summed while the bytes become digits. Regions come
 * out in the order given, neither sorted nor merged.
 */
#include "image/FirmwareWriter.h"

#include <cstdio>

#include "image/Blocks.h"
#include "image/ImageLayout.h"

namespace image {

namespace {

constexpr std::uint32_t RECORD_DATA = 32;

void AppendHex(std::string& line, std::uint8_t byte) {
  static const char DIGITS[] = "0123456789ABCDEF";
  line += DIGITS[byte >> 4];
  line += DIGITS[byte & 0x0F];
}

// Calls record(address, bytes, length) for each RECORD_DATA-byte piece of every non-blank
// block of the regions.
template <typename Record>
void ForEachRecord(const std::vector<TargetRegion>& regions, Record&& record) {
  for (const TargetRegion& region : regions) {
    for (std::uint32_t block = 0; block < region.size; block += BLOCK_SIZE) {
      // The last block of a region may be short: a size of 100 gives blocks of 64 and 36 bytes,
      // the second written as records of 32 and 4.
      const std::uint32_t blockLength = region.size - block < BLOCK_SIZE ? region.size - block : BLOCK_SIZE;
      if (IsBlank(region.bytes + block, blockLength)) continue;
      for (std::uint32_t at = block; at < block + blockLength; at += RECORD_DATA) {
        const std::uint32_t length =
            block + blockLength - at < RECORD_DATA ? block + blockLength - at : RECORD_DATA;
        record(region.targetBase + at, region.bytes + at, length);
      }
    }
  }
}

// One S-record: type, count, the address bytes, the data, the checksum.
void SRecord(std::string& out, char type, std::uint32_t address, int addressBytes, const std::uint8_t* data,
             std::uint32_t length) {
  std::string line = std::string("S") + type;
  // The count covers the address, the data and the checksum but not itself: 3 + 32 + 1 = 36 (0x24)
  // for a full S2 record. It must fit in one byte.
  const std::uint8_t count = static_cast<std::uint8_t>(addressBytes + length + 1);
  std::uint8_t sum = count;
  AppendHex(line, count);
  for (int i = addressBytes - 1; i >= 0; --i) {
    const std::uint8_t b = static_cast<std::uint8_t>(address >> (8 * i));
    AppendHex(line, b);
    sum = static_cast<std::uint8_t>(sum + b);
  }
  for (std::uint32_t i = 0; i < length; ++i) {
    AppendHex(line, data[i]);
    sum = static_cast<std::uint8_t>(sum + data[i]);
  }
  // The ones' complement makes count, address, data and checksum add up to 0xFF modulo 256. The
  // end record has sum 0x04 and so checksum 0xFB: S804000000FB.
  AppendHex(line, static_cast<std::uint8_t>(~sum));
  out += line + "\n";
}

void HexRecord(std::string& out, std::uint8_t type, std::uint16_t offset, const std::uint8_t* data,
               std::uint32_t length) {
  std::string line = ":";
  const std::uint8_t head[4] = {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(offset >> 8),
                                static_cast<std::uint8_t>(offset), type};
  std::uint8_t sum = 0;
  for (std::uint8_t b : head) {
    AppendHex(line, b);
    sum = static_cast<std::uint8_t>(sum + b);
  }
  for (std::uint32_t i = 0; i < length; ++i) {
    AppendHex(line, data[i]);
    sum = static_cast<std::uint8_t>(sum + data[i]);
  }
  // The two's complement makes the whole line add up to 0 modulo 256: the end record sums to 0x01
  // and gets 0xFF. A sum of 0 gives 0x100, which the cast turns into 0.
  AppendHex(line, static_cast<std::uint8_t>(0x100 - sum));
  out += line + "\n";
}

}  // namespace

std::string FormatSRecords(const std::vector<TargetRegion>& regions) {
  static const std::uint8_t HEADER[] = {'c', 'o', 'r', 'v', 'a', 'n', 't', 'a'};
  std::string out;
  SRecord(out, '0', 0, 2, HEADER, sizeof HEADER);
  std::uint32_t records = 0;
  ForEachRecord(regions, [&](std::uint32_t address, const std::uint8_t* data, std::uint32_t length) {
    SRecord(out, '2', address, 3, data, length);
    ++records;
  });
  // S5 has room for a 16-bit count; from 65536 records on, S6 carries it in three bytes. The S0
  // header is not counted.
  if (records <= 0xFFFF)
    SRecord(out, '5', records, 2, nullptr, 0);
  else
    SRecord(out, '6', records, 3, nullptr, 0);
  SRecord(out, '8', 0, 3, nullptr, 0);
  return out;
}

std::string FormatIntelHex(const std::vector<TargetRegion>& regions) {
  std::string out;
  // Forces a 04 record before the first data, even when the upper half is 0 and so equal to the
  // initial value of upper.
  bool haveUpper = false;
  std::uint32_t upper = 0;
  ForEachRecord(regions, [&](std::uint32_t address, const std::uint8_t* data, std::uint32_t length) {
    // A record's offset is 16 bits: one that would cross into the next 64 KiB is split.
    while (length > 0) {
      // At address 0x7EFFF0 with 32 bytes, room is 16: 16 bytes go to offset 0xFFF0, then a 04
      // record with 0x007F and the other 16 at offset 0.
      const std::uint32_t room = 0x10000 - (address & 0xFFFF);
      const std::uint32_t piece = length < room ? length : room;
      if (!haveUpper || address >> 16 != upper) {
        upper = address >> 16;
        haveUpper = true;
        const std::uint8_t value[2] = {static_cast<std::uint8_t>(upper >> 8),
                                       static_cast<std::uint8_t>(upper)};
        HexRecord(out, 0x04, 0, value, 2);
      }
      HexRecord(out, 0x00, static_cast<std::uint16_t>(address), data, piece);
      address += piece;
      data += piece;
      length -= piece;
    }
  });
  HexRecord(out, 0x01, 0, nullptr, 0);
  return out;
}

}  // namespace image
