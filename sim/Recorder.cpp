#include "Recorder.h"

#include <filesystem>

#include "SimExports.h"

namespace sim {
namespace {

// Every counter, in the order counters.txt lists them.
const char* const COUNTER_NAMES[] = {
    SIM_USB_EXPORT_NAMES, "transfers",   "bytes_out",          "bytes_in",         "CMD_IDENTIFY",
    "CMD_SYNC",           "CMD_END",     "CMD_INIT_FLASH",     "CMD_ERASE",        "CMD_PROGRAM",
    "CMD_READ",           "CMD_PARAM",   "CMD_PROGRAM_PHRASE", "CMD_DATA_OUT",     "CMD_DATA_IN",
    "CMD_UNKNOWN",        "data_blocks", "programmed_blocks",  "refused_commands", "faults",
    "violations",         "errors",
};

// The in-memory trace stops growing here; the file has everything.
constexpr std::size_t TRACE_MEMORY_LIMIT = 32u << 20;

}  // namespace

std::string Hex(unsigned value, int digits) {
  static const char DIGITS[] = "0123456789ABCDEF";
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = DIGITS[value & 0xF];
  return out;
}

std::string HexBytes(const std::uint8_t* bytes, int length, int maxBytes) {
  std::string out;
  int shown = length < maxBytes ? length : maxBytes;
  out.reserve(static_cast<std::size_t>(shown) * 3 + 16);
  for (int i = 0; i < shown; ++i) {
    if (i) out += ' ';
    out += Hex(bytes[i]);
  }
  if (shown < length) out += " ... (+" + std::to_string(length - shown) + ")";
  return out;
}

Recorder::Recorder() {
  ZeroCounters();
}

Recorder::~Recorder() {
  if (traceFile) std::fclose(traceFile);
}

void Recorder::ZeroCounters() {
  counters.clear();
  for (const char* name : COUNTER_NAMES) counters[name] = 0;
}

std::string Recorder::Path(const char* name) const {
  return (std::filesystem::path(folder) / name).string();
}

void Recorder::SetFolder(const std::string& newFolder) {
  if (traceFile) std::fclose(traceFile);
  traceFile = nullptr;
  folder = newFolder;
  if (folder.empty()) return;
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  traceFile = std::fopen(Path("trace.txt").c_str(), "wb");
  if (!traceFile) {
    std::string message = "cannot write " + Path("trace.txt");
    std::fprintf(stderr, "corvanta-sim: %s\n", message.c_str());
    Error(message);
    return;
  }
  // What the trace kept in memory before the folder was named still belongs in the file.
  std::fputs(text.c_str(), traceFile);
  std::fflush(traceFile);
}

void Recorder::Restart() {
  text.clear();
  truncated = false;
  notes.clear();
  ZeroCounters();
  if (!folder.empty()) SetFolder(folder);
}

void Recorder::KeepInMemory(bool keep) {
  keepInMemory = keep;
  if (keep) return;
  text.clear();
  text.shrink_to_fit();
  truncated = false;
}

void Recorder::Line(const std::string& line) {
  if (keepInMemory) {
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
    std::fflush(traceFile);
  }
}

void Recorder::FlushNotes() {
  for (const std::string& note : notes) Line(note);
  notes.clear();
}

void Recorder::Violation(const std::string& what) {
  Count("violations");
  Note("VIOLATION " + what);
}

void Recorder::Fault(const std::string& what) {
  Count("faults");
  Note("FAULT " + what);
}

void Recorder::Error(const std::string& what) {
  Count("errors");
  Note("ERROR " + what);
}

long long Recorder::Counter(const std::string& name) const {
  auto it = counters.find(name);
  return it == counters.end() ? -1 : it->second;
}

std::string Recorder::CountersText() const {
  std::string out;
  for (const char* name : COUNTER_NAMES)
    out += std::string(name) + " " + std::to_string(counters.at(name)) + "\n";
  return out;
}

bool Recorder::WriteFiles(
    const std::vector<std::pair<std::string, const std::vector<std::uint8_t>*>>& files) {
  if (folder.empty()) return true;
  bool ok = true;
  std::string counterText = CountersText();
  if (std::FILE* f = std::fopen(Path("counters.txt").c_str(), "wb")) {
    ok = std::fwrite(counterText.data(), 1, counterText.size(), f) == counterText.size() && ok;
    ok = std::fclose(f) == 0 && ok;
  } else {
    ok = false;
  }
  for (const auto& file : files) {
    if (std::FILE* f = std::fopen(Path(file.first.c_str()).c_str(), "wb")) {
      ok = std::fwrite(file.second->data(), 1, file.second->size(), f) == file.second->size() && ok;
      ok = std::fclose(f) == 0 && ok;
    } else {
      ok = false;
    }
  }
  return ok;
}

}  // namespace sim
