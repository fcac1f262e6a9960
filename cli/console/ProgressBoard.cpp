#include "cli/console/ProgressBoard.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "image/ImageLayout.h"

namespace cli {

namespace {

// The widest bar: a unit alone has the line to itself.
constexpr int BAR_WIDTH_ALONE = 30;
constexpr int BAR_WIDTH_SEVERAL = 20;
constexpr int MIN_BAR_WIDTH = 5;
// Narrower than this, a terminal gets the line cut.
constexpr int MIN_COLUMNS = 20;
// Redrawing on every block would cost more than the block on a fast link.
constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(50);

}  // namespace

struct ProgressBoard::Row {
  std::string label;
  std::string name;  // the phase's memory
  std::string verb;
  std::string text;  // shown when no phase is open
  std::uint32_t total = 0;
  std::uint32_t position = 0;
  bool phaseOpen = false;
  Clock::time_point phaseStart;

  double KibPerSecond() const {
    const double seconds = std::chrono::duration<double>(Clock::now() - phaseStart).count();
    return seconds > 0.0 ? position * static_cast<double>(image::BLOCK_SIZE) / 1024.0 / seconds : 0.0;
  }
};

// A line as the production run sees it.
class ProgressBoard::LineHandle : public ProgressLine {
 public:
  LineHandle(ProgressBoard& board, std::size_t index) : board(board), index(index) {}
  void BeginPhase(const char* name, const char* verb, std::uint32_t total) override {
    board.SetPhase(index, name, verb, total);
  }
  void Advance(std::uint32_t position) override { board.SetPosition(index, position); }
  void Say(const std::string& text) override { board.SetText(index, text); }

