#pragma once
// The programming job's view on a console: the one message on standard output, progress
// on standard error. On a terminal each phase is one line redrawn in place; otherwise a
// few plain lines without control characters, fit for a log.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "job/JobView.h"

namespace cli {

class ConsoleView : public job::JobView {
 public:
  // verb: what the run does to a block ("written", "checked"); each phase is named by the
  // memory it is for. columns: the terminal's width; a redrawn line stays below it.
  ConsoleView(std::string path, std::string verb, std::FILE* out, std::FILE* progress, bool interactive,
              int columns = 80);
  ~ConsoleView() override;

  const char* PathText() override { return path.c_str(); }
  // No buttons on a console.
  void DisableButtons() override {}
  void EnableButtons() override {}
  void SetRange(const image::TargetMemory& memory, std::uint32_t count) override;
  void SetPos(std::uint32_t position) override;
  void ShowMessage(const char* text, const char* caption) override;

 private:
  using Clock = std::chrono::steady_clock;

  void Redraw();
  // Ends the current phase's progress: the line's newline, or a plain closing line.
  void EndPhase();
  double KibPerSecond() const;

  std::string path;
  std::string verb;
  std::FILE* out;
  std::FILE* progress;
  bool interactive;
  int columns;
  std::size_t drawnWidth = 0;  // of the line now on the terminal, to blank what a shorter one leaves

  const char* phaseName = "";
  bool phaseOpen = false;
  std::uint32_t total = 0;
  std::uint32_t position = 0;
  Clock::time_point phaseStart;
  Clock::time_point lastDraw;
};

}  // namespace cli
