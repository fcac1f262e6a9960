#pragma once
// How a production run says what happens. The run decides and never prints; the console
// implements these and shows what it is told (cli/console/ConsoleReport.h).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/production/Units.h"

namespace cli {

// One unit's line of progress.
class ProgressLine {
 public:
  virtual ~ProgressLine() = default;
  // A phase begins: total blocks of the memory called name to be verb ("written").
  virtual void BeginPhase(const char* name, const char* verb, std::uint32_t total) = 0;
  virtual void Advance(std::uint32_t position) = 0;
  // The unit's latest word (its run's message): the phase ends, and the line shows it
  // where it stays on the screen.
  virtual void Say(const std::string& text) = 0;
};

// The progress of the units a run drives, a line each. Any call may come from any unit's
// thread.
class UnitsProgress {
 public:
  virtual ~UnitsProgress() = default;
  virtual ProgressLine& Line(std::size_t unit) = 0;
  // Runs print (which reports whole lines) with the progress out of its way.
  virtual void Above(const std::function<void()>& print) = 0;
  // Every line as it stands; nothing is drawn after this.
  virtual void Finish() = 0;
};

class RunReport {
 public:
  virtual ~RunReport() = default;
  // One line of the result, for scripts.
  virtual void Result(const std::string& line) = 0;
  // A failure's cause and what to do about it.
  virtual void Error(const std::string& reason) = 0;
  virtual void Note(const std::string& text) = 0;
  // A line as it stands (the image's digest, the tally).
  virtual void Detail(const std::string& line) = 0;
  // Progress for the units of a run: no labels for a unit alone, else one line per label.
  virtual std::unique_ptr<UnitsProgress> Progress(const std::vector<std::string>& labels) = 0;
  // A unit has ended: its result's lines (each after prefix) and its reason; or, when
  // record is given, that JSON line in place of the text lines.
  virtual void UnitDone(const UnitResult& unit, const std::string& prefix, const std::string* record) = 0;
  // The operator's prompt before the next board: true to program it, false to stop.
  virtual bool NextBoard() = 0;
};

}  // namespace cli
