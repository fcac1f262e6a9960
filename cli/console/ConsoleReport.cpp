#include "cli/console/ConsoleReport.h"

#include <cstdio>

#include "platform/Interrupt.h"
#include "platform/Text.h"

namespace cli {

namespace {

constexpr const char* NEXT_BOARD_PROMPT = "Next board: press Enter, or q to stop";

}  // namespace

std::unique_ptr<ProgressBoard> MakeProgress(const Terminal& terminal,
                                            const std::vector<std::string>& labels) {
  const bool inPlace = labels.empty() ? terminal.Interactive() : terminal.CursorControl();
  return std::make_unique<ProgressBoard>(labels, stderr, inPlace, terminal.Columns());
}

std::unique_ptr<UnitsProgress> ConsoleReport::Progress(const std::vector<std::string>& labels) {
  return MakeProgress(terminal, labels);
}

void ConsoleReport::UnitDone(const UnitResult& unit, const std::string& prefix, const std::string* record) {
  if (record != nullptr) {
    terminal.Result(*record);
  } else {
    std::vector<std::string> lines{prefix + unit.run.text};
    if (unit.verify) lines.push_back(prefix + unit.verify->text);
    if (terminal.ResultsOnTerminal()) lines.back() += "  " + ResultTail(unit, terminal.ResultColour());
    for (const std::string& line : lines) terminal.Result(line);
  }
  const std::string& reason = unit.Reason();
  if (!reason.empty()) terminal.Error(prefix + reason);
}

bool ConsoleReport::NextBoard() {
  keyboard.Listen();
  std::fflush(stdout);
  std::fputs(NEXT_BOARD_PROMPT, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::string line;
  const Keyboard::Answer answer = keyboard.ReadLine(line);
  if (answer == Keyboard::Answer::Interrupted) {
    // Ctrl-C here ends the loop as q does; nothing is left half done.
    platform::ClearInterrupt();
    return false;
  }
  return answer == Keyboard::Answer::Line && !(!line.empty() && (line[0] == 'q' || line[0] == 'Q'));
}

std::string ResultTail(const UnitResult& unit, bool colour) {
  const std::string verdict = Verdict(unit);
  std::string tail =
      colour ? std::string(unit.Passed() ? "\x1b[1;32m" : "\x1b[1;31m") + verdict + "\x1b[0m" : verdict;
  if (unit.unitSerial) tail += "  #" + std::to_string(*unit.unitSerial);
  tail += platform::Format("  %.1f s", unit.durationMs / 1000.0);
  return tail;
}

}  // namespace cli
