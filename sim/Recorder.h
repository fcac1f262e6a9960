#pragma once
// What the simulator tells the outside world: the wire trace (in trace.txt when an output
// folder is set; kept in memory too when a test asks for it), the counters, and the files
// of the folder.
// Text files end their lines with \n alone on every platform, so one parser reads them all.
//
// Counting and the lines a call adds below its own (notes) go through a Log: one for the
// process as a whole and one per dongle, each used under its owner's lock, so that calls on
// different dongles never wait for each other's bookkeeping. The Recorder itself only puts
// whole groups of lines out, under a short lock of its own.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class Recorder;

using CounterMap = std::map<std::string, long long>;

// Every counter name, zero.
CounterMap ZeroCounters();
// "name value\n" lines in the order counters.txt lists them.
std::string CountersText(const CounterMap& counters);

class Log {
 public:
  Log();
  // Where the lines go.
  void Attach(Recorder* to) { recorder = to; }
  // What the current call runs on: the handle as the trace names it ("1", "?"; "" for
  // none) and the dongle (from 1; 0 for none, or a device that is not a dongle).
  void SetCaller(const std::string& handleName, int dongleNumber) {
    handle = handleName;
    dongle = dongleNumber;
  }
  // "h=1 dongle=2": how the lines of this call name the handle and the dongle.
  std::string Who() const;

  bool Tracing() const;
  // Lines that describe what a call did, written after the call's own line.
  void Note(const std::string& text) {
    if (Tracing()) notes.push_back(text);
  }
  void Violation(const std::string& text);
  void Fault(const std::string& text);
  void Error(const std::string& text);

  void Count(const std::string& name, long long by = 1) { counters[name] += by; }
  // -1 for a name that is not a counter.
  long long Counter(const std::string& name) const;
  const CounterMap& Counters() const { return counters; }
  void Zero();

  // The call's own line, then its notes, put out together.
  void Line(const std::string& text);
  // The notes alone.
  void FlushNotes();
  void DropNotes() { notes.clear(); }

 private:
  std::vector<std::string> Tagged(std::vector<std::string> lines) const;

  Recorder* recorder = nullptr;
  int dongle = 0;
  std::string handle;
  std::vector<std::string> notes;
  CounterMap counters;
};

class Recorder {
 public:
  Recorder();
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Empty folder: no files. The trace file is started afresh.
  void SetFolder(const std::string& folder);
  std::string Folder() const;
  // Forget the trace and zero the process's counters; the trace file starts again.
  void Restart();

  // Keep the trace in memory from now on (for Text()), or forget it and keep no more.
  void KeepInMemory(bool keep);
  // Whether trace lines go anywhere. When not, callers need not format them: Line and
  // Note drop them.
  bool Tracing() const { return tracing.load(std::memory_order_relaxed); }

  // One line, and lines that belong together (none of another call comes between them).
  void Line(const std::string& text);
  void Lines(const std::vector<std::string>& lines);
  std::string Text() const;

  // The process's own log (calls that concern no dongle); used under the face's lock.
  Log& Process() { return process; }
  void Note(const std::string& text) { process.Note(text); }
  void FlushNotes() { process.FlushNotes(); }
  void Violation(const std::string& text) { process.Violation(text); }
  void Fault(const std::string& text) { process.Fault(text); }
  void Error(const std::string& text) { process.Error(text); }
  void Count(const std::string& name, long long by = 1) { process.Count(name, by); }

  // Writes a file of the folder (none without a folder); false when it failed.
  bool WriteFile(const std::string& name, const void* bytes, std::size_t size);
  bool WriteText(const std::string& name, const std::string& text) {
    return WriteFile(name, text.data(), text.size());
  }

 private:
  void OpenTrace();
  std::string Path(const std::string& name) const;
  void Put(const std::string& line);

  mutable std::mutex lock;
  std::string folder;
  std::FILE* traceFile = nullptr;
  bool keepInMemory = false;
  std::atomic<bool> tracing{false};
  std::string text;
  bool truncated = false;
  Log process;
};

// "14 06 7E ..." for at most maxBytes bytes, then "... (+N)".
std::string HexBytes(const std::uint8_t* bytes, int length, int maxBytes = 1024);
std::string Hex(unsigned value, int digits = 2);

}  // namespace sim
