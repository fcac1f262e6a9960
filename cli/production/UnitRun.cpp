#include "cli/production/UnitRun.h"

#include <chrono>
#include <vector>

#include "cli/production/UnitSerial.h"
#include "cli/production/UnitView.h"
#include "dongle/BdmDongle.h"
#include "image/ImageLayout.h"
#include "image/TargetMap.h"

namespace cli {

UnitResult RunUnit(const UnitPlan& plan, DongleLink& link, ProgressLine& line,
                   std::optional<std::uint64_t> number, job::TickSource tick) {
  const auto start = std::chrono::steady_clock::now();
  UnitResult unit;
  // A unit with a serial number gets its own copy to place it in; the others all program
  // the image decoded once, which nobody writes.
  std::vector<std::uint8_t> own;
  const std::uint8_t* programmed = plan.imageBuffer;
  if (number && plan.unitSerial) {
    own.assign(plan.imageBuffer, plan.imageBuffer + image::IMAGE_CAPACITY);
    PlaceUnitSerial(own.data(), *plan.unitSerial, *number);
    unit.unitSerial = number;
    programmed = own.data();
  }
  const auto finish = [&unit, start] {
    unit.durationMs = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count());
    return unit;
  };
  if (plan.skipMatching) {
    job::RunResult match;
    {
      UnitView view(plan.file, line, "compared");
      match = job::MatchTarget(view, link.Dongle(), programmed);
    }
    if (match.outcome != job::Outcome::Mismatch) {
      // Already holding the image ("Already programmed"), or a read that failed: either way
      // nothing is written.
      unit.run = std::move(match);
      unit.status = StatusOf(unit.run.outcome);
      unit.link = link.Report();
      return finish();
    }
  }
  {
    UnitView view(plan.file, line, "written");
    link.Dongle().packedBlocks = plan.packed;
    unit.run = job::ProgramImage(view, link.Dongle(), tick, programmed);
    unit.eepromBlocks = view.Done(image::TARGET_EEPROM);
    unit.flashBlocks = view.Done(image::TARGET_FLASH);
  }
  unit.status = StatusOf(unit.run.outcome);
  if (unit.run.outcome == job::Outcome::Success && plan.verify) {
    UnitView view(plan.file, line, "checked");
    unit.verify = job::VerifyImage(view, link.Dongle(), programmed, plan.verifyScope);
    unit.status = StatusOf(unit.verify->outcome);
  }
  unit.link = link.Report();
  return finish();
}

}  // namespace cli
