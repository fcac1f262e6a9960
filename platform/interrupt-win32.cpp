// Interrupts on Windows: the console control handler, which the system runs on a thread
// of its own.
#include <windows.h>

#include <atomic>

#include "platform/Interrupt.h"

namespace platform {

namespace {

std::atomic<bool> requested{false};
std::atomic<int> catching{0};

BOOL WINAPI OnControl(DWORD event) {
  requested.store(true);
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // The process ends when this returns; the system allows about five seconds, enough for the
    // run to end its session and close the link.
    for (int i = 0; i < 90 && catching.load() > 0; ++i) ::Sleep(50);
  }
  return TRUE;
}

}  // namespace

void IgnoreWriteSignals() {}

void CatchInterrupts() {
  if (catching.fetch_add(1) == 0) ::SetConsoleCtrlHandler(OnControl, TRUE);
}

void ReleaseInterrupts() {
  if (catching.fetch_sub(1) == 1) ::SetConsoleCtrlHandler(OnControl, FALSE);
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
