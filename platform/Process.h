#pragma once
// The processes of this machine, as far as a record of who holds what needs them.
#include <cstdint>

namespace platform {

std::uint64_t CurrentProcessId();
// False only when no process has the id (it ended); a process we may not signal or open
// is still running.
bool ProcessIsRunning(std::uint64_t id);

}  // namespace platform
