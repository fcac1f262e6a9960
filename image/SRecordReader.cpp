/*
 * Decodes Motorola S-records and places their data byte by byte. Read trims the input and passes
 * each line to SRecordLines, which finds the address width from the type, then checks count,
 * length and checksum before it acts. The number of data records is kept in stats and compared
 * with any S5 or S6 record, so stats.dataRecords must be 0 when Read begins.
 */
#include "image/SRecordReader.h"

#include "image/TextRecords.h"

namespace image {

namespace {

// How many address bytes each record type carries.
int AddressBytes(char type) {
  switch (type) {
    case '0':
    case '1':
    case '5':
    case '9': return 2;
    case '2':
    case '6':
    case '8': return 3;
    case '3':
    case '7': return 4;
    // S4 ends up here too, and Line reports it as an unknown type.
    default: return -1;
  }
}

struct SRecordLines {
  FirmwarePlacement& placement;
  FirmwareError* error;
  FirmwareStats& stats;
  bool ended = false;

  int Line(std::uint32_t lineNumber, const std::uint8_t* line, std::size_t length) {
    if (length == 0) return 1;
    if (ended) return text::Fail(error, lineNumber, false, 0, "record after the end record");
    // The length test comes before line[1] is read. A lower-case s is refused.
    if (line[0] != 'S' || length < 2) return text::Fail(error, lineNumber, false, 0, "not an S-record");
    const char type = static_cast<char>(line[1]);
    const int addressBytes = AddressBytes(type);
    if (addressBytes < 0)
      return text::Fail(error, lineNumber, false, 0, std::string("unknown record type S") + type);

    std::uint8_t bytes[text::MAX_RECORD_BYTES];
    const int digits = text::HexBytes(line + 2, length - 2, bytes, lineNumber, error);
    if (digits < 0) return 0;
    const std::size_t byteCount = static_cast<std::size_t>(digits);
    // Count byte, then the address, the data and the checksum that the count covers.
    // The address is named in every fault from here on where the line holds one.
    const bool hasAddress = byteCount >= static_cast<std::size_t>(1 + addressBytes);
    std::uint32_t address = 0;
    for (int i = 0; hasAddress && i < addressBytes; ++i) address = address << 8 | bytes[1 + i];
    // A line with a type but no digits has byteCount 0 and leaves bytes[0] unset, so byteCount is
    // tested first, here and in the message.
    if (byteCount < 1 || bytes[0] != byteCount - 1)
      return text::Fail(error, lineNumber, hasAddress, address,
                        "byte count " + text::Hex(byteCount < 1 ? 0 : bytes[0], 2) + " does not match the " +
                            std::to_string(byteCount > 0 ? byteCount - 1 : 0) + " bytes on the line");
    // An S2 line with count 3 and just its address passes the count check with 4 bytes, but needs
    // 5 to hold a checksum as well.
    if (byteCount < static_cast<std::size_t>(1 + addressBytes + 1))
      return text::Fail(error, lineNumber, hasAddress, address, "record too short for its address");
    // The count byte is part of the sum, the checksum is not. For S5030002FA the sum is 0x05 and
    // its complement 0xFA.
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i + 1 < byteCount; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
    const std::uint8_t expected = static_cast<std::uint8_t>(~sum);
    if (bytes[byteCount - 1] != expected)
      return text::Fail(
          error, lineNumber, true, address,
          "checksum " + text::Hex(bytes[byteCount - 1], 2) + " does not match " + text::Hex(expected, 2));

    const std::uint8_t* data = bytes + 1 + addressBytes;
    // Takes off the count, the checksum and the address: a full S2 line of 37 bytes leaves 32. The
    // length check above keeps this from going below zero.
    const std::uint32_t dataLength = static_cast<std::uint32_t>(byteCount - 2 - addressBytes);
    switch (type) {
      case '1':
      case '2':
      case '3':
        ++stats.dataRecords;
        for (std::uint32_t i = 0; i < dataLength; ++i)
          if (!placement.Place(address + i, data[i], lineNumber, error)) return 0;
        return 1;
      // The address field holds the count here. The mask allows for a count that wrapped: after
      // 65537 data records an S5 must say 1.
      case '5':
      case '6':
        // The count of data records so far: a mismatch means records went missing.
        if (address != (stats.dataRecords & (type == '5' ? 0xFFFFu : 0xFFFFFFu)))
          return text::Fail(error, lineNumber, false, 0,
                            "record count " + std::to_string(address) + " but " +
                                std::to_string(stats.dataRecords) + " data records were read");
        return 1;
      // The start address is ignored. Once ended is set, any further line that is not empty is a
      // fault.
      case '7':
      case '8':
      case '9': ended = true; return 1;
      default: return 1;  // S0: a header, nothing to place
    }
  }
};

}  // namespace

int SRecordReader::Read(const std::uint8_t* data, std::size_t size, FirmwarePlacement& placement,
                        FirmwareError* error, FirmwareStats& stats) const {
  SRecordLines lines{placement, error, stats};
  if (!text::ForEachLine(data, text::Content(data, size),
                         [&lines](std::uint32_t number, const std::uint8_t* line, std::size_t length) {
                           return lines.Line(number, line, length);
                         }))
    return 0;
  // Without its end record a file may have been cut short.
  if (!lines.ended)
    return text::Fail(error, 0, false, 0, "no end record (S7, S8 or S9): the file may be cut short");
  return 1;
}

}  // namespace image
