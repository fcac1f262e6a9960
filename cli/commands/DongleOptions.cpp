/*
 * Registers the dongle and record options that commands share, and turns the parsed --record text
 * into a LineRecord. The Add functions bind options to fields the caller owns, which the parser
 * fills later, so those fields must outlive the registering call. AddRecordOptions gets its
 * --record from AddLineRecordOption, which a command can also call by itself. LineRecordOf belongs
 * after parsing, when the text is known.
 */
#include "cli/commands/DongleOptions.h"

namespace cli {

void AddDongleOptions(CLI::App& command, DongleChoiceOptions& options, DeviceChoice devices) {
  command
      .add_option("--usb-library", options.usbLibrary,
                  "Load the USB library (libusb-0.1) from this path instead of by its usual name")
      ->type_name("PATH");
  if (devices == DeviceChoice::None) return;
  const bool several = devices == DeviceChoice::Several;
  CLI::Option* device =
      command
          .add_option("--device", options.devices,
                      several
                          ? "The dongle, by its serial number or its BUS:DEV (as list shows them); more than "
                            "once to program several boards at the same time"
                          : "The dongle, by its serial number or its BUS:DEV (as list shows them)")
          ->type_name("SERIAL|BUS:DEV")
          ->expected(1);
  if (!several) {
    // A command that runs one dongle rejects a second --device as a parse error, so neither value
    // is silently dropped.
    device->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    return;
  }
  // Each --device takes one value, and take_all keeps them all: --device A --device B leaves A and
  // B in options.devices. Since --all excludes this option, giving both fails in the parser.
  device->take_all();
  command.add_flag("--all", options.all, "Every dongle attached, each board programmed at the same time")
      ->excludes(device);
}

CLI::Option* AddLineRecordOption(CLI::App& command, std::string& record) {
  // The password of a connection string is never part of the help: libpq's PGPASSWORD,
  // PGPASSFILE and service file give it without the command line.
  return command
      .add_option("--record", record,
                  "Keep every attempt in the line's record too: sqlite:PATH or a path (an SQLite file), or a "
                  "PostgreSQL server (postgresql://USER@HOST/DB or key=value)")
      ->type_name("STORE");
}

std::unique_ptr<LineRecord> LineRecordOf(const std::string& record, const std::string& stationFile) {
  // Callers pass the null on as "no line record", so an empty text is not an error.
  if (record.empty()) return nullptr;
  return std::make_unique<LineRecord>(record, SpoolPathFor(stationFile));
}

void AddRecordOptions(CLI::App& command, RecordChoice& options) {
  command.add_option("--log", options.log, "Append one JSON line per attempt to this file (JSON Lines)")
      ->type_name("FILE");
  command.add_flag("--json", options.json,
                   "Print one JSON object per attempt on standard output instead of the text lines");
  AddLineRecordOption(command, options.record);
}

}  // namespace cli
