// Whether the console takes cursor movements: asked for, and believed only once seen.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "cli/console/Terminal.h"

namespace {

// A console of one of the kinds met in the field, its screen one row of cells.
class FakeConsole : public cli::ConsoleAccess {
 public:
  bool isConsole = true;
  bool takesMode = true;      // SetMode with the escape bit succeeds
  bool actsOnEscapes = true;  // with the bit set, escapes are acted on rather than printed
  std::uint32_t mode = 0x3;
  int column = 10;
  int setModeCalls = 0;
  std::string screen = std::string(10, 'x') + std::string(20, ' ');

  bool GetMode(std::uint32_t& value) override {
    value = mode;
    return isConsole;
  }
  bool SetMode(std::uint32_t value) override {
    ++setModeCalls;
    if (!takesMode && (value & cli::VIRTUAL_TERMINAL_PROCESSING) != 0) return false;
    mode = value;
    return true;
  }
  bool Cursor(int& c, int& r) override {
    c = column;
    r = 0;
    return isConsole;
  }
  void Write(const std::string& text) override {
    if (actsOnEscapes && (mode & cli::VIRTUAL_TERMINAL_PROCESSING) != 0) return;
    for (char ch : text) screen[static_cast<std::size_t>(column++)] = ch;
  }
  void Blank(int c, int, int count) override {
    for (int i = 0; i < count; ++i) screen[static_cast<std::size_t>(c + i)] = ' ';
    column = c;
  }
};

TEST(CursorControl, OnlyAConsoleSeenToActOnEscapesGetsThem) {
  const std::string untouched = std::string(10, 'x') + std::string(20, ' ');
  const struct {
    const char* kind;
    bool isConsole, takesMode, actsOnEscapes;
    std::uint32_t mode;
    bool expected;
    std::uint32_t modeAfter;
  } rows[] = {
      {"not a console", false, true, true, 0x3, false, 0x3},
      {"an old console that refuses the mode", true, false, false, 0x3, false, 0x3},
      {"Windows 10, asked", true, true, true, 0x3, true, 0x7},
      {"Windows 10, already on", true, true, true, 0x7, true, 0x7},
      {"Wine's console: takes the mode, prints the escapes", true, true, false, 0x3, false, 0x3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.kind);
    FakeConsole console;
    console.isConsole = row.isConsole;
    console.takesMode = row.takesMode;
    console.actsOnEscapes = row.actsOnEscapes;
    console.mode = row.mode;
    EXPECT_EQ(row.expected, cli::EnableCursorControl(console));
    EXPECT_EQ(row.modeAfter, console.mode);
    // Whatever the answer, nothing of the question stays on the screen.
    EXPECT_EQ(untouched, console.screen);
    EXPECT_EQ(10, console.column);
  }
}

}  // namespace
