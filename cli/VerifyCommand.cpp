// corvanta verify FILE.DAT [--usb-library PATH]: reads both programmed parts of the target
// back and compares them with the data file, blank blocks included.
#include <memory>

#include "cli/Commands.h"
#include "cli/DongleRun.h"

namespace cli {

namespace {

struct VerifyOptions {
  std::string path;
  std::string usbLibrary;
};

ExitStatus RunVerify(Terminal& terminal, const VerifyOptions& options) {
  ChooseUsbLibrary(options.usbLibrary);
  InterruptsCaught caught;
  return VerifyAgainst(terminal, options.path, app::VerifyScope::All);
}

}  // namespace

void AddVerifyCommand(CLI::App& app, Terminal& terminal, ExitStatus& status) {
  auto options = std::make_shared<VerifyOptions>();
  CLI::App* command = app.add_subcommand(
      "verify", "Read the target back through the BDM Dongle and compare it with a data file");
  command->add_option("FILE.DAT", options->path, "The data file")->required();
  command->add_option("--usb-library", options->usbLibrary,
                      "Load the USB library (libusb-0.1) from this path instead of by its usual name");
  command->callback([&terminal, &status, options] { status = RunVerify(terminal, *options); });
}

}  // namespace cli
