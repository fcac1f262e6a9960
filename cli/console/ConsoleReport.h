#pragma once
// What a production run reports, on the console: results on standard output, the rest on
// standard error, progress drawn by the one renderer as wide as the terminal.
#include <memory>
#include <string>
#include <vector>

#include "cli/console/Keyboard.h"
#include "cli/console/ProgressBoard.h"
#include "cli/console/Terminal.h"
#include "cli/production/RunReport.h"

namespace cli {

// The one way progress is made: a unit alone redraws its line where standard error is a
// terminal, several where it also takes cursor movements; either fits the terminal's width.
std::unique_ptr<ProgressBoard> MakeProgress(const Terminal& terminal, const std::vector<std::string>& labels);

// What follows a unit's verdict (Verdict: "PASS" or "FAIL: <short reason>") at the end of its
// last line on a terminal: the unit serial ("  #1000") when it has one, and its time
// ("  3.2 s").
std::string ResultTail(const UnitResult& unit);

class ConsoleReport : public RunReport {
 public:
  explicit ConsoleReport(Terminal& terminal) : terminal(terminal) {}

  void Result(const std::string& line) override { terminal.Result(line); }
  void Error(const std::string& reason) override { terminal.Error(reason); }
  void Note(const std::string& text) override { terminal.Note(text); }
  void Detail(const std::string& line) override { terminal.Detail(line); }
  std::unique_ptr<UnitsProgress> Progress(const std::vector<std::string>& labels) override;
  // The unit's lines; where standard output is a terminal the last one ends with what an
  // operator reads from a step away: PASS or FAIL and why, the unit serial, the seconds.
  void UnitDone(const UnitResult& unit, const std::string& prefix, const std::string* record) override;
  void RoundBegins() override { keyboard.Quiet(); }
  // "Next board: press Enter, or q to stop" on standard error, the keys typed during the
  // round discarded first; true for Enter (or any line but one that starts with q), false
  // for q, the end of standard input or Ctrl-C.
  bool NextBoard() override;

 private:
  Terminal& terminal;
  Keyboard keyboard;
};

}  // namespace cli
