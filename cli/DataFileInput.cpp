#include "cli/DataFileInput.h"

#include "app/Messages.h"
#include "app/Reasons.h"

namespace cli {

ExitStatus LoadDataFileFor(Terminal& terminal, const std::string& path, image::ImageStore& store,
                           image::DecodeStats& stats, image::LoadResult& result) {
  result = image::LoadDataFile(path.c_str(), store, &stats);
  if (result == image::LoadResult::Ok) return ExitStatus::Ok;
  terminal.Result(messages::LoadResultText(result));
  terminal.Error(app::LoadFailureReason(path.c_str(), result, stats));
  return ExitStatus::DataFile;
}

}  // namespace cli
