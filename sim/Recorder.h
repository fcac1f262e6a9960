#pragma once
// What the simulator tells the outside world: the wire trace (in trace.txt when an output
// folder is set; kept in memory too when a test asks for it), the counters, and the files
// of the folder.
// Text files end their lines with \n alone on every platform, so one parser reads them all.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace sim {

class Recorder {
 public:
  Recorder();
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Empty folder: no files. The trace file is started afresh.
  void SetFolder(const std::string& folder);
  const std::string& Folder() const { return folder; }
  // Forget the trace and zero every counter; the trace file starts again.
  void Restart();

  // Keep the trace in memory from now on (for Text()), or forget it and keep no more.
  void KeepInMemory(bool keep);
  // Whether trace lines go anywhere. When not, callers need not format them: Line and
  // Note drop them.
  bool Tracing() const { return keepInMemory || traceFile != nullptr; }

  void Line(const std::string& text);
  // Lines that describe what a call did, written after the call's own line.
  void Note(const std::string& text) {
    if (Tracing()) notes.push_back(text);
  }
  void FlushNotes();
  void Violation(const std::string& text);
  void Fault(const std::string& text);
  void Error(const std::string& text);

  void Count(const std::string& name, long long by = 1) { counters[name] += by; }
  // -1 for a name that is not a counter.
  long long Counter(const std::string& name) const;
  std::string CountersText() const;
  const std::string& Text() const { return text; }

  // Writes counters.txt and the given files into the folder; false when one failed.
  bool WriteFiles(const std::vector<std::pair<std::string, const std::vector<std::uint8_t>*>>& files);

 private:
  void ZeroCounters();
  std::string Path(const char* name) const;

  std::string folder;
  std::FILE* traceFile = nullptr;
  bool keepInMemory = false;
  std::string text;
  bool truncated = false;
  std::vector<std::string> notes;
  std::map<std::string, long long> counters;
};

// "14 06 7E ..." for at most maxBytes bytes, then "... (+N)".
std::string HexBytes(const std::uint8_t* bytes, int length, int maxBytes = 1024);
std::string Hex(unsigned value, int digits = 2);

}  // namespace sim
