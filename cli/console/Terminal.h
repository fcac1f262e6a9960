#pragma once
// What a command says: results for scripts on standard output, one line each;
// everything else (errors, warnings, notes) on standard error.
#include <string>

#include "platform/Text.h"

namespace cli {

class Terminal {
 public:
  // One line of the command's result.
  void Result(const std::string& line);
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
  // that several lines may be redrawn in place; on Windows the console is asked to.
  bool CursorControl() const;
  // The width of the terminal on standard error; COLUMNS, or 80, when it does not say.
  int Columns() const;

 private:
  int resultError = 0;
};

using platform::Format;

}  // namespace cli
