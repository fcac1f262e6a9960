#pragma once
// What a command says: results for scripts on standard output, one line each;
// everything else (errors, warnings, notes) on standard error.
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/Text.h"

namespace cli {

// text written to file and flushed; to a Windows console in one write: the C library would
// hand an unbuffered stream (standard error) to it a character at a time, which costs a
// console under Wine milliseconds a line.
void WriteWhole(std::FILE* file, const std::string& text);

// What deciding on cursor movements needs of a console (on Windows, the one standard error
// writes to); tests give one that behaves as an old console or Wine's does.
class ConsoleAccess {
 public:
  virtual ~ConsoleAccess() = default;
  // False when the handle is no console.
  virtual bool GetMode(std::uint32_t& mode) = 0;
  virtual bool SetMode(std::uint32_t mode) = 0;
  virtual bool Cursor(int& column, int& row) = 0;
  virtual void Write(const std::string& text) = 0;
  // Puts the cursor at column, row and blanks count cells from there.
  virtual void Blank(int column, int row, int count) = 0;
};

// The console mode bit that has the console act on VT100 escapes (Windows 10 and later).
constexpr std::uint32_t VIRTUAL_TERMINAL_PROCESSING = 0x0004;

// True when console acts on cursor escapes once asked to (VIRTUAL_TERMINAL_PROCESSING). A
// console that refuses the mode is an old one. One that takes the mode and still prints
// the escapes (Wine's) is caught by an escape that moves no cursor where it is acted on:
// the cursor moved, the text it left is blanked and the mode put back. False means plain
// lines, never escapes.
bool EnableCursorControl(ConsoleAccess& console);

class Terminal {
 public:
  // One line of the command's result.
  void Result(const std::string& line);
  // One line of the result that ends with a verdict: before, then marked (green when good,
  // else red, where the results may be coloured), then after.
  void ResultMarked(const std::string& before, const std::string& marked, bool good,
                    const std::string& after);
  // errno of the first result line that could not be written; 0 when none failed.
  int ResultError() const { return resultError; }
  void Error(const std::string& text);
  void Warning(const std::string& text);
  void Note(const std::string& text);
  // A line on standard error as it stands, without the program's name (progress, the
  // image's digest).
  void Detail(const std::string& line);
  // True when standard error is a terminal, so that progress may be drawn there.
  bool Interactive() const;
  // True when standard error is a terminal that takes cursor movements (VT100 escapes), so
  // that several lines may be redrawn in place; on Windows the console is asked to, and
  // believed only once seen to act on one (EnableCursorControl).
  bool CursorControl() const;
  // True when standard output is a terminal: a person reads the results there.
  bool ResultsOnTerminal() const;
  // True when the results may be coloured: standard output a terminal that takes the escapes,
  // and NO_COLOR not set.
  bool ResultColour() const;
  // The width of the terminal on standard error; COLUMNS, or 80, when it does not say.
  int Columns() const;

 private:
  int resultError = 0;
};

using platform::Format;

}  // namespace cli
