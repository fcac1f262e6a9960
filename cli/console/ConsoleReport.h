#pragma once
// What a production run reports, on the console: results on standard output, the rest on
// standard error, progress drawn by the one renderer as wide as the terminal.
#include <memory>
#include <string>
#include <vector>

#include "cli/console/ProgressBoard.h"
#include "cli/console/Terminal.h"
#include "cli/production/RunReport.h"

namespace cli {

// The one way progress is made: a unit alone redraws its line where standard error is a
// terminal, several where it also takes cursor movements; either fits the terminal's width.
std::unique_ptr<ProgressBoard> MakeProgress(const Terminal& terminal, const std::vector<std::string>& labels);

class ConsoleReport : public RunReport {
 public:
  explicit ConsoleReport(Terminal& terminal) : terminal(terminal) {}

  void Result(const std::string& line) override { terminal.Result(line); }
  void Error(const std::string& reason) override { terminal.Error(reason); }
  void Note(const std::string& text) override { terminal.Note(text); }
  void Detail(const std::string& line) override { terminal.Detail(line); }
  std::unique_ptr<UnitsProgress> Progress(const std::vector<std::string>& labels) override;
  void UnitDone(const UnitResult& unit, const std::string& prefix, const std::string* record) override;
  // "Next board: press Enter, or q to stop" on standard error; true for Enter (or any line
  // but one that starts with q), false for q or the end of standard input.
  bool NextBoard() override;

 private:
  Terminal& terminal;
};

}  // namespace cli
