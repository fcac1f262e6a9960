/*
 * Builds printable text from values and raw bytes, and turns an address typed as text into a
 * number. The three functions are independent of each other and keep no state between calls.
 */
#include "platform/Text.h"

#include <cstdarg>
#include <cstdio>

namespace platform {

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  // This pass only measures, and it uses up its va_list, hence the copy: args is still fresh for
  // the printing pass. A negative length (an error) or zero leaves the text empty.
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string text;
  if (length > 0) {
    // The terminating NUL goes into the string's own spare byte.
    text.resize(static_cast<std::size_t>(length));
    std::vsnprintf(&text[0], text.size() + 1, format, args);
  }
  va_end(args);
  return text;
}

std::string Printable(const char* text, std::size_t length, Unprintable shown) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string result;
  for (std::size_t i = 0; i < length && text[i] != '\0'; ++i) {
    // Unsigned, so that a byte such as 0xE9 gives the HEX indexes 14 and 9 below instead of a
    // negative one from the shift.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool plain = c >= 0x20 && c < 0x7F && (shown == Unprintable::Question || (c != '\\' && c != '"'));
    if (plain) {
      result += static_cast<char>(c);
    } else if (shown == Unprintable::Question) {
      result += '?';
    } else {
      result += "\\x";
      result += HEX[c >> 4];
      result += HEX[c & 0x0F];
    }
  }
  return result;
}

bool ParseAddress(const std::string& text, std::uint64_t& value) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::size_t first = hex ? 2 : 0;
  const std::size_t digits = text.size() - first;
  // Leading zeros count towards the limit. Ten decimal digits reach at most 9999999999, so the
  // 64-bit result cannot overflow. A bare "0x" counts as decimal and fails at the x.
  if (digits == 0 || digits > (hex ? 8u : 10u)) return false;
  std::uint64_t result = 0;
  for (std::size_t i = first; i < text.size(); ++i) {
    const char c = text[i];
    int digit = c >= '0' && c <= '9' ? c - '0' : -1;
    if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return false;
    result = result * (hex ? 16 : 10) + static_cast<unsigned>(digit);
  }
  value = result;
  return true;
}

}  // namespace platform
