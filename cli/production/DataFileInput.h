#pragma once
// Loading a data file for a command, exactly as a programming run loads it.
#include <string>

#include "cli/production/ExitStatus.h"
#include "cli/production/RunReport.h"
#include "cli/production/SharedDataFile.h"
#include "image/DataFile.h"
#include "image/ImageStore.h"

namespace cli {

// LoadDataFile on path into a new store, tried again while another program holds the file
// (LoadSharedDataFile). On failure the failure text is the only line of the result, the
// reason (as a run gives it) an error, and the result is
// ExitStatus::DataFile. With textOnStdout false (the result carries JSON) the failure text
// is an error instead.
ExitStatus LoadDataFileFor(RunReport& report, const std::string& path, DataFileStore& store,
                           image::DecodeStats& stats, image::LoadResult& result, bool textOnStdout = true);

}  // namespace cli
