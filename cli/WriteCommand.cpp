// corvanta write FILE.DAT [--no-verify | --verify=all] [--usb-library PATH]: one programming
// run, exactly as the Windows tool runs it, then a read-back of what it wrote. Standard
// output carries the run's one message and the verify result; progress and reasons go to
// standard error.
#include <memory>

#include "app/ProgrammingJob.h"
#include "cli/Commands.h"
#include "cli/ConsoleView.h"
#include "cli/DongleRun.h"
#include "platform/Tick.h"

namespace cli {

namespace {

constexpr const char* VERIFY_WRITTEN = "written";
constexpr const char* VERIFY_ALL = "all";

struct WriteOptions {
  std::string path;
  std::string verify = VERIFY_WRITTEN;
  bool noVerify = false;
  std::string usbLibrary;
};

ExitStatus RunWrite(Terminal& terminal, const WriteOptions& options) {
  ChooseUsbLibrary(options.usbLibrary);
  app::RunResult result;
  {
    ConsoleView view(options.path, "written", stdout, stderr, terminal.Interactive(), terminal.Columns());
    result = app::RunProgrammingJob(view, app::TheDongle(), platform::GetTickCount);
  }
  const ExitStatus status = Conclude(terminal, result);
  if (result.outcome != app::Outcome::Success || options.noVerify) return status;
  return VerifyAgainst(terminal, options.path,
                       options.verify == VERIFY_ALL ? app::VerifyScope::All : app::VerifyScope::Written);
}

}  // namespace

void AddWriteCommand(CLI::App& app, Terminal& terminal, ExitStatus& status) {
  auto options = std::make_shared<WriteOptions>();
  CLI::App* command = app.add_subcommand("write", "Write a data file into the target through the BDM Dongle");
  command->footer(
      "After a successful run the blocks written are read back and compared (a second line, Verify: OK or "
      "the first difference; exit status 8 on a difference). --verify=all also checks that every blank "
      "block reads 0xFF.");
  command->add_option("FILE.DAT", options->path, "The data file")->required();
  // A flag, so that "--verify FILE.DAT" never takes the file for the flag's value.
  CLI::Option* verify =
      command
          ->add_flag("--verify{written}", options->verify,
                     "Read back the blocks written (the default), or with --verify=all every block")
          ->check(CLI::IsMember({VERIFY_WRITTEN, VERIFY_ALL}));
  command->add_flag("--no-verify", options->noVerify, "Do not read the target back")->excludes(verify);
  command->add_option("--usb-library", options->usbLibrary,
                      "Load the USB library (libusb-0.1) from this path instead of by its usual name");
  command->callback([&terminal, &status, options] { status = RunWrite(terminal, *options); });
}

}  // namespace cli
