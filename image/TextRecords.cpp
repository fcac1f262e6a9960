/*
 * Helpers for the line-based record readers: trimming the input, turning digits into bytes and
 * reporting faults.
 */
#include "image/TextRecords.h"

#include "platform/Text.h"

namespace image {
namespace text {

Span Content(const std::uint8_t* data, std::size_t size) {
  Span span{0, size};
  // Skips a UTF-8 byte order mark, which would otherwise spoil the first record.
  if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) span.begin = 3;
  // Drops trailing NULs, 0x1A and blanks. Input made up of nothing else ends as an empty span.
  while (span.end > span.begin) {
    const std::uint8_t c = data[span.end - 1];
    if (c != 0x00 && c != 0x1A && !IsBlankText(c)) break;
    --span.end;
  }
  return span;
}

int HexDigit(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string Hex(std::uint32_t value, int digits) {
  // The width is a minimum: 5 with two digits gives 0x05, and larger values are not cut.
  return platform::Format("0x%0*X", digits, static_cast<unsigned>(value));
}

int Fail(FirmwareError* error, std::uint32_t line, bool hasAddress, std::uint32_t address, std::string text) {
  if (error != nullptr) {
    error->line = line;
    error->hasAddress = hasAddress;
    error->address = address;
    error->text = std::move(text);
  }
  return 0;
}

int HexBytes(const std::uint8_t* line, std::size_t length, std::uint8_t* bytes, std::uint32_t lineNumber,
             FirmwareError* error) {
  // Fail returns 0, so subtracting 1 gives the -1 that callers test for; 0 remains the valid
  // result for no digits.
  if (length % 2 != 0) return Fail(error, lineNumber, false, 0, "odd number of hex digits") - 1;
  const std::size_t count = length / 2;
  // Checked before the loop writes, so a buffer of MAX_RECORD_BYTES is enough.
  if (count > MAX_RECORD_BYTES) return Fail(error, lineNumber, false, 0, "line too long") - 1;
  for (std::size_t i = 0; i < count; ++i) {
    const int high = HexDigit(line[2 * i]);
    const int low = HexDigit(line[2 * i + 1]);
    if (high < 0 || low < 0) return Fail(error, lineNumber, false, 0, "not a hex digit") - 1;
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return static_cast<int>(count);
}

}  // namespace text
}  // namespace image
