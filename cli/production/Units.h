#pragma once
// A unit: one board on its fixture, programmed through one dongle. What a write does to a
// unit and how it ended, whether it ran alone or beside others; the log, the JSON output
// and the tally all read this.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "cli/production/ExitStatus.h"
#include "dongle/LinkReport.h"
#include "job/Outcome.h"

namespace cli {

// A dongle as the command line names it.
struct UnitDevice {
  UnitDevice(std::string path = {}, std::string serial = {}, std::string port = {}, std::string slot = {})
      : path(std::move(path)), serial(std::move(serial)), port(std::move(port)), slot(std::move(slot)) {}
  std::string path;    // BUS:DEV, the bus's and the device's names as the USB library gives them
  std::string serial;  // its serial number string; empty when it has none
  std::string port;    // its USB port path (Linux: 1-1.4); empty when not known
  std::string slot;    // the station file's slot it sits in; empty without one
  // What the unit's lines start with: the slot, else the serial, else the path.
  const std::string& Label() const { return !slot.empty() ? slot : serial.empty() ? path : serial; }
};

struct UnitResult {
  UnitDevice device;
  // The programming run's: its text ("Time: 3 s" or the failure's message) and reason.
  job::RunResult run;
  // The read-back's after a successful run; absent when none ran (--no-verify, or the run
  // failed).
  std::optional<job::RunResult> verify;
  // This unit's exit status: the run's, or the read-back's when the run succeeded.
  ExitStatus status = ExitStatus::Ok;
  // From the unit's start to its end, the read-back included.
  std::uint32_t durationMs = 0;
  // Blocks the run wrote to the target, per memory.
  std::uint32_t eepromBlocks = 0;
  std::uint32_t flashBlocks = 0;
  // The number written into this unit's image (--unit-serial); absent without one.
  std::optional<std::uint64_t> unitSerial;
  // What the unit's link found, as it stood when the unit ended.
  dongle::LinkReport link;

  bool Passed() const { return status == ExitStatus::Ok; }
};

}  // namespace cli
