/*
 * Trace lines and counters pass through here on their way to memory and disk. A Log counts events
 * and queues notes while a call runs; its Line or FlushNotes then tags the queued notes and hands
 * them to the Recorder as one batch. The Recorder holds its mutex for the batch and sends each
 * line through Put, which feeds the memory copy, the trace file or both. The tracing flag is the
 * shared switch: it is on while either destination exists, and Log reads it without the mutex.
 */
#include "Recorder.h"

#include <filesystem>

#include "SimExports.h"

namespace sim {
namespace {

// Every counter, in the order counters.txt lists them.
const char* const COUNTER_NAMES[] = {
    SIM_USB_EXPORT_NAMES, "transfers",    "bytes_out",   "bytes_in",    "packets_out",
    "packets_in",         "CMD_IDENTIFY", "CMD_SYNC",    "CMD_END",     "CMD_INIT_FLASH",
    "CMD_ERASE",          "CMD_PROGRAM",  "CMD_READ",    "CMD_PARAM",   "CMD_PROGRAM_PHRASE",
    "CMD_DATA_OUT",       "CMD_DATA_IN",  "CMD_UNKNOWN", "data_blocks", "programmed_blocks",
    "refused_commands",   "faults",       "violations",  "errors",
};

// The in-memory trace stops growing here; the file has everything.
constexpr std::size_t TRACE_MEMORY_LIMIT = 32u << 20;

}  // namespace

// Fills from the right, one nibble per step, so higher digits that do not fit are dropped: 0x1A5
// with two digits gives "A5".
std::string Hex(unsigned value, int digits) {
  static const char DIGITS[] = "0123456789ABCDEF";
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = DIGITS[value & 0xF];
  return out;
}

std::string HexBytes(const std::uint8_t* bytes, int length, int maxBytes) {
  std::string out;
  int shown = length < maxBytes ? length : maxBytes;
  // Each byte takes two digits and a space; the extra 16 leave room for the suffix that counts the
  // bytes left out.
  out.reserve(static_cast<std::size_t>(shown) * 3 + 16);
  for (int i = 0; i < shown; ++i) {
    if (i) out += ' ';
    out += Hex(bytes[i]);
  }
  if (shown < length) out += " ... (+" + std::to_string(length - shown) + ")";
  return out;
}

CounterMap ZeroCounters() {
  CounterMap counters;
  for (const char* name : COUNTER_NAMES) counters[name] = 0;
  return counters;
}

// Walks the name table, not the map, which would sort by name. A counter absent from the map
// prints as 0, and a map entry outside the table is not printed.
std::string CountersText(const CounterMap& counters) {
  std::string out;
  for (const char* name : COUNTER_NAMES) {
    auto it = counters.find(name);
    out += std::string(name) + " " + std::to_string(it == counters.end() ? 0 : it->second) + "\n";
  }
  return out;
}

Log::Log() : counters(ZeroCounters()) {}

std::string Log::Who() const {
  std::string who;
  if (!handle.empty()) who = "h=" + handle;
  if (dongle > 0) who += (who.empty() ? "dongle=" : " dongle=") + std::to_string(dongle);
  return who;
}

bool Log::Tracing() const {
  return recorder && recorder->Tracing();
}

// The counter rises even when tracing is off; only the note depends on it. Fault and Error work
// the same way.
void Log::Violation(const std::string& what) {
  Count("violations");
  Note("VIOLATION " + what);
}

void Log::Fault(const std::string& what) {
  Count("faults");
  Note("FAULT " + what);
}

void Log::Error(const std::string& what) {
  Count("errors");
  Note("ERROR " + what);
}

long long Log::Counter(const std::string& name) const {
  // Uses find because indexing the map would insert an unknown name.
  auto it = counters.find(name);
  return it == counters.end() ? -1 : it->second;
}

void Log::Zero() {
  counters = ZeroCounters();
  notes.clear();
}

// Notes end with the handle and the dongle they concern; the call's own line names them
// where its arguments begin.
std::vector<std::string> Log::Tagged(std::vector<std::string> lines) const {
  const std::string who = Who();
  if (!who.empty())
    for (std::string& line : lines) line += " [" + who + "]";
  return lines;
}

void Log::Line(const std::string& text) {
  if (!Tracing()) {
    // Notes queued before tracing went off must not turn up under a later call.
    notes.clear();
    return;
  }
  std::vector<std::string> lines = Tagged(std::move(notes));
  // A moved-from vector has no guaranteed contents, so it is emptied explicitly before reuse.
  notes.clear();
  lines.insert(lines.begin(), text);
  recorder->Lines(lines);
}

void Log::FlushNotes() {
  if (notes.empty()) return;
  std::vector<std::string> lines = Tagged(std::move(notes));
  notes.clear();
  if (recorder) recorder->Lines(lines);
}

Recorder::Recorder() {
  process.Attach(this);
}

Recorder::~Recorder() {
  if (traceFile) std::fclose(traceFile);
}

std::string Recorder::Path(const std::string& name) const {
  return (std::filesystem::path(folder) / name).string();
}

std::string Recorder::Folder() const {
  std::lock_guard<std::mutex> hold(lock);
  return folder;
}

// The caller must hold the lock.
void Recorder::OpenTrace() {
  if (traceFile) std::fclose(traceFile);
  traceFile = nullptr;
  tracing = keepInMemory;
  if (folder.empty()) return;
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  traceFile = std::fopen(Path("trace.txt").c_str(), "wb");
  if (!traceFile) {
    std::string message = "cannot write " + Path("trace.txt");
    std::fprintf(stderr, "corvanta-sim: %s\n", message.c_str());
    // This only counts and queues a note. Writing a line from here would take the lock a second
    // time and deadlock.
    process.Error(message);
    return;
  }
  tracing = true;
  // What the trace kept in memory before the folder was named still belongs in the file.
  std::fputs(text.c_str(), traceFile);
  std::fflush(traceFile);
}

void Recorder::SetFolder(const std::string& newFolder) {
  std::lock_guard<std::mutex> hold(lock);
  folder = newFolder;
  OpenTrace();
}

void Recorder::Restart() {
  std::lock_guard<std::mutex> hold(lock);
  // Must come before OpenTrace, which copies the kept text into the new file.
  text.clear();
  truncated = false;
  process.Zero();
  if (!folder.empty()) OpenTrace();
}

void Recorder::KeepInMemory(bool keep) {
  std::lock_guard<std::mutex> hold(lock);
  keepInMemory = keep;
  // An open trace file keeps tracing on even when the memory copy is given up.
  tracing = keepInMemory || traceFile != nullptr;
  if (keep) return;
  text.clear();
  text.shrink_to_fit();
  truncated = false;
}

std::string Recorder::Text() const {
  std::lock_guard<std::mutex> hold(lock);
  return text;
}

void Recorder::Put(const std::string& line) {
  if (keepInMemory) {
    // The size is tested before appending, so the last line may run past the limit. After that the
    // notice is added once, until the text is cleared.
    if (text.size() < TRACE_MEMORY_LIMIT) {
      text += line;
      text += '\n';
    } else if (!truncated) {
      truncated = true;
      text += "SIM in-memory trace full; trace.txt has the rest\n";
    }
  }
  if (traceFile) {
    std::fputs(line.c_str(), traceFile);
    std::fputc('\n', traceFile);
  }
}

void Recorder::Line(const std::string& line) {
  std::lock_guard<std::mutex> hold(lock);
  Put(line);
  if (traceFile) std::fflush(traceFile);
}

void Recorder::Lines(const std::vector<std::string>& lines) {
  std::lock_guard<std::mutex> hold(lock);
  for (const std::string& line : lines) Put(line);
  // One flush per batch hands the whole group to the system, so it survives if the process dies
  // later.
  if (traceFile) std::fflush(traceFile);
}

bool Recorder::WriteFile(const std::string& name, const void* bytes, std::size_t size) {
  std::string path;
  {
    // The lock covers only the folder lookup, so slow disk writes do not hold up tracing.
    std::lock_guard<std::mutex> hold(lock);
    if (folder.empty()) return true;
    path = Path(name);
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes, 1, size, f) == size;
  // fclose comes first in the expression so that the file is closed even after a short write; it
  // can also report a failure of buffered data.
  return std::fclose(f) == 0 && ok;
}

}  // namespace sim