 private:
  ProgressBoard& board;
  std::size_t index;
};

ProgressBoard::ProgressBoard(std::vector<std::string> labels, std::FILE* progress, bool interactive,
                             int columns)
    : labelled(!labels.empty()),
      progress(progress),
      interactive(interactive),
      columns(columns < MIN_COLUMNS ? MIN_COLUMNS : columns) {
  if (labels.empty()) labels.emplace_back();
  for (std::string& label : labels) {
    labelWidth = std::max(labelWidth, label.size());
    auto line = std::make_unique<Row>();
    line->label = std::move(label);
    line->text = labelled ? "waiting" : "";
    lines.push_back(std::move(line));
    handles.push_back(std::make_unique<LineHandle>(*this, handles.size()));
  }
}

ProgressBoard::~ProgressBoard() {
  Finish();
}

ProgressLine& ProgressBoard::Line(std::size_t unit) {
  return *handles[unit < handles.size() ? unit : handles.size() - 1];
}

void ProgressBoard::SetPhase(std::size_t index, const char* name, const char* verb, std::uint32_t total) {
  std::lock_guard<std::mutex> hold(mutex);
  if (finished || index >= lines.size()) return;
  Row& line = *lines[index];
  EndPhase(line);
  line.name = name;
  line.verb = verb;
  line.total = total & 0xFFFFu;  // the bar's range is 16 bits wide
  line.position = 0;
  line.phaseOpen = true;
  line.phaseStart = Clock::now();
  if (interactive) {
    if (Alone())
      DrawAlone(line);
    else
      Draw(true);
  } else if (line.total == 0) {
    Plain(line, line.name + ": 0 blocks, every block is blank");
    line.phaseOpen = false;
  } else {
    Plain(line, line.name + ": " + std::to_string(line.total) + " blocks");
  }
}

void ProgressBoard::SetPosition(std::size_t index, std::uint32_t position) {
  std::lock_guard<std::mutex> hold(mutex);
  if (finished || index >= lines.size()) return;
  Row& line = *lines[index];
  if (!line.phaseOpen) return;
  line.position = position;
  if (!interactive) {
    if (position >= line.total) EndPhase(line);
  } else if (!Alone()) {
    Draw(position >= line.total);
  } else if (position == 0 || position >= line.total || Clock::now() - lastDraw >= REDRAW_INTERVAL) {
    DrawAlone(line);
  }
}

void ProgressBoard::SetText(std::size_t index, const std::string& text) {
  std::lock_guard<std::mutex> hold(mutex);
  if (finished || index >= lines.size()) return;
  Row& line = *lines[index];
  EndPhase(line);
  line.text = text;
  if (interactive && !Alone()) Draw(true);
}

void ProgressBoard::Above(const std::function<void()>& print) {
  std::lock_guard<std::mutex> hold(mutex);
  if (interactive && drawn && !finished && !Alone()) {
    // Up over the lines and everything below them cleared.
    std::fprintf(progress, "\x1b[%uA\r\x1b[J", static_cast<unsigned>(lines.size()));
    std::fflush(progress);
    drawn = false;
  }
  print();
  if (interactive && !finished && !Alone()) Draw(true);
}

void ProgressBoard::Finish() {
  std::lock_guard<std::mutex> hold(mutex);
  if (finished) return;
  for (auto& line : lines) EndPhase(*line);
  if (interactive && drawn && !Alone()) Draw(true);
  finished = true;
}

std::string ProgressBoard::LineText(std::size_t index) {
  std::lock_guard<std::mutex> hold(mutex);
  return index < lines.size() ? Describe(*lines[index], 1000) : std::string();
}

// A phase's line in room columns: the memory's name, the bar, the blocks and the rate.
// The bar shrinks first, then the rate goes, then the bar; what still does not fit is cut.
std::string ProgressBoard::Describe(const Row& line, std::size_t room) const {
  if (!line.phaseOpen) return line.text;
  char name[16], counts[64], rate[32];
  std::snprintf(name, sizeof name, "%-6s", line.name.c_str());
  std::snprintf(counts, sizeof counts, " %u of %u blocks %s", static_cast<unsigned>(line.position),
                static_cast<unsigned>(line.total), line.verb.c_str());
  std::snprintf(rate, sizeof rate, ", %.1f KiB/s", line.KibPerSecond());
  const int width = static_cast<int>(room);
  std::string tail = std::string(counts) + rate;
  int barWidth = width - static_cast<int>(std::strlen(name) + 3 + tail.size());
  if (barWidth < MIN_BAR_WIDTH) {
    tail = counts;
    barWidth = width - static_cast<int>(std::strlen(name) + 3 + tail.size());
  }
  barWidth = std::min(barWidth, Alone() ? BAR_WIDTH_ALONE : BAR_WIDTH_SEVERAL);
  std::string text = name;
  if (barWidth >= MIN_BAR_WIDTH) {
    const std::uint32_t done = std::min(line.position, line.total);
    const int filled = line.total == 0
                           ? barWidth
                           : static_cast<int>(static_cast<std::uint64_t>(done) * barWidth / line.total);
    text += " [" + std::string(filled, '#') + std::string(barWidth - filled, '.') + "]";
  }
  text += tail;
  if (text.size() > room) text.resize(room);
  return text;
}

// With the mutex held. A phase left before its end says where it stopped.
void ProgressBoard::EndPhase(Row& line) {
  if (!line.phaseOpen) return;
  if (interactive && Alone()) {
    DrawAlone(line);
    std::fputc('\n', progress);
    std::fflush(progress);
    drawnWidth = 0;
  } else if (!interactive) {
    if (line.position >= line.total) {
      char rate[32];
      std::snprintf(rate, sizeof rate, "%.1f", line.KibPerSecond());
      Plain(line, line.name + ": " + std::to_string(line.position) + " of " + std::to_string(line.total) +
                      " blocks " + line.verb + ", " + rate + " KiB/s");
    } else {
      Plain(line, line.name + ": stopped after " + std::to_string(line.position) + " of " +
                      std::to_string(line.total) + " blocks");
    }
  }
  line.text = line.position >= line.total
                  ? line.name + ": " + std::to_string(line.position) + " blocks " + line.verb
                  : line.name + ": stopped after " + std::to_string(line.position) + " of " +
                        std::to_string(line.total) + " blocks";
  line.phaseOpen = false;
}

void ProgressBoard::Plain(const Row& line, const std::string& text) {
  std::fprintf(progress, "%s%s\n", labelled ? (line.label + ": ").c_str() : "", text.c_str());
  std::fflush(progress);
}

// With the mutex held: a unit alone's line again from its start. \r and spaces over what a
// longer line left, rather than terminal escapes: every console understands them.
void ProgressBoard::DrawAlone(Row& line) {
  lastDraw = Clock::now();
  std::string text = Describe(line, static_cast<std::size_t>(columns - 1));
  const std::size_t width = text.size();
  if (drawnWidth > width) text.append(drawnWidth - width, ' ');
  drawnWidth = width;
  std::fprintf(progress, "\r%s", text.c_str());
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
  const std::size_t labelRoom = labelWidth + 2;
  for (const auto& line : lines) {
    std::string text = line->label + std::string(labelRoom - line->label.size(), ' ') +
                       Describe(*line, room > labelRoom ? room - labelRoom : 0);
    if (text.size() > room) text.resize(room);
    out += "\r" + text + "\x1b[K\n";
  }
  std::fputs(out.c_str(), progress);
  std::fflush(progress);
  drawn = true;
}

}  // namespace cli
