#pragma once
// The reasons beside a failed result: one line each, saying what happened and what to do.
// Not the system's texts (those are in Messages.h): these are for the command line's
// standard error.
#include <cstdint>
#include <string>

#include "dongle/LinkReport.h"
#include "image/DataFile.h"
#include "image/TargetMap.h"
#include "platform/Text.h"

namespace job {

// Why the data file at path did not load.
std::string LoadFailureReason(const char* path, image::LoadResult result, const image::DecodeStats& stats);

// Each of these reads what the link found in link (the dongle's Report()).

// Why Connect gave this result (0, 2 or 3).
std::string ConnectFailureReason(int connectResult, const dongle::LinkReport& link);

// Why a command of the run (what names it, e.g. "sync") failed.
std::string CommandFailureReason(const char* what, const dongle::LinkReport& link);

// Why block index of memory failed to program.
std::string BlockFailureReason(const image::TargetMemory& memory, std::uint32_t index,
                               const dongle::LinkReport& link);

// Why reading memory back at address failed.
std::string ReadFailureReason(const image::TargetMemory& memory, std::uint32_t address,
                              const dongle::LinkReport& link);

// What a difference between the target and the data file means.
std::string MismatchReason();

using platform::Format;

}  // namespace job
