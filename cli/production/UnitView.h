#pragma once
// The one view a unit's run has, whatever shows it: progress on the unit's line, the
// blocks done counted per memory, and the run's message said on the line and, for a
// command that runs one unit, reported as its result.
#include <cstdint>
#include <string>
#include <utility>

#include "cli/production/RunReport.h"
#include "job/JobView.h"

namespace cli {

class UnitView : public job::JobView {
 public:
  // verb: what the run does to a block ("written", "checked", "read", "erased"). result:
  // where the message goes as the result's line; null to keep it for the caller.
  UnitView(std::string path, ProgressLine& line, const char* verb, RunReport* result = nullptr)
      : path(std::move(path)), line(line), verb(verb), result(result) {}

  const char* PathText() override { return path.c_str(); }
  void DisableButtons() override {}
  void EnableButtons() override {}
  void SetRange(const image::TargetMemory& memory, std::uint32_t count) override;
  void SetPos(std::uint32_t position) override;
  void ShowMessage(const char* text, const char* caption) override;

  // Blocks done in the memory's last phase: for a write, the blocks written.
  std::uint32_t Done(const image::TargetMemory& memory) const;

 private:
  std::string path;
  ProgressLine& line;
  const char* verb;
  RunReport* result;
  const image::TargetMemory* current = nullptr;
  std::uint32_t eepromDone = 0;
  std::uint32_t flashDone = 0;
};

}  // namespace cli
