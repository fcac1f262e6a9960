#pragma once
// A run against one dongle as a command runs it alone (verify, read, erase): its progress
// as a unit alone, its message as the result's line, and the result concluded into the
// reason and the exit status.
#include <functional>
#include <string>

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

}  // namespace cli
