// corvanta verify FILE.DAT [--device SERIAL|BUS:DEV ... | --all] [--usb-library PATH]: reads both programmed
// parts of the target back and compares them with the data file, blank blocks included.
#include <memory>

#include "cli/commands/Commands.h"
#include "cli/production/DataFileInput.h"
#include "cli/production/DongleChoice.h"
#include "cli/production/DongleRun.h"
#include "cli/production/ParallelUnits.h"
#include "dongle/BdmDongle.h"
#include "job/ProgrammingJob.h"

namespace cli {

namespace {

struct VerifyOptions {
  std::string path;
  std::string usbLibrary;
  DongleChoiceOptions dongles;
};

ExitStatus RunVerify(Terminal& terminal, const VerifyOptions& options) {
  ChooseUsbLibrary(options.usbLibrary);
  InterruptsCaught caught;
  // The data file first, as a run loads it before it connects.
  DataFileStore store;
  image::DecodeStats stats;
  image::LoadResult loaded;
  const ExitStatus load = LoadDataFileFor(terminal, options.path, store, stats, loaded);
  if (load != ExitStatus::Ok) return load;
  std::vector<ChosenDongle> chosen;
  const ExitStatus choice = ChooseDongles(terminal, options.dongles, chosen);
  if (choice != ExitStatus::Ok) return choice;
  if (options.dongles.Several())
    return VerifySeveral(terminal, store.imageBuffer, chosen, job::VerifyScope::All);
  if (!chosen.empty()) job::TheDongle().chosenDevice = chosen[0].device;
  return VerifyImageAgainst(terminal, options.path, store.imageBuffer, job::VerifyScope::All);
}

}  // namespace

void AddVerifyCommand(CLI::App& app, Terminal& terminal, ExitStatus& status) {
  auto options = std::make_shared<VerifyOptions>();
  CLI::App* command = app.add_subcommand(
      "verify", "Read the target back through the BDM Dongle and compare it with a data file");
  command->add_option("FILE.DAT", options->path, "The data file")->required();
  command
      ->add_option("--usb-library", options->usbLibrary,
                   "Load the USB library (libusb-0.1) from this path instead of by its usual name")
      ->type_name("PATH");
  AddDeviceOptions(*command, options->dongles, true);
  command->callback([&terminal, &status, options] { status = RunVerify(terminal, *options); });
}

}  // namespace cli
