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
    const bool marked = terminal.ResultsOnTerminal();
    for (std::size_t i = 0; i + (marked ? 1 : 0) < lines.size(); ++i) terminal.Result(lines[i]);
    if (marked) terminal.ResultMarked(lines.back() + "  ", Verdict(unit), unit.Passed(), ResultTail(unit));
  }
  const std::string& reason = unit.Reason();
  if (!reason.empty()) terminal.Error(prefix + reason);
}

bool ConsoleReport::NextBoard() {
  keyboard.Listen();
  std::fflush(stdout);
  WriteWhole(stderr, std::string(NEXT_BOARD_PROMPT) + "\n");
  std::string line;
  const Keyboard::Answer answer = keyboard.ReadLine(line);
  if (answer == Keyboard::Answer::Interrupted) {
    // Ctrl-C here ends the loop as q does; nothing is left half done.
    platform::ClearInterrupt();
    return false;
  }
  return answer == Keyboard::Answer::Line && !(!line.empty() && (line[0] == 'q' || line[0] == 'Q'));
}

std::string ResultTail(const UnitResult& unit) {
  std::string tail;
  if (unit.unitSerial) tail += "  #" + std::to_string(*unit.unitSerial);
  tail += platform::Format("  %.1f s", unit.durationMs / 1000.0);
  return tail;
}

}  // namespace cli
