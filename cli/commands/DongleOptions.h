#pragma once
// The options that choose a command's dongles, added by one function: --usb-library on
// every command that talks to a dongle, --device on those that run one, and on those that
// run several at once --device more than once and --all.
#include <CLI/CLI.hpp>

#include "cli/production/DongleChoice.h"

namespace cli {

enum class DeviceChoice {
  None,     // the library only (list)
  One,      // --device once at most (read, erase)
  Several,  // --device more than once, or --all (write, verify)
};

void AddDongleOptions(CLI::App& command, DongleChoiceOptions& options, DeviceChoice devices);

// --log FILE and --json, on every command that runs a dongle: one record per attempt.
struct RecordChoice {
  std::string log;
  bool json = false;
  // A record names the dongle by its serial number, so it is read when records are kept.
  bool Kept() const { return !log.empty() || json; }
};
void AddRecordOptions(CLI::App& command, RecordChoice& options);

}  // namespace cli
