// corvanta erase [--usb-library PATH]: both memories of the target erased, nothing written.
#include <memory>

#include "app/ProgrammingJob.h"
#include "app/TargetAccess.h"
#include "cli/Commands.h"
#include "cli/ConsoleView.h"
#include "cli/DongleRun.h"

namespace cli {

namespace {

ExitStatus RunErase(Terminal& terminal, const std::string& usbLibrary) {
  ChooseUsbLibrary(usbLibrary);
  // Ctrl-C or SIGTERM never leaves the session open: before sync it stops the erase.
  InterruptsCaught caught;
  app::RunResult result;
  {
    ConsoleView view("", "erased", stdout, stderr, terminal.Interactive());
    result = app::EraseTarget(view, app::TheDongle());
  }
  return Conclude(terminal, result);
}

}  // namespace

void AddEraseCommand(CLI::App& app, Terminal& terminal, ExitStatus& status) {
  auto usbLibrary = std::make_shared<std::string>();
  CLI::App* command =
      app.add_subcommand("erase", "Erase the target's flash and EEPROM through the BDM Dongle");
  command->footer("Prints Erase: OK or the failure's text; exit status as for write.");
  command->add_option("--usb-library", *usbLibrary,
                      "Load the USB library (libusb-0.1) from this path instead of by its usual name");
  command->callback([&terminal, &status, usbLibrary] { status = RunErase(terminal, *usbLibrary); });
}

}  // namespace cli
