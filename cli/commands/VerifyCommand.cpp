// corvanta verify FILE.DAT [--device SERIAL|BUS:DEV ... | --all] [--log FILE] [--json] [--usb-library PATH]:
// reads both programmed parts of the target back and compares them with the data file, blank blocks included.
#include <memory>

#include "cli/commands/Commands.h"
#include "cli/commands/DongleOptions.h"
#include "cli/console/ConsoleReport.h"
#include "cli/production/DataFileInput.h"
#include "cli/production/DongleChoice.h"
#include "cli/production/DongleRun.h"
#include "cli/production/ParallelUnits.h"
#include "image/ImageDigest.h"
#include "job/TargetVerify.h"

namespace cli {

namespace {

// Compares a target with a data file and leaves the outcome in the attempt log. RunVerify opens
// the log first, so that later refusals can be recorded, then decodes the file, and only then
// chooses dongles. Several dongles are handed to VerifySeveral; a single one goes through
// RunAlone, Conclude and RecordAlone, and the last of these gives the exit status.
struct VerifyOptions {
  std::string path;
  DongleChoiceOptions dongles;
  RecordChoice records;
};

ExitStatus RunVerify(Terminal& terminal, const VerifyOptions& options) {
  UsbLibraryChoice library(options.dongles.usbLibrary);
  ConsoleReport console(terminal);
  // Declared before the log, which is given its raw pointer, so that it is destroyed after the
  // log.
  const std::unique_ptr<LineRecord> line = LineRecordOf(options.records.record);
  AttemptLog records({"verify", options.path, options.records.log, options.records.json, "", line.get()});
  AttemptReport report(console, options.records.json);
  InterruptsCaught caught;
  const ExitStatus opened = OpenAttemptLog(records, report, console);
  // Returned directly, not through Refused as the later failures are: Refused takes this same log,
  // which did not open.
  if (opened != ExitStatus::Ok) return opened;
  // The data file first, as a run loads it before it connects.
  DataFileStore store;
  image::DecodeStats stats;
  image::LoadResult loaded;
  const ExitStatus load = LoadDataFileFor(report, options.path, store, stats, loaded);
  // No digest goes with this refusal, since no image was decoded; a refusal after this point
  // carries one.
  if (load != ExitStatus::Ok) return Refused(records, report, console, load);
  const std::string digest = image::ImageSha256(store.imageBuffer);
  DongleSelection selection;
  DongleChoiceOptions choice = options.dongles;
  // Serial numbers are asked for only when the attempt is kept somewhere. The options are const,
  // hence the copy.
  choice.readSerials = options.records.Kept();
  const ExitStatus chosen = ChooseDongles(report, choice, selection);
  if (chosen != ExitStatus::Ok) return Refused(records, report, console, chosen, digest);
  // The options decide this, not how many dongles were found.
  if (options.dongles.Several())
    return VerifySeveral(console, library, records, store.imageBuffer, digest, selection,
                         job::VerifyScope::All);
  // The selection may be empty: the link then gets a null device, and AloneUnit a null dongle.
  const ChosenDongle* dongle = selection.chosen.empty() ? nullptr : &selection.chosen[0];
  DongleLink link(selection.walk, dongle != nullptr ? dongle->device : nullptr);
  const job::RunResult result =
      RunAlone(report, link, options.path, "checked", [&](job::JobView& view, dongle::BdmDongle& bdm) {
        return job::VerifyImage(view, bdm, store.imageBuffer, job::VerifyScope::All);
      });
  // The status has to be settled before the unit is built, because it becomes part of the unit's
  // record.
  const ExitStatus status = Conclude(report, library, result, link.Report());
  UnitResult unit = AloneUnit(result, dongle, link.Report(), status, report.ElapsedMs());
  unit.unitImage = digest;
  return RecordAlone(records, console, unit, digest);
}

}  // namespace

void AddVerifyCommand(CLI::App& app, Terminal& terminal, ExitStatus& status) {
  auto options = std::make_shared<VerifyOptions>();
  CLI::App* command = app.add_subcommand(
      "verify", "Read the target back through the BDM Dongle and compare it with a data file");
  command->add_option("FILE.DAT", options->path, "The data file")->required();
  AddDongleOptions(*command, options->dongles, DeviceChoice::Several);
  AddRecordOptions(*command, options->records);
  command->callback([&terminal, &status, options] { status = RunVerify(terminal, *options); });
}

}  // namespace cli
