#include "cli/production/UnitRun.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "cli/production/UnitSerial.h"
#include "image/ImageLayout.h"
#include "image/TargetMap.h"

namespace cli {

namespace {

// Passes progress on and keeps the run's message to itself; counts the blocks of each
// memory that the run reported done, which are the blocks written.
class UnitView : public job::JobView {
 public:
  UnitView(const char* path, std::unique_ptr<job::JobView> progress)
      : path(path), progress(std::move(progress)) {}

  const char* PathText() override { return path; }
  void DisableButtons() override {}
  void EnableButtons() override {}
  void SetRange(const image::TargetMemory& memory, std::uint32_t count) override {
    current = &memory;
    if (progress) progress->SetRange(memory, count);
  }
  void SetPos(std::uint32_t position) override {
    if (current == &image::TARGET_EEPROM) eepromDone = position;
    if (current == &image::TARGET_FLASH) flashDone = position;
    if (progress) progress->SetPos(position);
  }
  void ShowMessage(const char*, const char*) override { progress.reset(); }

  std::uint32_t eepromDone = 0;
  std::uint32_t flashDone = 0;

 private:
  const char* path;
  std::unique_ptr<job::JobView> progress;
  const image::TargetMemory* current = nullptr;
};

}  // namespace

UnitResult RunUnit(const UnitPlan& plan, dongle::BdmDongle& dongle, const ProgressViewFactory& progress,
                   std::optional<std::uint32_t> number, job::TickSource tick) {
  const auto start = std::chrono::steady_clock::now();
  UnitResult unit;
  // A unit with a serial number gets its own copy to place it in; the others all program
  // the image decoded once, which nobody writes.
  std::vector<std::uint8_t> own;
  const std::uint8_t* programmed = plan.imageBuffer;
  if (number && plan.unitSerialAddress) {
    own.assign(plan.imageBuffer, plan.imageBuffer + image::IMAGE_CAPACITY);
    PlaceUnitSerial(own.data(), *plan.unitSerialAddress, *number);
    unit.unitSerial = number;
    programmed = own.data();
  }
  {
    UnitView view(plan.file.c_str(), progress ? progress("written") : nullptr);
    unit.run = job::ProgramImage(view, dongle, tick, programmed);
    unit.eepromBlocks = view.eepromDone;
    unit.flashBlocks = view.flashDone;
  }
  unit.status = StatusOf(unit.run.outcome);
  if (unit.run.outcome == job::Outcome::Success && plan.verify) {
    UnitView view(plan.file.c_str(), progress ? progress("checked") : nullptr);
    unit.verify = job::VerifyImage(view, dongle, programmed, plan.verifyScope);
    unit.status = StatusOf(unit.verify->outcome);
  }
  unit.durationMs = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
          .count());
  return unit;
}

}  // namespace cli
