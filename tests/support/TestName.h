#pragma once
// A table row's text as a test name: letters and digits kept, every other run of characters
// one underscore (GoogleTest takes nothing else), "Default" for an empty text.
#include <cctype>
#include <cstdio>
#include <string>

namespace testsupport {

inline std::string TestName(const std::string& text) {
  std::string name;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name.empty() ? "Default" : name;
}

inline std::string HexName(unsigned long value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*lX", digits, value);
  return text;
}

}  // namespace testsupport
