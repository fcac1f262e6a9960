// Interrupts on POSIX: a flag set from the signal handler.
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "platform/Interrupt.h"

namespace platform {

namespace {

std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");
std::atomic<int> catching{0};
std::atomic<bool> installed{false};

// Closing the terminal is SIGHUP: it ends a run the way SIGTERM does.
constexpr int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP};

void OnInterrupt(int) {
  // exchange: a second signal while nothing is caught finds the first one remembered, and
  // the process already on its way out.
  if (!requested.exchange(true) && catching.load() == 0) ::_exit(INTERRUPTED_EXIT_STATUS);
}

void SetHandler(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // The handler of one interrupt is not cut short by another.
  for (int other : INTERRUPTS) sigaddset(&action.sa_mask, other);
  // A USB transfer under way goes on rather than failing with EINTR.
  action.sa_flags = SA_RESTART;
  ::sigaction(signal, &action, nullptr);
}

}  // namespace

void IgnoreWriteSignals() {
  SetHandler(SIGPIPE, SIG_IGN);
  SetHandler(SIGXFSZ, SIG_IGN);
}

void InstallInterruptHandlers() {
  if (installed.exchange(true)) return;
  for (int signal : INTERRUPTS) {
    struct sigaction inherited {};
    // An interrupt the parent chose to ignore (nohup, a service manager) stays ignored.
    if (::sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    SetHandler(signal, OnInterrupt);
  }
}

void CatchInterrupts() {
  if (catching.fetch_add(1) == 0) InstallInterruptHandlers();
}

void ReleaseInterrupts() {
  // The handlers stay: an interrupt after the run ends the process (or, when one came during
  // the run, changes nothing of its clean end).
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
