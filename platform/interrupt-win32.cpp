// Interrupts on Windows: the console control handler, which the system runs on a thread
// of its own.
#include <windows.h>

#include <atomic>

#include "platform/Interrupt.h"

namespace platform {

namespace {

std::atomic<bool> requested{false};
std::atomic<int> catching{0};
std::atomic<bool> installed{false};

BOOL WINAPI OnControl(DWORD event) {
  // Nothing under way that must end cleanly: the process ends here, as interrupted. A second
  // event finds the first one remembered and changes nothing.
  if (!requested.exchange(true) && catching.load() == 0) ::ExitProcess(INTERRUPTED_EXIT_STATUS);
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // The process ends when this returns; the system allows about five seconds, enough for the
    // run to end its session and close the link.
    for (int i = 0; i < 90 && catching.load() > 0; ++i) ::Sleep(50);
  }
  return TRUE;
}

}  // namespace

void IgnoreWriteSignals() {}

void InstallInterruptHandlers() {
  // A Ctrl-C that the parent chose to ignore is not passed to handlers at all: it stays so.
  if (!installed.exchange(true)) ::SetConsoleCtrlHandler(OnControl, TRUE);
}

void CatchInterrupts() {
  if (catching.fetch_add(1) == 0) InstallInterruptHandlers();
}

void ReleaseInterrupts() {
  catching.fetch_sub(1);
}

bool InterruptRequested() {
  return requested.load();
}
void RequestInterrupt() {
  requested.store(true);
}
void ClearInterrupt() {
  requested.store(false);
}

}  // namespace platform
