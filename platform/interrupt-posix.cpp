// Interrupts on POSIX: a flag set from the signal handler.
#include <signal.h>

#include <atomic>

#include "platform/Interrupt.h"

namespace platform {

namespace {

std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");
std::atomic<int> catching{0};

void OnInterrupt(int) {
  requested.store(true);
}

void SetHandler(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // A USB transfer under way goes on rather than failing with EINTR.
  action.sa_flags = SA_RESTART;
  ::sigaction(signal, &action, nullptr);
}

}  // namespace

void IgnoreWriteSignals() {
  SetHandler(SIGPIPE, SIG_IGN);
  SetHandler(SIGXFSZ, SIG_IGN);
}

void CatchInterrupts() {
  if (catching.fetch_add(1) != 0) return;
  SetHandler(SIGINT, OnInterrupt);
  SetHandler(SIGTERM, OnInterrupt);
}

void ReleaseInterrupts() {
  if (catching.fetch_sub(1) != 1) return;
  SetHandler(SIGINT, SIG_DFL);
  SetHandler(SIGTERM, SIG_DFL);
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
