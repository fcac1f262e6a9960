#include "cli/production/SharedDataFile.h"

#include <chrono>
#include <thread>

#include "platform/SharedFile.h"
#include "platform/Tick.h"

namespace cli {

int DataFileStore::ReadRawFile() {
  const int result = image::ImageStore::ReadRawFile();
  rawReadFailed = result == 0;
  return result;
}

image::LoadResult LoadSharedDataFile(const std::string& path, DataFileStore& store, image::DecodeStats* stats,
                                     SharedLoadReport& report, std::uint32_t patienceMs) {
  const std::uint32_t start = platform::GetTickCount();
  for (;;) {
    ++report.attempts;
    const image::LoadResult result = image::LoadDataFile(path.c_str(), store, stats);
    const bool openFailed = result == image::LoadResult::OpenError ||
                            (result == image::LoadResult::DecodeError && store.rawReadFailed);
    // The path is refused before anything is opened when it does not fit.
    if (!openFailed || path.size() >= image::MAX_PATH_TEXT) return result;

    const platform::FileAccess access = platform::ProbeFileForRead(path.c_str());
    report.heldByAnother = access == platform::FileAccess::Held;
    if (access == platform::FileAccess::Unavailable) return image::LoadResult::OpenError;
    if (platform::GetTickCount() - start >= patienceMs) return image::LoadResult::OpenError;

    store.ReleaseBuffers();
    store.rawReadFailed = false;
    store.fileSize = 0;
    if (stats != nullptr) *stats = image::DecodeStats{};
    std::this_thread::sleep_for(std::chrono::milliseconds(access == platform::FileAccess::Held ? 20 : 1));
  }
}

}  // namespace cli
