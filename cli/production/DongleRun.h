#pragma once
// What write and verify share: the USB library option, and a run's result turned into the
// reason on standard error and the exit status.
#include <cstdint>
#include <string>

#include "cli/console/Terminal.h"
#include "cli/production/ExitStatus.h"
#include "job/Outcome.h"
#include "job/TargetVerify.h"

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

// --usb-library: the USB library is this file (a bare name is one in the current folder),
// not the default name searched for; the file loaded is then noted on standard error.
void ChooseUsbLibrary(const std::string& path);

// "USB library: FILE" on standard error, once, when --usb-library chose it and it loaded.
void NoteUsbLibrary(Terminal& terminal);
// The result's reason (if any) on standard error, after the USB library's file when it was
// chosen; its exit status. The result's text has
// been printed by the view already.
ExitStatus Conclude(Terminal& terminal, const job::RunResult& result);

// Loads the data file (waiting a moment for another program that holds it), reads the
// target back and compares it; the result is one line on standard output, progress and
// the reason on standard error.
ExitStatus VerifyAgainst(Terminal& terminal, const std::string& path, job::VerifyScope scope);
// The same for an image already loaded from path.
ExitStatus VerifyImageAgainst(Terminal& terminal, const std::string& path, const std::uint8_t* imageBuffer,
                              job::VerifyScope scope);

}  // namespace cli
