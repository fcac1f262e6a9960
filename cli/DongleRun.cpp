/*
 * Gives the dongle commands their common steps. Interrupts stay caught for as long as an
 * InterruptsCaught object lives, and a run's result becomes one error line, if it has a reason,
 * and an exit status.
 */
#include "cli/DongleRun.h"

#include "app/ProgrammingJob.h"
#include "cli/ConsoleView.h"
#include "dongle/UsbLibrary.h"
#include "platform/Interrupt.h"

namespace cli {

InterruptsCaught::InterruptsCaught() {
  platform::CatchInterrupts();
}
InterruptsCaught::~InterruptsCaught() {
  platform::ReleaseInterrupts();
}

void ChooseUsbLibrary(const std::string& pathOrName) {
  if (!pathOrName.empty()) dongle::SetUsbLibraryName(pathOrName.c_str());
}

ExitStatus Conclude(Terminal& terminal, const app::RunResult& result) {
  if (!result.reason.empty()) terminal.Error(result.reason);
  return StatusOf(result.outcome);
}

ExitStatus VerifyAgainst(Terminal& terminal, const std::string& path, app::VerifyScope scope) {
  app::RunResult result;
  {
    // The inner scope destroys the view before Conclude writes the reason.
    ConsoleView view(path, "checked", stdout, stderr, terminal.Interactive());
    result = app::VerifyTarget(view, app::TheDongle(), scope);
  }
  return Conclude(terminal, result);
}

}  // namespace cli
