/*
 * Decodes Intel HEX text and places its data byte by byte. Read trims the input and passes it line
 * by line to HexLines, which checks digits, count and checksum before it acts on the record type.
 * Extended address records change the base for the data records after them, so the order of the
 * lines matters. Nothing here takes back bytes placed before a faulty line.
 */
#include "image/IntelHexReader.h"

#include "image/TextRecords.h"

namespace image {

namespace {

constexpr std::uint8_t HEX_DATA = 0x00;
constexpr std::uint8_t HEX_END_OF_FILE = 0x01;
constexpr std::uint8_t HEX_EXTENDED_SEGMENT = 0x02;
constexpr std::uint8_t HEX_START_SEGMENT = 0x03;
constexpr std::uint8_t HEX_EXTENDED_LINEAR = 0x04;
constexpr std::uint8_t HEX_START_LINEAR = 0x05;

struct HexLines {
  FirmwarePlacement& placement;
  FirmwareError* error;
  FirmwareStats& stats;
  bool ended = false;
  // The last extended address record: a segment (offsets wrap inside its 64 KiB) or the
  // upper 16 bits of a linear address.
  bool segmented = false;
  std::uint32_t base = 0;

  // With base 0x10000, offset 0xFFFF and i = 1, a segment wraps to 0x10000 while a linear address
  // goes on to 0x20000.
  std::uint32_t AddressOf(std::uint32_t offset, std::uint32_t i) const {
    return segmented ? base + ((offset + i) & 0xFFFFu) : base + offset + i;
  }

  int Line(std::uint32_t lineNumber, const std::uint8_t* line, std::size_t length) {
    // Tested before ended, so empty lines may follow the end-of-file record.
    if (length == 0) return 1;
    if (ended) return text::Fail(error, lineNumber, false, 0, "record after the end-of-file record");
    if (line[0] != ':') return text::Fail(error, lineNumber, false, 0, "not an Intel HEX record");
    std::uint8_t bytes[text::MAX_RECORD_BYTES];
    const int digits = text::HexBytes(line + 1, length - 1, bytes, lineNumber, error);
    // HexBytes has already filled in the error.
    if (digits < 0) return 0;
    const std::size_t byteCount = static_cast<std::size_t>(digits);
    // Five bytes are a record without data: count, two offset bytes, type and checksum. The fixed
    // fields below are read only after this test.
    if (byteCount < 5) return text::Fail(error, lineNumber, false, 0, "record too short");

    // Count, offset, type, the data, the checksum.
    const std::uint32_t count = bytes[0];
    const std::uint32_t offset = static_cast<std::uint32_t>(bytes[1]) << 8 | bytes[2];
    const std::uint8_t type = bytes[3];
    // Only in a data record does the offset name a place in the target, so faults in other types
    // report no address.
    const bool hasAddress = type == HEX_DATA;
    const std::uint32_t address = AddressOf(offset, 0);
    if (count != byteCount - 5)
      return text::Fail(error, lineNumber, hasAddress, address,
                        "byte count " + text::Hex(count, 2) + " does not match the " +
                            std::to_string(byteCount - 5) + " data bytes on the line");
    // The last byte, the checksum itself, stays out of the sum. For :02000004007E7C the others add
    // up to 0x84, and 0x100 - 0x84 is 0x7C.
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i + 1 < byteCount; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
    const std::uint8_t expected = static_cast<std::uint8_t>(0x100 - sum);
    if (bytes[byteCount - 1] != expected)
      return text::Fail(
          error, lineNumber, hasAddress, address,
          "checksum " + text::Hex(bytes[byteCount - 1], 2) + " does not match " + text::Hex(expected, 2));

    const std::uint8_t* data = bytes + 4;
    // High byte first. The 0 for shorter records is never used as a base, because the address
    // cases insist on two bytes.
    const std::uint32_t value = count >= 2 ? static_cast<std::uint32_t>(data[0]) << 8 | data[1] : 0;
    switch (type) {
      case HEX_DATA:
        ++stats.dataRecords;
        for (std::uint32_t i = 0; i < count; ++i)
          if (!placement.Place(AddressOf(offset, i), data[i], lineNumber, error)) return 0;
        return 1;
      case HEX_END_OF_FILE:
        if (count != 0) return text::Fail(error, lineNumber, false, 0, "end-of-file record with data");
        ended = true;
        return 1;
      case HEX_EXTENDED_SEGMENT:
      case HEX_EXTENDED_LINEAR:
        if (count != 2)
          return text::Fail(error, lineNumber, false, 0,
                            "extended address record with " + std::to_string(count) + " data bytes, not 2");
        segmented = type == HEX_EXTENDED_SEGMENT;
        // Each address record replaces the base and does not add to it: linear 0x007E gives
        // 0x7E0000, segment 0x1000 gives 0x10000.
        base = segmented ? value << 4 : value << 16;
        return 1;
      case HEX_START_SEGMENT:
      case HEX_START_LINEAR:
        // Where execution starts: nothing to program.
        if (count != 4)
          return text::Fail(error, lineNumber, false, 0,
                            "start address record with " + std::to_string(count) + " data bytes, not 4");
        return 1;
      default: return text::Fail(error, lineNumber, false, 0, "unknown record type " + text::Hex(type, 2));
    }
  }
};

}  // namespace

int IntelHexReader::Read(const std::uint8_t* data, std::size_t size, FirmwarePlacement& placement,
                         FirmwareError* error, FirmwareStats& stats) const {
  // The base and the ended flag live in this local object, so each call starts at base 0 with no
  // end record seen.
  HexLines lines{placement, error, stats};
  if (!text::ForEachLine(data, text::Content(data, size),
                         [&lines](std::uint32_t number, const std::uint8_t* line, std::size_t length) {
                           return lines.Line(number, line, length);
                         }))
    return 0;
  // Without its end record a file may have been cut short.
  if (!lines.ended)
    return text::Fail(error, 0, false, 0, "no end-of-file record (type 01): the file may be cut short");
  return 1;
}

}  // namespace image
