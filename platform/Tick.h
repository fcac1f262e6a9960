#pragma once
// The system's millisecond tick counter (GetTickCount on Windows, CLOCK_MONOTONIC on
// POSIX), 32 bits wide: it wraps after about 49.7 days.
#include <cstdint>

namespace platform {

std::uint32_t GetTickCount();

}  // namespace platform
