/*
 * Offers write and verify as subcommands and turns their outcomes into exit statuses. Both check
 * the path's length first, then choose the USB library, then run with a console view; write goes
 * on to the same read-back as verify when asked to and when the job succeeded. The parsed options
 * sit in one static object that both subcommands fill.
 */
#include "cli/WriteCommands.h"

#include <CLI/CLI.hpp>
#include <cstdio>

#include "cli/ConsoleView.h"
#include "dongle/UsbLibrary.h"
#include "image/ImageStore.h"
#include "platform/Tick.h"

namespace cli {

namespace {

// One label per memory: its name and the word for what is done to its blocks.
const std::vector<ConsoleView::PhaseLabel> WRITE_PHASES{{"EEPROM", "written"}, {"Flash", "written"}};
const std::vector<ConsoleView::PhaseLabel> VERIFY_PHASES{{"EEPROM", "checked"}, {"Flash", "checked"}};

// The job holds the path in a MAX_PATH buffer; a longer one would be cut and name
// another file.
bool PathFits(const std::string& path) {
  // The comparison is strict because the buffer also needs room for the closing zero, which is why
  // the message gives one less than MAX_PATH_TEXT.
  if (path.size() < image::MAX_PATH_TEXT) return true;
  std::fprintf(stderr,
               "corvanta: the data file's path is %zu bytes long; at most %u fit (use a shorter or relative path)\n",
               path.size(), static_cast<unsigned>(image::MAX_PATH_TEXT - 1));
  return false;
}

void ChooseUsbLibrary(const std::string& usbLibrary) {
  // The name is kept for the whole process: the binding reads it at every Open.
  static std::string chosen;
  // Without the option no name is set, and the binding keeps the one it has.
  if (usbLibrary.empty()) return;
  chosen = usbLibrary;
  dongle::SetUsbLibraryName(chosen.c_str());
}

// Expects a path that PathFits has accepted and a library already chosen; both callers see to
// that.
int Verify(const std::string& path) {
  ConsoleView view(path, VERIFY_PHASES, stdout, stderr, ConsoleView::ProgressIsTerminal());
  const app::VerifyReport report = app::VerifyTarget(path.c_str(), app::TheDongle(), &view);
  view.ShowMessage(report.text, nullptr);
  return ExitStatus(report.outcome);
}

}  // namespace

// The switch has no default, so a compiler can warn when a new outcome lacks a case. A value
// outside the enumeration falls through to the dongle I/O status.
int ExitStatus(app::JobOutcome outcome) {
  switch (outcome) {
    case app::JobOutcome::Success: return EXIT_OK;
    case app::JobOutcome::LoadFailed:
    case app::JobOutcome::MemoryFailed: return EXIT_DATA_FILE;
    case app::JobOutcome::NotConnected: return EXIT_NOT_CONNECTED;
    case app::JobOutcome::VersionMismatch: return EXIT_VERSION_MISMATCH;
    case app::JobOutcome::DongleIoFailed: return EXIT_DONGLE_IO;
    // Sync, flash set-up and erase share one status; a script cannot tell them apart by the number
    // alone.
    case app::JobOutcome::SyncFailed:
    case app::JobOutcome::InitFlashFailed:
    case app::JobOutcome::EraseFailed: return EXIT_PREPARE;
    case app::JobOutcome::EepromBlockFailed:
    case app::JobOutcome::FlashBlockFailed: return EXIT_BLOCK_WRITE;
  }
  return EXIT_DONGLE_IO;
}

int ExitStatus(app::VerifyOutcome outcome) {
  switch (outcome) {
    case app::VerifyOutcome::Match: return EXIT_OK;
    case app::VerifyOutcome::LoadFailed:
    case app::VerifyOutcome::MemoryFailed: return EXIT_DATA_FILE;
    case app::VerifyOutcome::NotConnected: return EXIT_NOT_CONNECTED;
    case app::VerifyOutcome::VersionMismatch: return EXIT_VERSION_MISMATCH;
    case app::VerifyOutcome::DongleIoFailed:
    case app::VerifyOutcome::ReadFailed: return EXIT_DONGLE_IO;
    // The same status as a failed sync in a write, so the number means the same for both commands.
    case app::VerifyOutcome::SyncFailed: return EXIT_PREPARE;
    case app::VerifyOutcome::Mismatch: return EXIT_VERIFY_MISMATCH;
  }
  return EXIT_DONGLE_IO;
}

// A path that is too long ends the command before the dongle is used, with the status of a data
// file that did not load.
int RunWrite(const std::string& path, bool verify, const std::string& usbLibrary) {
  if (!PathFits(path)) return EXIT_DATA_FILE;
  ChooseUsbLibrary(usbLibrary);
  app::JobOutcome outcome;
  {
    ConsoleView view(path, WRITE_PHASES, stdout, stderr, ConsoleView::ProgressIsTerminal());
    outcome = app::RunProgrammingJob(view, app::TheDongle(), platform::GetTickCount);
  }
  // The read-back needs both a successful job and --verify. Its status then replaces the job's, so
  // a mismatch after a good write returns EXIT_VERIFY_MISMATCH.
  if (outcome != app::JobOutcome::Success || !verify) return ExitStatus(outcome);
  return Verify(path);
}

int RunVerify(const std::string& path, const std::string& usbLibrary) {
  if (!PathFits(path)) return EXIT_DATA_FILE;
  ChooseUsbLibrary(usbLibrary);
  return Verify(path);
}

// Only registers the commands; the work happens in the callbacks during the parse, so exitStatus
// must still exist then.
void AddWriteCommands(CLI::App& app, int& exitStatus) {
  struct Options {
    std::string path;
    bool verify = false;
    std::string usbLibrary;
  };
  // Lives as long as the application's callbacks.
  static Options options;

  // The callbacks capture only exitStatus, since a static object needs no capture.
  CLI::App* write = app.add_subcommand("write", "Write a data file into the target through the BDM dongle");
  write->add_option("FILE", options.path, "the data file (.DAT)")->required();
  write->add_flag("--verify", options.verify, "read the target back afterwards and compare");
  write->add_option("--usb-library", options.usbLibrary, "load the USB library from this path");
  write->callback([&exitStatus] { exitStatus = RunWrite(options.path, options.verify, options.usbLibrary); });

  CLI::App* verify =
      app.add_subcommand("verify", "Read the target back through the BDM dongle and compare it with a data file");
  // Stores into the same path field as write's FILE.
  verify->add_option("FILE", options.path, "the data file (.DAT)")->required();
  verify->add_option("--usb-library", options.usbLibrary, "load the USB library from this path");
  verify->callback([&exitStatus] { exitStatus = RunVerify(options.path, options.usbLibrary); });
}

}  // namespace cli
