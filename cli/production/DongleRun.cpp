/*
 * Carries one dongle through a run and turns the result into messages, an exit status and a
 * record. RunAlone produces the result, Conclude reports its reason and maps its outcome,
 * AloneUnit packs result, status and link report together, and RecordAlone keeps that unit and
 * settles the final status.
 */
#include "cli/production/DongleRun.h"

#include "cli/production/UnitView.h"
#include "platform/Interrupt.h"

namespace cli {

InterruptsCaught::InterruptsCaught() {
  platform::CatchInterrupts();
}
InterruptsCaught::~InterruptsCaught() {
  platform::ReleaseInterrupts();
}

job::RunResult RunAlone(RunReport& report, DongleLink& link, const std::string& path, const char* verb,
                        const DongleJob& run) {
  const std::unique_ptr<UnitsProgress> progress = report.Progress({});
  // Declared after progress, so the view is gone before the progress whose line it uses.
  UnitView view(path, progress->Line(0), verb, &report);
  job::RunResult result = run(view, link.Dongle());
  progress->Finish();
  return result;
}

ExitStatus Conclude(RunReport& report, UsbLibraryChoice& library, const job::RunResult& result,
                    const dongle::LinkReport& link) {
  library.NoteOnce(report, link);
  if (!result.reason.empty()) report.Error(result.reason);
  return StatusOf(result.outcome);
}

UnitResult AloneUnit(const job::RunResult& result, const ChosenDongle* dongle, const dongle::LinkReport& link,
                     ExitStatus status, std::uint32_t durationMs) {
  UnitResult unit;
  unit.run = result;
  unit.status = status;
  unit.link = link;
  unit.durationMs = durationMs;
  // With no dongle chosen, device and label stay as default-constructed.
  if (dongle != nullptr) {
    unit.device = dongle->unit;
    unit.label = dongle->unit.Label();
  }
  return unit;
}

ExitStatus RecordAlone(AttemptLog& records, RunReport& out, const UnitResult& unit,
                       const std::string& imageDigest) {
  const UnitRecord record = records.Of(unit, imageDigest);
  std::string error;
  // A record that waits in the spool is not yet where it was asked to go.
  const bool kept = records.Keep(record, error) && !records.Spooled();
  if (!error.empty()) out.Error(error);
  if (records.Options().json) out.Result(JsonLine(ToJson(record)));
  // The run's own failure outranks the record's: BlockWrite stays 7 whether or not the record was
  // kept, while Ok becomes Usage (1) when it was not.
  return kept || unit.status != ExitStatus::Ok ? unit.status : ExitStatus::Usage;
}

}  // namespace cli
