// corvanta verify FILE.DAT [--device SERIAL|BUS:DEV ... | --all] [--usb-library PATH]: reads both programmed
// parts of the target back and compares them with the data file, blank blocks included.
#include <memory>

#include "cli/commands/Commands.h"
#include "cli/commands/DongleOptions.h"
#include "cli/console/ConsoleReport.h"
#include "cli/production/DataFileInput.h"
#include "cli/production/DongleChoice.h"
#include "cli/production/DongleRun.h"
#include "cli/production/ParallelUnits.h"
#include "job/TargetVerify.h"

namespace cli {

namespace {

struct VerifyOptions {
  std::string path;
  DongleChoiceOptions dongles;
};

ExitStatus RunVerify(Terminal& terminal, const VerifyOptions& options) {
  UsbLibraryChoice library(options.dongles.usbLibrary);
  ConsoleReport report(terminal);
  InterruptsCaught caught;
  // The data file first, as a run loads it before it connects.
  DataFileStore store;
  image::DecodeStats stats;
  image::LoadResult loaded;
  const ExitStatus load = LoadDataFileFor(report, options.path, store, stats, loaded);
  if (load != ExitStatus::Ok) return load;
  DongleSelection selection;
  const ExitStatus choice = ChooseDongles(report, options.dongles, selection);
  if (choice != ExitStatus::Ok) return choice;
  if (options.dongles.Several())
    return VerifySeveral(report, library, store.imageBuffer, selection, job::VerifyScope::All);
  DongleLink link(selection.walk, selection.chosen.empty() ? nullptr : selection.chosen[0].device);
  const job::RunResult result =
      RunAlone(report, link, options.path, "checked", [&](job::JobView& view, dongle::BdmDongle& dongle) {
        return job::VerifyImage(view, dongle, store.imageBuffer, job::VerifyScope::All);
      });
  return Conclude(report, library, result, link.Report());
}

}  // namespace

void AddVerifyCommand(CLI::App& app, Terminal& terminal, ExitStatus& status) {
  auto options = std::make_shared<VerifyOptions>();
  CLI::App* command = app.add_subcommand(
      "verify", "Read the target back through the BDM Dongle and compare it with a data file");
  command->add_option("FILE.DAT", options->path, "The data file")->required();
  AddDongleOptions(*command, options->dongles, DeviceChoice::Several);
  command->callback([&terminal, &status, options] { status = RunVerify(terminal, *options); });
}

}  // namespace cli
