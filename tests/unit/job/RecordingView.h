#pragma once
// A JobView that writes down every call, and a clock that a test sets.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "job/JobView.h"

namespace apptest {

class RecordingView : public job::JobView {
 public:
  explicit RecordingView(std::string path = "") : path(std::move(path)) {}

  const char* PathText() override {
    Note("path");
    return path.c_str();
  }
  void DisableButtons() override { Note("disable"); }
  void EnableButtons() override { Note("enable"); }
  void SetRange(const image::TargetMemory& memory, std::uint32_t count) override {
    Note(std::string("range ") + memory.name + " " + std::to_string(count));
  }
  void SetPos(std::uint32_t position) override { Note("pos " + std::to_string(position)); }
  void ShowMessage(const char* text, const char* caption) override {
    Note(std::string("message ") + text + " | " + (caption != nullptr ? caption : "(none)"));
    messages.push_back(text);
    if (onMessage) onMessage();
  }

  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> guard(mutex);
    return calls;
  }
  // The calls that start with prefix, in order.
  std::vector<std::string> Calls(const std::string& prefix) {
    std::vector<std::string> selected;
    for (const std::string& call : Calls())
      if (call.compare(0, prefix.size(), prefix) == 0) selected.push_back(call);
    return selected;
  }

  std::string path;
  std::vector<std::string> messages;
  std::function<void()> onMessage;  // runs inside ShowMessage, as a user would keep the box open

 private:
  void Note(const std::string& call) {
    std::lock_guard<std::mutex> guard(mutex);
    calls.push_back(call);
  }
  std::mutex mutex;
  std::vector<std::string> calls;
};

// The tick source of a run under test: each reading gives the next value of ticks, the
// last one repeated.
struct FakeClock {
  static std::vector<std::uint32_t> ticks;
  static std::size_t readings;
  static void Set(std::vector<std::uint32_t> values) {
    ticks = std::move(values);
    readings = 0;
  }
  static std::uint32_t Tick() {
    const std::size_t i = readings < ticks.size() ? readings : ticks.size() - 1;
    ++readings;
    return ticks.empty() ? 0 : ticks[i];
  }
};

inline std::vector<std::uint32_t> FakeClock::ticks;
inline std::size_t FakeClock::readings = 0;

}  // namespace apptest
