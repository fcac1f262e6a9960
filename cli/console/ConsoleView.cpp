#include "cli/console/ConsoleView.h"

#include <cstring>
#include <string>
#include <utility>

#include "image/ImageLayout.h"

namespace cli {

namespace {

constexpr int BAR_WIDTH = 30;
constexpr int MIN_BAR_WIDTH = 5;
// Narrower than this, a terminal gets the line cut.
constexpr int MIN_COLUMNS = 20;
// Redrawing on every block would cost more than the block on a fast link.
constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(50);

}  // namespace

ConsoleView::ConsoleView(std::string path, std::string verb, std::FILE* out, std::FILE* progress,
                         bool interactive, int columns)
    : path(std::move(path)),
      verb(std::move(verb)),
      out(out),
      progress(progress),
      interactive(interactive),
      columns(columns < MIN_COLUMNS ? MIN_COLUMNS : columns) {}

ConsoleView::~ConsoleView() {
  EndPhase();
}

double ConsoleView::KibPerSecond() const {
  const double seconds = std::chrono::duration<double>(Clock::now() - phaseStart).count();
  if (seconds <= 0.0) return 0.0;
  return position * static_cast<double>(image::BLOCK_SIZE) / 1024.0 / seconds;
}

void ConsoleView::SetRange(const image::TargetMemory& memory, std::uint32_t count) {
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
    if (position == 0 || position >= total || now - lastDraw >= REDRAW_INTERVAL) Redraw();
  } else if (total != 0 && position >= total) {
    EndPhase();
  }
}

void ConsoleView::Redraw() {
  lastDraw = Clock::now();
  char name[16], counts[64], rate[32];
  std::snprintf(name, sizeof name, "%-6s", phaseName);
  std::snprintf(counts, sizeof counts, " %u of %u blocks %s", static_cast<unsigned>(position),
                static_cast<unsigned>(total), verb.c_str());
  std::snprintf(rate, sizeof rate, ", %.1f KiB/s", KibPerSecond());
  // Below the last column, so that the terminal never wraps the line: the bar shrinks first,
  // then the rate goes, then the bar.
  const int room = columns - 1;
  std::string tail = std::string(counts) + rate;
  int barWidth = room - static_cast<int>(std::strlen(name) + 3 + tail.size());
  if (barWidth < MIN_BAR_WIDTH) {
    tail = counts;
    barWidth = room - static_cast<int>(std::strlen(name) + 3 + tail.size());
  }
  if (barWidth > BAR_WIDTH) barWidth = BAR_WIDTH;
  std::string line = name;
  if (barWidth >= MIN_BAR_WIDTH) {
    const int filled =
        total == 0 ? barWidth : static_cast<int>(static_cast<std::uint64_t>(position) * barWidth / total);
    line += " [" + std::string(filled, '#') + std::string(barWidth - filled, '.') + "]";
  }
  line += tail;
  if (line.size() > static_cast<std::size_t>(room)) line.resize(room);
  // \r and spaces over what a longer line left, rather than terminal escapes: every console
  // understands them.
  const std::size_t width = line.size();
  if (drawnWidth > width) line.append(drawnWidth - width, ' ');
  drawnWidth = width;
  std::fprintf(progress, "\r%s", line.c_str());
  std::fflush(progress);
}

void ConsoleView::EndPhase() {
  if (!phaseOpen) return;
  phaseOpen = false;
  if (interactive) {
    Redraw();
    std::fputc('\n', progress);
    drawnWidth = 0;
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
