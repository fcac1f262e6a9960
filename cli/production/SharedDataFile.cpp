#include "cli/production/SharedDataFile.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "cli/production/Files.h"
#include "image/ImageLayout.h"
#include "platform/File.h"
#include "platform/SharedFile.h"
#include "platform/Tick.h"

namespace cli {

int DataFileStore::ReadRawFile() {
  const int result = image::ImageStore::ReadRawFile();
  rawReadFailed = result == 0;
  return result;
}

namespace {

// A pipe (a FIFO, a shell's <(...)) has no size until its end: it is read whole first, then
// held to the format's size and decoded as a file is.
image::LoadResult LoadStreamedDataFile(const std::string& path, DataFileStore& store,
                                       image::DecodeStats* stats) {
  if (path.size() >= image::MAX_PATH_TEXT) return image::LoadResult::OpenError;
  std::strcpy(store.inputPath, path.c_str());
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!ReadWholeFile(path, bytes, error)) {
    // More than any data file holds is a wrong size, not a file that cannot be read.
    return bytes.size() + (64u << 10) > MAX_INPUT_FILE_SIZE ? image::LoadResult::FileSizeError
                                                            : image::LoadResult::OpenError;
  }
  store.fileSize = static_cast<std::uint32_t>(bytes.size());
  if (bytes.size() != image::DATA_FILE_SIZE) return image::LoadResult::FileSizeError;
  store.capacity = image::DATA_FILE_SIZE;
  if (!store.AllocateBuffers()) return image::LoadResult::MemoryError;
  std::memcpy(store.rawBuffer, bytes.data(), bytes.size());
  return image::DecodeRecords(store.rawBuffer, store.capacity, store.imageBuffer, store.capacity, stats);
}

}  // namespace

image::LoadResult LoadSharedDataFile(const std::string& path, DataFileStore& store, image::DecodeStats* stats,
                                     SharedLoadReport& report, std::uint32_t patienceMs) {
  if (platform::IsStreamFile(path.c_str())) {
    ++report.attempts;
    return LoadStreamedDataFile(path, store, stats);
  }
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
