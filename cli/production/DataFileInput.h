#pragma once
// Loading a data file for a command, exactly as a programming run loads it.
#include <string>
#include <vector>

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

// The message of a data file with doubts; write refuses such a file unless --allow-damaged.
constexpr const char* DAMAGED_PREFIX = "the data file looks damaged: ";

// What info and write look at beyond the decode, in a file that decoded: the signs of a
// damaged file (image::LooksDamaged), and FILE.DAT.sha256 when it is there (its digest
// must be the file's). One reason each; none for a sound file.
std::vector<std::string> DataFileDoubts(const std::string& path, const DataFileStore& store,
                                        const image::DecodeStats& stats);

}  // namespace cli
