// corvanta erase [--device SERIAL|BUS:DEV] [--log FILE] [--json] [--usb-library PATH]: both memories of the
// target erased, nothing written.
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
  RecordChoice records;
};

// The steps run from the harmless to the irreversible: open the records, choose the dongle, then
// erase. Each early return leaves before the target is touched.
ExitStatus RunErase(Terminal& terminal, const EraseOptions& options) {
  UsbLibraryChoice library(options.dongles.usbLibrary);
  ConsoleReport console(terminal);
  const std::unique_ptr<LineRecord> line = LineRecordOf(options.records.record);
  // The log borrows line as a raw pointer, null without --record. Declaring line first makes it
  // outlive records, since locals are destroyed in reverse order.
  AttemptLog records({"erase", "", options.records.log, options.records.json, "", line.get()});
  AttemptReport report(console, options.records.json);
  // Opened before a dongle is chosen, so an erase never starts when its attempt log cannot be
  // opened.
  const ExitStatus opened = OpenAttemptLog(records, report, console);
  if (opened != ExitStatus::Ok) return opened;
  DongleSelection selection;
  DongleChoiceOptions choice = options.dongles;
  // Set on a copy because options is const. Serial numbers are asked for only when --log, --json
  // or --record will keep them.
  choice.readSerials = options.records.Kept();
  const ExitStatus chosen = ChooseDongles(report, choice, selection);
  // A refused choice also goes through the records, so the attempt is handled there and not just
  // shown on the console.
  if (chosen != ExitStatus::Ok) return Refused(records, report, console, chosen);
  // Points into selection, which must stay unchanged and in scope until the record is made. Null
  // when the choice named no dongle, and the link then gets a null device.
  const ChosenDongle* dongle = selection.chosen.empty() ? nullptr : &selection.chosen[0];
  DongleLink link(selection.walk, dongle != nullptr ? dongle->device : nullptr);
  // Ctrl-C or SIGTERM never leaves the session open: before sync it stops the erase.
  InterruptsCaught caught;
  const job::RunResult result = RunAlone(report, link, "", "erased", job::EraseTarget);
  // The status is worked out first because the unit's record carries it. What the command returns
  // is RecordAlone's result, which has that status as its input.
  const ExitStatus status = Conclude(report, library, result, link.Report());
  return RecordAlone(records, console, AloneUnit(result, dongle, link.Report(), status, report.ElapsedMs()),
                     "");
}

}  // namespace

void AddEraseCommand(CLI::App& app, Terminal& terminal, ExitStatus& status) {
  auto options = std::make_shared<EraseOptions>();
  CLI::App* command =
      app.add_subcommand("erase", "Erase the target's flash and EEPROM through the BDM Dongle");
  command->footer("Prints Erase: OK or the failure's text; exit status as for write.");
  AddDongleOptions(*command, options->dongles, DeviceChoice::One);
  AddRecordOptions(*command, options->records);
  command->callback([&terminal, &status, options] { status = RunErase(terminal, *options); });
}

}  // namespace cli
