/*
 * Condenses a unit's outcome into the short verdict shown for it. Verdict looks at the exit status
 * first and asks ShortReason only about a unit that did not pass.
 */
#include "cli/production/Units.h"

#include "image/TargetMap.h"
#include "job/Reasons.h"

namespace cli {

namespace {

std::string ShortReason(const UnitResult& unit) {
  // A read-back that failed explains the unit, as it runs only after a successful write; otherwise
  // the run's own outcome does.
  const job::RunResult& ended =
      unit.verify && unit.verify->outcome != job::Outcome::Success ? *unit.verify : unit.run;
  switch (ended.outcome) {
    // A board that passed whose number could not be marked used.
    case job::Outcome::Success: return unit.Passed() ? "" : "unit serial";
    case job::Outcome::LoadFailed:
    case job::Outcome::MemoryFailed:
    case job::Outcome::ImageRefused: return "data file";
    case job::Outcome::NotConnected: return "not connected";
    case job::Outcome::VersionMismatch: return "other dongle firmware";
    case job::Outcome::DongleIoFailed: return "dongle does not answer";
    case job::Outcome::SyncFailed: return "sync";
    case job::Outcome::InitFlashFailed: return "init flash";
    case job::Outcome::EraseFailed: return "erase";
    case job::Outcome::EepromBlockFailed:
    case job::Outcome::FlashBlockFailed: {
      const image::TargetMemory& memory =
          ended.outcome == job::Outcome::EepromBlockFailed ? image::TARGET_EEPROM : image::TARGET_FLASH;
      // A negative failedBlock means that no block is known, so only the memory is named; the test
      // also keeps the cast from making a huge index.
      return ended.failedBlock >= 0 ? job::BlockName(memory, static_cast<std::uint32_t>(ended.failedBlock))
                                    : std::string(memory.name) + " block";
    }
    case job::Outcome::ReadFailed: return "read-back";
    case job::Outcome::Mismatch: return "verify";
    case job::Outcome::Interrupted: return "interrupted";
  }
  // Reached only by a value outside the cases above.
  return "failed";
}

}  // namespace

std::string Verdict(const UnitResult& unit) {
  if (unit.Passed()) return "PASS";
  return "FAIL: " + ShortReason(unit);
}

}  // namespace cli
