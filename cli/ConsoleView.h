#pragma once
// The programming job's view on a console: the one message on standard output, progress
// on standard error. On a terminal each phase is one line redrawn in place; otherwise a
// few plain lines without control characters, fit for a log.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/JobView.h"

namespace cli {

class ConsoleView : public app::JobView {
 public:
  // What the phases are called, in the order in which the job starts them.
  struct PhaseLabel {
    const char* name;  // "EEPROM"
    const char* verb;  // "written"
  };

  ConsoleView(std::string path, std::vector<PhaseLabel> phases, std::FILE* out, std::FILE* progress,
              bool interactive);
  ~ConsoleView() override;

  const char* PathText() override { return path.c_str(); }
  // No buttons on a console.
  void DisableButtons() override {}
  void EnableButtons() override {}
  void SetRange(std::uint32_t count) override;
  void SetPos(std::uint32_t position) override;
  void ShowMessage(const char* text, const char* caption) override;

 private:
  using Clock = std::chrono::steady_clock;

  void Redraw();
  // Ends the current phase's progress: the line's newline, or a plain closing line.
  void EndPhase();
  const PhaseLabel& Label() const;
  double KibPerSecond() const;

  std::string path;
  std::vector<PhaseLabel> phases;
  std::FILE* out;
  std::FILE* progress;
  bool interactive;

  int phaseIndex = -1;  // -1 before the first SetRange
  bool phaseOpen = false;
  std::uint32_t total = 0;
  std::uint32_t position = 0;
  Clock::time_point phaseStart;
  Clock::time_point lastDraw;
};

}  // namespace cli
