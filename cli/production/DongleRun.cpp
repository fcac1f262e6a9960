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

}  // namespace cli
