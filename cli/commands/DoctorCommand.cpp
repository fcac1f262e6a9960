// corvanta doctor [--json] [--usb-library PATH]: why a dongle is, or is not, reached from
// this machine. One line a check, OK or FAIL, and under each FAIL what to do.
#include <memory>

#include "cli/commands/Commands.h"
#include "cli/commands/DongleOptions.h"
#include "cli/production/Diagnosis.h"
#include "cli/production/DongleLink.h"
#include "cli/production/UnitLog.h"

namespace cli {

namespace {

// AddDoctorCommand binds the parser to these fields, and RunDoctor reads them once parsing has
// filled them in.
struct DoctorOptions {
  bool json = false;
  DongleChoiceOptions dongles;  // the library only
};

ExitStatus RunDoctor(Terminal& terminal, const DoctorOptions& options) {
  // Set up before Diagnose and kept in scope until the return, so the checks run while the
  // --usb-library choice stands.
  UsbLibraryChoice library(options.dongles.usbLibrary);
  const Diagnosis diagnosis = Diagnose(DiagnosisPlaces{});
  if (options.json) {
    Json checks = Json::array();
    // Every object has the same four keys: a passed check carries a null fix, so a reader can tell
    // it from a failed one without a missing key.
    for (const DiagnosisCheck& check : diagnosis.checks)
      checks.push_back({{"check", check.name},
                        {"ok", check.ok},
                        {"detail", check.detail},
                        {"fix", check.ok ? Json() : Json(check.fix)}});
    terminal.Result(JsonLine({{"usable", diagnosis.usable}, {"checks", checks}}));
  } else {
    for (const DiagnosisCheck& check : diagnosis.checks) {
      // Both marks are five characters wide, so check names line up, and the fix line below is
      // indented by the same five.
      terminal.Result(std::string(check.ok ? "OK   " : "FAIL ") + check.name + ": " + check.detail);
      if (!check.ok) terminal.Result("     fix: " + check.fix);
    }
  }
  // A usable dongle decides first: otherFirmware picks the exit status only when usable is false.
  if (diagnosis.usable) return ExitStatus::Ok;
  return diagnosis.otherFirmware ? ExitStatus::VersionMismatch : ExitStatus::NotConnected;
}

}  // namespace

void AddDoctorCommand(CLI::App& app, Terminal& terminal, ExitStatus& status) {
  // The callback runs during parsing, after this function has returned. Its copy of the pointer
  // keeps the bound fields alive, while terminal and status are held by reference and must outlive
  // the parse.
  auto options = std::make_shared<DoctorOptions>();
  CLI::App* command = app.add_subcommand("doctor", "Find out why a BDM Dongle is or is not reached");
  command->footer(
      "Checks the USB library, the buses, each dongle and the access to it, one line each (OK or FAIL, "
      "and the fix). Exit status 0 only when a dongle can be used.");
  command->add_flag("--json", options->json, "One JSON object on standard output");
  AddDongleOptions(*command, options->dongles, DeviceChoice::None);
  command->callback([&terminal, &status, options] { status = RunDoctor(terminal, *options); });
}

}  // namespace cli
