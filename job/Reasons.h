#pragma once
// The reasons beside a failed result: one line each, saying what happened and what to do.
// Not the system's texts (those are in Messages.h): these are for the command line's
// standard error.
#include <cstdint>
#include <string>

#include "image/DataFile.h"
#include "image/TargetMap.h"
#include "platform/Text.h"

namespace job {

// Why the data file at path did not load.
std::string LoadFailureReason(const char* path, image::LoadResult result, const image::DecodeStats& stats);

// Why Connect gave this result (0, 2 or 3), from what the link found.
std::string ConnectFailureReason(int connectResult);

// Why a command of the run (what names it, e.g. "sync") failed, from what the link found.
std::string CommandFailureReason(const char* what);

// Why block index of memory failed to program.
std::string BlockFailureReason(const image::TargetMemory& memory, std::uint32_t index);

// Why reading memory back at address failed.
std::string ReadFailureReason(const image::TargetMemory& memory, std::uint32_t address);

// What a difference between the target and the data file means.
std::string MismatchReason();

using platform::Format;

}  // namespace job
