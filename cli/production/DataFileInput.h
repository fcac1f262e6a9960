#pragma once
// Loading a data file for a command, exactly as a programming run loads it.
#include <string>

#include "cli/console/Terminal.h"
#include "cli/production/ExitStatus.h"
#include "cli/production/SharedDataFile.h"
#include "image/DataFile.h"
#include "image/ImageStore.h"

namespace cli {

// LoadDataFile on path into a new store, tried again while another program holds the file
// (LoadSharedDataFile). On failure the failure text is the only line on standard output,
// the reason (as a run gives it) goes to standard error, and the result is
// ExitStatus::DataFile. With textOnStdout false (standard output carries JSON) the failure
// text goes to standard error instead.
ExitStatus LoadDataFileFor(Terminal& terminal, const std::string& path, DataFileStore& store,
                           image::DecodeStats& stats, image::LoadResult& result, bool textOnStdout = true);

}  // namespace cli
