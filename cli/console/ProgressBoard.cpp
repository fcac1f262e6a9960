#include "cli/console/ProgressBoard.h"

#include <algorithm>
#include <utility>

#include "image/ImageLayout.h"

namespace cli {

namespace {

constexpr int BAR_WIDTH = 20;
constexpr int MIN_COLUMNS = 20;
// As for one unit's bar: redrawing on every block would cost more than the block.
constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(50);

}  // namespace

ProgressBoard::ProgressBoard(std::vector<std::string> labels, std::FILE* progress, bool interactive,
                             int columns)
    : progress(progress), interactive(interactive), columns(columns < MIN_COLUMNS ? MIN_COLUMNS : columns) {
  for (std::string& label : labels) {
    labelWidth = std::max(labelWidth, label.size());
    Line line;
    line.label = std::move(label);
    line.text = "waiting";
    lines.push_back(std::move(line));
  }
}

ProgressBoard::~ProgressBoard() {
  Finish();
}

void ProgressBoard::SetPhase(std::size_t index, const char* name, const char* verb, std::uint32_t total) {
  std::lock_guard<std::mutex> hold(mutex);
  if (finished || index >= lines.size()) return;
  Line& line = lines[index];
  EndPhase(line);
  line.name = name;
  line.verb = verb;
  line.total = total & 0xFFFFu;  // as the bar's range
  line.position = 0;
  line.phaseOpen = true;
  line.phaseStart = Clock::now();
  if (interactive) {
    Draw(true);
  } else if (line.total == 0) {
    Plain(line.label + ": " + line.name + ": 0 blocks, every block is blank");
    line.phaseOpen = false;
  } else {
    Plain(line.label + ": " + line.name + ": " + std::to_string(line.total) + " blocks");
  }
}

void ProgressBoard::SetPosition(std::size_t index, std::uint32_t position) {
  std::lock_guard<std::mutex> hold(mutex);
  if (finished || index >= lines.size()) return;
  Line& line = lines[index];
  if (!line.phaseOpen) return;
  line.position = position;
  if (interactive)
    Draw(position >= line.total);
  else if (position >= line.total)
    EndPhase(line);
}

void ProgressBoard::SetText(std::size_t index, const std::string& text) {
  std::lock_guard<std::mutex> hold(mutex);
  if (finished || index >= lines.size()) return;
  Line& line = lines[index];
  EndPhase(line);
  line.text = text;
  if (interactive) Draw(true);
}

void ProgressBoard::Above(const std::function<void()>& print) {
  std::lock_guard<std::mutex> hold(mutex);
  if (interactive && drawn && !finished) {
    // Up over the lines and everything below them cleared.
    std::fprintf(progress, "\x1b[%uA\r\x1b[J", static_cast<unsigned>(lines.size()));
    std::fflush(progress);
    drawn = false;
  }
  print();
  if (interactive && !finished) Draw(true);
}

void ProgressBoard::Finish() {
  std::lock_guard<std::mutex> hold(mutex);
  if (finished) return;
  for (Line& line : lines) EndPhase(line);
  if (interactive && drawn) Draw(true);
  finished = true;
}

std::string ProgressBoard::LineText(std::size_t index) {
  std::lock_guard<std::mutex> hold(mutex);
  return index < lines.size() ? Describe(lines[index]) : std::string();
}

std::string ProgressBoard::Describe(const Line& line) const {
  if (!line.phaseOpen) return line.text;
  const double seconds = std::chrono::duration<double>(Clock::now() - line.phaseStart).count();
  const double rate =
      seconds > 0.0 ? line.position * static_cast<double>(image::BLOCK_SIZE) / 1024.0 / seconds : 0.0;
  char counts[96];
  std::snprintf(counts, sizeof counts, "%u of %u blocks %s, %.1f KiB/s", static_cast<unsigned>(line.position),
                static_cast<unsigned>(line.total), line.verb.c_str(), rate);
  const int filled = line.total == 0
                         ? BAR_WIDTH
                         : static_cast<int>(static_cast<std::uint64_t>(std::min(line.position, line.total)) *
                                            BAR_WIDTH / line.total);
  return line.name + " [" + std::string(filled, '#') + std::string(BAR_WIDTH - filled, '.') + "] " + counts;
}

// With the mutex held. A phase left before its end says where it stopped.
void ProgressBoard::EndPhase(Line& line) {
  if (!line.phaseOpen) return;
  if (!interactive) {
    if (line.position >= line.total) {
      const double seconds = std::chrono::duration<double>(Clock::now() - line.phaseStart).count();
      char rate[32];
      std::snprintf(
          rate, sizeof rate, "%.1f",
          seconds > 0.0 ? line.position * static_cast<double>(image::BLOCK_SIZE) / 1024.0 / seconds : 0.0);
      Plain(line.label + ": " + line.name + ": " + std::to_string(line.position) + " of " +
            std::to_string(line.total) + " blocks " + line.verb + ", " + rate + " KiB/s");
    } else {
      Plain(line.label + ": " + line.name + ": stopped after " + std::to_string(line.position) + " of " +
            std::to_string(line.total) + " blocks");
    }
  }
  line.text = line.position >= line.total
                  ? line.name + ": " + std::to_string(line.position) + " blocks " + line.verb
                  : line.name + ": stopped after " + std::to_string(line.position) + " of " +
                        std::to_string(line.total) + " blocks";
  line.phaseOpen = false;
}

void ProgressBoard::Plain(const std::string& text) {
  std::fprintf(progress, "%s\n", text.c_str());
  std::fflush(progress);
}

// With the mutex held: every line again, from the first. The cursor goes back up over the
// lines drawn before (an escape every terminal since the VT100 takes, as do Windows 10
// consoles once asked), each line is rewritten and the rest of it cleared.
void ProgressBoard::Draw(bool force) {
  const Clock::time_point now = Clock::now();
  if (!force && drawn && now - lastDraw < REDRAW_INTERVAL) return;
  lastDraw = now;
  std::string out;
  if (drawn) out += "\x1b[" + std::to_string(lines.size()) + "A";
  const std::size_t room = static_cast<std::size_t>(columns - 1);
  for (const Line& line : lines) {
    std::string text = line.label + std::string(labelWidth - line.label.size() + 2, ' ') + Describe(line);
    if (text.size() > room) text.resize(room);
    out += "\r" + text + "\x1b[K\n";
  }
  std::fputs(out.c_str(), progress);
  std::fflush(progress);
  drawn = true;
}

}  // namespace cli
