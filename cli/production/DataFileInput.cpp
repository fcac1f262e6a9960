#include "cli/production/DataFileInput.h"

#include "job/Messages.h"
#include "job/Reasons.h"

namespace cli {

ExitStatus LoadDataFileFor(Terminal& terminal, const std::string& path, DataFileStore& store,
                           image::DecodeStats& stats, image::LoadResult& result, bool textOnStdout) {
  SharedLoadReport shared;
  result = LoadSharedDataFile(path, store, &stats, shared);
  if (result == image::LoadResult::Ok) return ExitStatus::Ok;
  if (textOnStdout)
    terminal.Result(messages::LoadResultText(result));
  else
    terminal.Error(messages::LoadResultText(result));
  if (result == image::LoadResult::OpenError && shared.heldByAnother && path.size() < image::MAX_PATH_TEXT)
    terminal.Error(Format("cannot open %s: another program held it open for %u s", path.c_str(),
                          SHARED_LOAD_PATIENCE_MS / 1000));
  else
    terminal.Error(job::LoadFailureReason(path.c_str(), result, stats));
  return ExitStatus::DataFile;
}

}  // namespace cli
