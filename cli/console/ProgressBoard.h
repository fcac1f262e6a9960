#pragma once
// Progress of several units at once on standard error: on a terminal one line per unit,
// all of them redrawn in place; otherwise plain lines, each starting with its unit's name,
// fit for a log. Every call may come from any unit's thread.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace cli {

class ProgressBoard {
 public:
  // labels: one per line, in order. interactive: redraw in place (the terminal takes the
  // cursor movements); columns: its width, which no line reaches.
  ProgressBoard(std::vector<std::string> labels, std::FILE* progress, bool interactive, int columns = 80);
  ~ProgressBoard();
  ProgressBoard(const ProgressBoard&) = delete;
  ProgressBoard& operator=(const ProgressBoard&) = delete;

  // Line line begins a phase: total blocks of the memory called name to be verb ("written").
  void SetPhase(std::size_t line, const char* name, const char* verb, std::uint32_t total);
  void SetPosition(std::size_t line, std::uint32_t position);
  // The unit's latest word (its run's message), shown until its next phase.
  void SetText(std::size_t line, const std::string& text);
  // Runs print (which writes whole lines to standard output or error) with the board out of
  // its way: on a terminal the lines are taken away first and drawn again below what it
  // printed. Nothing of the board is drawn while print runs.
  void Above(const std::function<void()>& print);
  // The lines as they stand, the cursor below them; nothing is drawn after this.
  void Finish();

  // What line line shows now (without its label), for tests.
  std::string LineText(std::size_t line);

 private:
  using Clock = std::chrono::steady_clock;
  struct Line {
    std::string label;
    std::string name;  // the phase's memory; empty when no phase is open
    std::string verb;
    std::string text;  // shown when no phase is open
    std::uint32_t total = 0;
    std::uint32_t position = 0;
    bool phaseOpen = false;
    Clock::time_point phaseStart;
  };

  // Each with the mutex held.
  std::string Describe(const Line& line) const;
  void EndPhase(Line& line);
  void Draw(bool force);
  void Plain(const std::string& text);

  std::mutex mutex;
  std::vector<Line> lines;
  std::size_t labelWidth = 0;
  std::FILE* progress;
  bool interactive;
  int columns;
  bool drawn = false;  // the lines are on the terminal
  bool finished = false;
  Clock::time_point lastDraw;
};

}  // namespace cli
