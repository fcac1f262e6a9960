// corvanta write FILE.DAT [--verify] [--usb-library PATH]: one programming run, exactly as
// the Windows tool runs it. Standard output carries the run's one message (and the verify
// result with --verify); progress goes to standard error.
#include <memory>
#include <vector>

#include "cli/Commands.h"
#include "cli/ConsoleView.h"
#include "cli/DongleRun.h"
#include "platform/Tick.h"

namespace cli {

namespace {

struct WriteOptions {
  std::string path;
  bool verify = false;
  std::string usbLibrary;
};

ExitStatus RunWrite(Terminal& terminal, const WriteOptions& options) {
  if (!PathFitsJob(terminal, options.path)) return ExitStatus::DataFile;
  ChooseUsbLibrary(options.usbLibrary);
  app::JobOutcome outcome;
  {
    static const std::vector<ConsoleView::PhaseLabel> phases{{"EEPROM", "written"}, {"Flash", "written"}};
    ConsoleView view(options.path, phases, stdout, stderr, terminal.Interactive());
    outcome = app::RunProgrammingJob(view, app::TheDongle(), platform::GetTickCount);
  }
  if (outcome != app::JobOutcome::Success || !options.verify) return StatusOf(outcome);
  return VerifyAgainst(terminal, options.path);
}

}  // namespace

void AddWriteCommand(CLI::App& app, Terminal& terminal, ExitStatus& status) {
  auto options = std::make_shared<WriteOptions>();
  CLI::App* command = app.add_subcommand("write", "Write a data file into the target through the BDM Dongle");
  command->add_option("FILE.DAT", options->path, "The data file")->required();
  command->add_flag("--verify", options->verify,
                    "Read the target back afterwards and compare it with the file");
  command->add_option("--usb-library", options->usbLibrary,
                      "Load the USB library (libusb-0.1) from this path instead of by its usual name");
  command->callback([&terminal, &status, options] { status = RunWrite(terminal, *options); });
}

}  // namespace cli
