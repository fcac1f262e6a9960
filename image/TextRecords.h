#pragma once
// What the text formats share: where the text lies, its lines, hex digits, faults.
#include <cstddef>
#include <cstdint>
#include <string>

#include "image/FirmwareReader.h"

namespace image {
namespace text {

// Most bytes a text record line holds once its hex digits are read.
constexpr std::size_t MAX_RECORD_BYTES = 260;

// The text in data: behind a UTF-8 byte order mark, before the Ctrl-Z, NULs and blank
// lines that some tools and transfers leave at the end.
struct Span {
  std::size_t begin;
  std::size_t end;
};
Span Content(const std::uint8_t* data, std::size_t size);

// A space, a tab or a line end.
inline bool IsBlankText(std::uint8_t c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
int HexDigit(std::uint8_t c);
// "0x7E" with the given number of digits.
std::string Hex(std::uint32_t value, int digits);

// Fills error (when given) and returns 0.
int Fail(FirmwareError* error, std::uint32_t line, bool hasAddress, std::uint32_t address, std::string text);

// Pairs of hex digits from line[0..length) into bytes. Returns the number of bytes, or -1
// with error filled in (odd count, a non-digit, more than MAX_RECORD_BYTES).
int HexBytes(const std::uint8_t* line, std::size_t length, std::uint8_t* bytes, std::uint32_t lineNumber,
             FirmwareError* error);

// Calls record(lineNumber, line, length) for each line of the content, its line end and
// surrounding blanks removed (blank lines too, with length 0), until one returns 0.
// 1 when all returned 1.
template <typename Record>
int ForEachLine(const std::uint8_t* data, Span span, Record&& record) {
  std::uint32_t lineNumber = 0;
  std::size_t start = span.begin;
  while (start < span.end) {
    std::size_t end = start;
    while (end < span.end && data[end] != '\n') ++end;
    std::size_t first = start;
    while (first < end && (data[first] == ' ' || data[first] == '\t')) ++first;
    std::size_t last = end;
    while (last > first && (data[last - 1] == '\r' || data[last - 1] == ' ' || data[last - 1] == '\t'))
      --last;
    if (!record(++lineNumber, data + first, last - first)) return 0;
    start = end + 1;
  }
  return 1;
}

}  // namespace text
}  // namespace image
