#pragma once
// A run against one dongle as a command runs it alone (verify, read, erase): its progress
// as a unit alone, its message as the result's line, and the result concluded into the
// reason and the exit status.
#include <functional>
#include <string>

#include "cli/production/AttemptRecord.h"
#include "cli/production/DongleChoice.h"
#include "cli/production/DongleLink.h"
#include "cli/production/ExitStatus.h"
#include "cli/production/RunReport.h"
#include "job/JobView.h"
#include "job/Outcome.h"

namespace cli {

// While alive, Ctrl-C and SIGTERM do not end the process: the run looks at them between two
// blocks, ends its session and closes the link, and ends with Outcome::Interrupted.
class InterruptsCaught {
 public:
  InterruptsCaught();
  ~InterruptsCaught();
  InterruptsCaught(const InterruptsCaught&) = delete;
  InterruptsCaught& operator=(const InterruptsCaught&) = delete;
};

using DongleJob = std::function<job::RunResult(job::JobView& view, dongle::BdmDongle& dongle)>;

// Runs run on link's dongle with a view for a unit alone (path: the view's PathText; verb:
// what it does to a block); the run's message is the result's line.
job::RunResult RunAlone(RunReport& report, DongleLink& link, const std::string& path, const char* verb,
                        const DongleJob& run);

// After a run on link: the USB library's note, the result's reason (if any); the exit
// status. The result's text has been reported already.
ExitStatus Conclude(RunReport& report, UsbLibraryChoice& library, const job::RunResult& result,
                    const dongle::LinkReport& link);

// A command's attempt on one dongle (verify, read, erase) as a unit: result is the run's,
// dongle the one chosen (null: the first found), status how the command ends.
UnitResult AloneUnit(const job::RunResult& result, const ChosenDongle* dongle, const dongle::LinkReport& link,
                     ExitStatus status, std::uint32_t durationMs);

// The record of a run alone kept, and with --json printed as the command's result (the text
// line was held back). status, or Usage when the record could not be kept.
ExitStatus RecordAlone(AttemptLog& records, RunReport& out, const UnitResult& unit,
                       const std::string& imageDigest);

}  // namespace cli
