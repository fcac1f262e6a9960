#pragma once
// What write and verify share: the job's outcomes as exit statuses, the checks before a
// run, and the read-back.
#include <string>

#include "app/ProgrammingJob.h"
#include "app/TargetVerify.h"
#include "cli/ExitStatus.h"
#include "cli/Terminal.h"

namespace cli {

ExitStatus StatusOf(app::JobOutcome outcome);
ExitStatus StatusOf(app::VerifyOutcome outcome);

// The job holds the path in a MAX_PATH buffer; a longer path would be cut and could name
// another file, so it is refused here with an error. True when it fits.
bool PathFitsJob(Terminal& terminal, const std::string& path);

// --usb-library: replaces the USB library's default name when not empty.
void ChooseUsbLibrary(const std::string& pathOrName);

// Reads the target back and compares it with the data file; the result is one line on
// standard output, progress on standard error.
ExitStatus VerifyAgainst(Terminal& terminal, const std::string& path);

}  // namespace cli
