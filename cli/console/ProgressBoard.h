#pragma once
// The one progress renderer: the progress of the units of a run on standard error. A unit
// alone (no labels) has one line per phase, redrawn in place with a carriage return on a
// terminal; several have one line each, all redrawn in place with cursor movements.
// On a terminal a thread of the board's own redraws the lines, ten times a second at most
// and only when they changed, so that a slow console never holds a unit up.
// Otherwise (not a terminal) plain lines without control characters, fit for a log, each
// starting with its unit's label when there are several. Every call may come from any
// unit's thread. Build one through MakeProgress (ConsoleReport.h), which knows the
// terminal.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/production/RunReport.h"

namespace cli {

// final: the destructor finishes the board, which a subclass's Finish could not do.
class ProgressBoard final : public UnitsProgress {
 public:
  // labels: one per line, in order; none for a unit alone. interactive: redraw in place
  // (for several lines the terminal must take cursor movements); columns: the terminal's
  // width, which no line reaches.
  ProgressBoard(std::vector<std::string> labels, std::FILE* progress, bool interactive, int columns);
  ~ProgressBoard() override;
  ProgressBoard(const ProgressBoard&) = delete;
  ProgressBoard& operator=(const ProgressBoard&) = delete;

  ProgressLine& Line(std::size_t unit) override;
  // Line line begins a phase: total blocks of the memory called name to be verb ("written").
  void SetPhase(std::size_t line, const char* name, const char* verb, std::uint32_t total);
  void SetPosition(std::size_t line, std::uint32_t position);
  // The unit's latest word (its run's message), shown until its next phase; a unit alone
  // has no line that stays, so it ends the phase and is not drawn.
  void SetText(std::size_t line, const std::string& text);
  // Runs print (which writes whole lines to standard output or error) with the board out of
  // its way: on a terminal the lines are taken away first and drawn again below what it
  // printed. Nothing of the board is drawn while print runs.
  void Above(const std::function<void()>& print) override;
  // The lines as they stand, the cursor below them; nothing is drawn after this.
  void Finish() override;

  // What line line shows now (without its label), for tests.
  std::string LineText(std::size_t line);

 private:
  using Clock = std::chrono::steady_clock;
  struct Row;
  class LineHandle;

  bool Alone() const { return !labelled; }
  void StartDrawer();
  void DrawLoop();
  // With the output held: change runs with the mutex held, then what it composed goes out.
  void Compose(const std::function<void()>& change);
  void Flush();
  // Each with the mutex held; what they draw is composed into pending.
  void BeginPhase(std::size_t line, const char* name, const char* verb, std::uint32_t total);
  void Move(std::size_t line, std::uint32_t position);
  void Redraw();
  std::string Describe(const Row& line, std::size_t room) const;
  void EndPhase(Row& line);
  void Draw(bool force);
  void DrawAlone(Row& line);
  void Plain(const Row& line, const std::string& text);

  // The order of what reaches the terminal; taken before the mutex, never while holding it.
  std::mutex output;
  // The lines' state; held only to change or compose, never while writing.
  std::mutex mutex;
  std::string pending;  // composed, not yet written
  std::condition_variable wake;
  std::thread drawer;                // on a terminal: the one that redraws as the units move
  std::atomic<bool> drawing{false};  // the drawer is there and drawing
  std::vector<std::unique_ptr<Row>> lines;
  std::vector<std::unique_ptr<LineHandle>> handles;
  bool labelled;
  std::size_t labelWidth = 0;
  std::FILE* progress;
  bool interactive;
  int columns;
  bool drawn = false;  // the lines are on the terminal
  bool finished = false;
  std::size_t drawnWidth = 0;  // a unit alone: of the line now drawn, to blank what a shorter one leaves
  std::string drawnText;       // what is on the terminal now, so that nothing is drawn twice
  Clock::time_point lastDraw;
};

}  // namespace cli
