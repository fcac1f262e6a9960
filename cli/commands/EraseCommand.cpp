// corvanta erase [--device SERIAL|BUS:DEV] [--usb-library PATH]: both memories of the target
// erased, nothing written.
#include <memory>

#include "cli/commands/Commands.h"
#include "cli/console/ConsoleView.h"
#include "cli/production/DongleChoice.h"
#include "cli/production/DongleRun.h"
#include "dongle/BdmDongle.h"
#include "job/ProgrammingJob.h"
#include "job/TargetAccess.h"

namespace cli {

namespace {

struct EraseOptions {
  std::string usbLibrary;
  DongleChoiceOptions dongles;
};

ExitStatus RunErase(Terminal& terminal, const EraseOptions& options) {
  ChooseUsbLibrary(options.usbLibrary);
  std::vector<ChosenDongle> chosen;
  const ExitStatus choice = ChooseDongles(terminal, options.dongles, chosen);
  if (choice != ExitStatus::Ok) return choice;
  if (!chosen.empty()) job::TheDongle().chosenDevice = chosen[0].device;
  // Ctrl-C or SIGTERM never leaves the session open: before sync it stops the erase.
  InterruptsCaught caught;
  job::RunResult result;
  {
    ConsoleView view("", "erased", stdout, stderr, terminal.Interactive());
    result = job::EraseTarget(view, job::TheDongle());
  }
  return Conclude(terminal, result);
}

}  // namespace

void AddEraseCommand(CLI::App& app, Terminal& terminal, ExitStatus& status) {
  auto options = std::make_shared<EraseOptions>();
  CLI::App* command =
      app.add_subcommand("erase", "Erase the target's flash and EEPROM through the BDM Dongle");
  command->footer("Prints Erase: OK or the failure's text; exit status as for write.");
  command
      ->add_option("--usb-library", options->usbLibrary,
                   "Load the USB library (libusb-0.1) from this path instead of by its usual name")
      ->type_name("PATH");
  AddDeviceOptions(*command, options->dongles, false);
  command->callback([&terminal, &status, options] { status = RunErase(terminal, *options); });
}

}  // namespace cli
