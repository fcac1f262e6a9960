/*
 * Shows a job's progress and its closing message as text, with a bar redrawn in place when
 * interactive and plain lines otherwise. SetRange opens a phase, SetPos moves it and EndPhase
 * closes it. The next SetRange, a message and the destructor also go through EndPhase, so a phase
 * cut short still gets its last line, and phaseOpen keeps that line from appearing twice.
 */
#include "cli/ConsoleView.h"

#include <utility>

#include "image/ImageLayout.h"

namespace cli {

namespace {

constexpr int BAR_WIDTH = 30;
// Redrawing on every block would cost more than the block on a fast link.
constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(50);

}  // namespace

ConsoleView::ConsoleView(std::string path, std::string verb, std::FILE* out, std::FILE* progress,
                         bool interactive)
    : path(std::move(path)), verb(std::move(verb)), out(out), progress(progress), interactive(interactive) {}

ConsoleView::~ConsoleView() {
  // Both streams must outlive the view, since an open phase is still written out here.
  EndPhase();
}

double ConsoleView::KibPerSecond() const {
  // The rate is the average since the phase began, not the current speed.
  const double seconds = std::chrono::duration<double>(Clock::now() - phaseStart).count();
  if (seconds <= 0.0) return 0.0;
  return position * static_cast<double>(image::BLOCK_SIZE) / 1024.0 / seconds;
}

void ConsoleView::SetRange(const image::TargetMemory& memory, std::uint32_t count) {
  // Must come before the fields change: the closing line prints the old phase's name, total and
  // position.
  EndPhase();
  phaseName = memory.name;
  phaseOpen = true;
  total = count & 0xFFFFu;  // the bar's range is 16 bits wide
  position = 0;
  phaseStart = Clock::now();
  lastDraw = Clock::time_point{};
  if (interactive) {
    Redraw();
  } else if (total == 0) {
    std::fprintf(progress, "%s: 0 blocks, every block is blank\n", phaseName);
    // The line above is all an empty phase gets; left open, it would also get a closing line.
    phaseOpen = false;
  } else {
    std::fprintf(progress, "%s: %u blocks\n", phaseName, static_cast<unsigned>(total));
  }
}

void ConsoleView::SetPos(std::uint32_t newPosition) {
  if (!phaseOpen) return;
  position = newPosition;
  if (interactive) {
    const Clock::time_point now = Clock::now();
    // The first and last positions skip the interval, so even a very short phase shows its end.
    if (position == 0 || position >= total || now - lastDraw >= REDRAW_INTERVAL) Redraw();
  } else if (total != 0 && position >= total) {
    EndPhase();
  }
}

void ConsoleView::Redraw() {
  lastDraw = Clock::now();
  // Position 1024 of 2048 fills 15 of 30 cells. A total of 0 draws a full bar instead of dividing
  // by zero.
  const int filled =
      total == 0 ? BAR_WIDTH : static_cast<int>(static_cast<std::uint64_t>(position) * BAR_WIDTH / total);
  char bar[BAR_WIDTH + 1];
  for (int i = 0; i < BAR_WIDTH; ++i) bar[i] = i < filled ? '#' : '.';
  bar[BAR_WIDTH] = '\0';
  // \r and trailing spaces rather than terminal escapes: every console understands them.
  std::fprintf(progress, "\r%-6s [%s] %4u of %u blocks %s, %7.1f KiB/s   ", phaseName, bar,
               static_cast<unsigned>(position), static_cast<unsigned>(total), verb.c_str(), KibPerSecond());
  std::fflush(progress);
}

void ConsoleView::EndPhase() {
  if (!phaseOpen) return;
  phaseOpen = false;
  if (interactive) {
    // Draws the position that the interval may have held back in SetPos.
    Redraw();
    std::fputc('\n', progress);
  } else if (position >= total) {
    std::fprintf(progress, "%s: %u of %u blocks %s, %.1f KiB/s\n", phaseName, static_cast<unsigned>(position),
                 static_cast<unsigned>(total), verb.c_str(), KibPerSecond());
  } else {
    std::fprintf(progress, "%s: stopped after %u of %u blocks\n", phaseName, static_cast<unsigned>(position),
                 static_cast<unsigned>(total));
  }
  std::fflush(progress);
}

void ConsoleView::ShowMessage(const char* text, const char* /*caption*/) {
  EndPhase();
  // The one line a script reads.
  std::fprintf(out, "%s\n", text);
  std::fflush(out);
}

}  // namespace cli
