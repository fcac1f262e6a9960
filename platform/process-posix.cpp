/*
 * Gives this process's id and checks another with signal 0, which delivers nothing; EPERM still
 * means that it exists.
 */
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/Process.h"

namespace platform {

std::uint64_t CurrentProcessId() {
  return static_cast<std::uint64_t>(::getpid());
}

bool ProcessIsRunning(std::uint64_t id) {
  if (id == 0 || id > static_cast<std::uint64_t>(INT32_MAX)) return false;
  return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

}  // namespace platform
