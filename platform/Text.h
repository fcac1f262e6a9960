#pragma once
// Text that the layers above build and read the same way: printf into a string, the
// printable part of bytes from outside, an address as a user writes it.
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// printf into a std::string of whatever length the text needs.
std::string Format(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// How Printable shows a byte that is not printable ASCII.
enum class Unprintable {
  Question,  // as '?'
  Escaped,   // as \xHH; '\' and '"' too, so that the text can stand between quotes
};

// text[0..length), up to its first NUL, with every byte outside 0x20..0x7E shown as asked.
std::string Printable(const char* text, std::size_t length, Unprintable shown);

// 0x and at most 8 hexadecimal digits, or at most 10 decimal digits; false for anything
// else. A decimal value may pass 32 bits: the caller refuses it as it sees fit.
bool ParseAddress(const std::string& text, std::uint64_t& value);

}  // namespace platform
