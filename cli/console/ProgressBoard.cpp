#include "cli/console/ProgressBoard.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "cli/console/Terminal.h"
#include "image/ImageLayout.h"

namespace cli {

namespace {

// The widest bar: a unit alone has the line to itself.
constexpr int BAR_WIDTH_ALONE = 30;
constexpr int BAR_WIDTH_SEVERAL = 20;
constexpr int MIN_BAR_WIDTH = 5;
// Narrower than this, a terminal gets the line cut.
constexpr int MIN_COLUMNS = 20;
// Redrawing on every block would cost more than the block on a fast link, and far more on a
// slow console (Windows' under Wine takes milliseconds a write): ten times a second at most.
constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(100);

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

  Clock::time_point moved;  // the position's last change

  // As of the last block: a line that does not move reads the same, and is not drawn again.
  double KibPerSecond() const {
    const double seconds = std::chrono::duration<double>(moved - phaseStart).count();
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
  StartDrawer();
}

ProgressBoard::~ProgressBoard() {
  Finish();
}

void ProgressBoard::StartDrawer() {
  if (!interactive) return;
  try {
    drawing = true;
    drawer = std::thread([this] {
      try {
        DrawLoop();
      } catch (...) {
        // Out of memory while composing: let out of this thread, it would end the process
        // mid-run. The units draw on their own threads from here on.
      }
      drawing = false;
    });
  } catch (const std::system_error&) {
    // Without a thread of its own the board draws as the units move, on their threads.
    drawing = false;
  }
}

// The drawer: ten times a second at most, what moved since. The units' threads only note
// where they are; the console, however slow, never holds them up.
void ProgressBoard::DrawLoop() {
  std::unique_lock<std::mutex> hold(mutex);
  while (!finished) {
    wake.wait_for(hold, REDRAW_INTERVAL);
    if (finished) break;
    hold.unlock();
    {
      std::lock_guard<std::mutex> out(output);
      {
        std::lock_guard<std::mutex> again(mutex);
        if (!finished) Redraw();
      }
      Flush();
    }
    hold.lock();
  }
}

// With the mutex held: the lines as they stand now, when they changed.
void ProgressBoard::Redraw() {
  if (!Alone()) {
    Draw(true);
    return;
  }
  Row& line = *lines[0];
  if (line.phaseOpen) DrawAlone(line);
}

// With the output held (and not the mutex): what the board composed goes out.
void ProgressBoard::Flush() {
  std::string text;
  {
    std::lock_guard<std::mutex> hold(mutex);
    text.swap(pending);
  }
  if (!text.empty()) WriteWhole(progress, text);
}

ProgressLine& ProgressBoard::Line(std::size_t unit) {
  return *handles[unit < handles.size() ? unit : handles.size() - 1];
}

void ProgressBoard::SetPhase(std::size_t index, const char* name, const char* verb, std::uint32_t total) {
  std::lock_guard<std::mutex> out(output);
  Compose([&] { BeginPhase(index, name, verb, total); });
}

void ProgressBoard::BeginPhase(std::size_t index, const char* name, const char* verb, std::uint32_t total) {
  if (finished || index >= lines.size()) return;
  Row& line = *lines[index];
  EndPhase(line);
  line.name = name;
  line.verb = verb;
  line.total = total & 0xFFFFu;  // the bar's range is 16 bits wide
  line.position = 0;
  line.phaseOpen = true;
  line.phaseStart = Clock::now();
  line.moved = line.phaseStart;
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
  if (interactive && drawing) {
    // The drawer shows it.
    std::lock_guard<std::mutex> hold(mutex);
    if (!finished && index < lines.size() && lines[index]->phaseOpen) {
      lines[index]->position = position;
      lines[index]->moved = Clock::now();
    }
    return;
  }
  std::lock_guard<std::mutex> out(output);
  Compose([&] { Move(index, position); });
}

void ProgressBoard::Move(std::size_t index, std::uint32_t position) {
  if (finished || index >= lines.size()) return;
  Row& line = *lines[index];
  if (!line.phaseOpen) return;
  line.position = position;
  line.moved = Clock::now();
  if (!interactive) {
    if (position >= line.total) EndPhase(line);
  } else if (!Alone()) {
    Draw(position >= line.total);
  } else if (position == 0 || position >= line.total || Clock::now() - lastDraw >= REDRAW_INTERVAL) {
    DrawAlone(line);
  }
}

void ProgressBoard::SetText(std::size_t index, const std::string& text) {
  std::lock_guard<std::mutex> out(output);
  Compose([&] {
    if (finished || index >= lines.size()) return;
    Row& line = *lines[index];
    EndPhase(line);
    line.text = text;
    if (interactive && !Alone()) Draw(true);
  });
}

void ProgressBoard::Above(const std::function<void()>& print) {
  // The output held throughout: nothing of the board is drawn while print runs.
  std::lock_guard<std::mutex> out(output);
  Compose([&] {
    if (interactive && drawn && !finished && !Alone()) {
      // Up over the lines and everything below them cleared.
      pending += "\x1b[" + std::to_string(lines.size()) + "A\r\x1b[J";
      drawn = false;
    }
  });
  print();
  Compose([&] {
    if (interactive && !finished && !Alone()) Draw(true);
  });
}

void ProgressBoard::Compose(const std::function<void()>& change) {
  {
    std::lock_guard<std::mutex> hold(mutex);
    change();
  }
  Flush();
}

void ProgressBoard::Finish() {
  {
    std::lock_guard<std::mutex> out(output);
    Compose([&] {
      if (finished) return;
      for (auto& line : lines) EndPhase(*line);
      if (interactive && drawn && !Alone()) Draw(true);
      finished = true;
    });
  }
  wake.notify_all();
  if (drawer.joinable() && drawer.get_id() != std::this_thread::get_id()) drawer.join();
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
    pending += "\n";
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
  pending += (labelled ? line.label + ": " : std::string()) + text + "\n";
}

// With the mutex held: a unit alone's line again from its start. \r and spaces over what a
// longer line left, rather than terminal escapes: every console understands them.
void ProgressBoard::DrawAlone(Row& line) {
  std::string text = Describe(line, static_cast<std::size_t>(columns - 1));
  // Only what changed is drawn again; a fresh line (drawnWidth 0) always is.
  if (drawnWidth > 0 && text == drawnText) return;
  lastDraw = Clock::now();
  drawnText = text;
  const std::size_t width = text.size();
  if (drawnWidth > width) text.append(drawnWidth - width, ' ');
  drawnWidth = width;
  pending += "\r" + text;
}

// With the mutex held: every line again, from the first. The cursor goes back up over the
// lines drawn before (an escape every terminal since the VT100 takes, as do Windows 10
// consoles once asked), each line is rewritten and the rest of it cleared.
void ProgressBoard::Draw(bool force) {
  const Clock::time_point now = Clock::now();
  if (!force && drawn && now - lastDraw < REDRAW_INTERVAL) return;
  std::string body;
  const std::size_t room = static_cast<std::size_t>(columns - 1);
  const std::size_t labelRoom = labelWidth + 2;
  for (const auto& line : lines) {
    std::string text = line->label + std::string(labelRoom - line->label.size(), ' ') +
                       Describe(*line, room > labelRoom ? room - labelRoom : 0);
    if (text.size() > room) text.resize(room);
    body += "\r" + text + "\x1b[K\n";
  }
  // Lines that read as they are drawn are not drawn again.
  if (drawn && body == drawnText) return;
  lastDraw = now;
  drawnText = body;
  const std::string out = (drawn ? "\x1b[" + std::to_string(lines.size()) + "A" : std::string()) + body;
  pending += out;
  drawn = true;
}

}  // namespace cli
