#pragma once
// The options that choose a command's dongles, added by one function: --usb-library on
// every command that talks to a dongle, --device on those that run one, and on those that
// run several at once --device more than once and --all.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "cli/production/DongleChoice.h"
#include "cli/production/LineRecord.h"

namespace cli {

enum class DeviceChoice {
  None,     // the library only (list)
  One,      // --device once at most (read, erase)
  Several,  // --device more than once, or --all (write, verify)
};

void AddDongleOptions(CLI::App& command, DongleChoiceOptions& options, DeviceChoice devices);

// --log FILE, --json and --record STORE, on every command that runs a dongle: one record
// per attempt.
struct RecordChoice {
  std::string log;
  bool json = false;
  std::string record;
  // A record names the dongle by its serial number, so it is read when records are kept.
  bool Kept() const { return !log.empty() || json || !record.empty(); }
};
void AddRecordOptions(CLI::App& command, RecordChoice& options);
// --record's option on a command that runs a dongle.
CLI::Option* AddLineRecordOption(CLI::App& command, std::string& record);
// The line's record --record names (its spool beside stationFile, or in the folder the
// command runs in); null without one.
std::unique_ptr<LineRecord> LineRecordOf(const std::string& record, const std::string& stationFile = "");

}  // namespace cli
