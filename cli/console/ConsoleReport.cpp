/*
 * Prints the outcome of each unit, builds the progress board to suit the terminal, and asks
 * between boards whether to go on.
 */
#include "cli/console/ConsoleReport.h"

#include <cstdio>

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
  // A record stands in for both text lines and is written without the prefix; the reason below
  // still gets it.
  if (record != nullptr) {
    terminal.Result(*record);
  } else {
    terminal.Result(prefix + unit.run.text);
    if (unit.verify) terminal.Result(prefix + unit.verify->text);
  }
  const std::string& reason = unit.verify ? unit.verify->reason : unit.run.reason;
  if (!reason.empty()) terminal.Error(prefix + reason);
}

bool ConsoleReport::NextBoard() {
  // Results go out before the prompt, which is on another stream and could otherwise overtake
  // them.
  std::fflush(stdout);
  std::fputs(NEXT_BOARD_PROMPT, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  char line[256];
  if (std::fgets(line, sizeof line, stdin) == nullptr) return false;
  // Only the first character counts: "quit" stops, an empty line goes on.
  return !(line[0] == 'q' || line[0] == 'Q');
}

}  // namespace cli
