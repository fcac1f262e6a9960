// corvanta erase [--device SERIAL|BUS:DEV] [--usb-library PATH]: both memories of the target
// erased, nothing written.
#include <memory>

#include "cli/commands/Commands.h"
#include "cli/commands/DongleOptions.h"
#include "cli/console/ConsoleReport.h"
#include "cli/production/DongleChoice.h"
#include "cli/production/DongleRun.h"
#include "job/TargetAccess.h"

namespace cli {

namespace {

struct EraseOptions {
  DongleChoiceOptions dongles;
};

ExitStatus RunErase(Terminal& terminal, const EraseOptions& options) {
  UsbLibraryChoice library(options.dongles.usbLibrary);
  ConsoleReport report(terminal);
  DongleSelection selection;
  const ExitStatus choice = ChooseDongles(report, options.dongles, selection);
  if (choice != ExitStatus::Ok) return choice;
  DongleLink link(selection.walk, selection.chosen.empty() ? nullptr : selection.chosen[0].device);
  // Ctrl-C or SIGTERM never leaves the session open: before sync it stops the erase.
  InterruptsCaught caught;
  const job::RunResult result = RunAlone(report, link, "", "erased", job::EraseTarget);
  return Conclude(report, library, result, link.Report());
}

}  // namespace

void AddEraseCommand(CLI::App& app, Terminal& terminal, ExitStatus& status) {
  auto options = std::make_shared<EraseOptions>();
  CLI::App* command =
      app.add_subcommand("erase", "Erase the target's flash and EEPROM through the BDM Dongle");
  command->footer("Prints Erase: OK or the failure's text; exit status as for write.");
  AddDongleOptions(*command, options->dongles, DeviceChoice::One);
  command->callback([&terminal, &status, options] { status = RunErase(terminal, *options); });
}

}  // namespace cli
