#include "cli/production/DataFileInput.h"

#include "job/Messages.h"
#include "job/Reasons.h"
#include "platform/Text.h"

namespace cli {

ExitStatus LoadDataFileFor(RunReport& report, const std::string& path, DataFileStore& store,
                           image::DecodeStats& stats, image::LoadResult& result, bool textOnStdout) {
  SharedLoadReport shared;
  result = LoadSharedDataFile(path, store, &stats, shared);
  if (result == image::LoadResult::Ok) return ExitStatus::Ok;
  if (textOnStdout)
    report.Result(messages::LoadResultText(result));
  else
    report.Error(messages::LoadResultText(result));
  if (result == image::LoadResult::OpenError && shared.heldByAnother && path.size() < image::MAX_PATH_TEXT)
    report.Error(platform::Format("cannot open %s: another program held it open for %u s", path.c_str(),
                                  SHARED_LOAD_PATIENCE_MS / 1000));
  else
    report.Error(job::LoadFailureReason(path.c_str(), result, stats));
  return ExitStatus::DataFile;
}

}  // namespace cli
