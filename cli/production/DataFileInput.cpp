/*
 * Loads a data file for a command, turns a failure into the lines the user sees, and looks for
 * signs that a decoded file is damaged. The two functions run in order: LoadDataFileFor fills the
 * store and the decode statistics, and DataFileDoubts reads both, so it belongs after a load that
 * returned Ok. Doubts are only collected here; the caller decides whether they stop the command.
 */
#include "cli/production/DataFileInput.h"

#include "cli/production/Files.h"
#include "image/DamageCheck.h"
#include "image/ImageDigest.h"
#include "job/Messages.h"
#include "job/Reasons.h"
#include "platform/File.h"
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
  // Only an open failure put down to another program gets this text; any other failure, or a path
  // of MAX_PATH_TEXT characters or more, goes to LoadFailureReason. The division drops a part of a
  // second.
  if (result == image::LoadResult::OpenError && shared.heldByAnother && path.size() < image::MAX_PATH_TEXT)
    report.Error(platform::Format("cannot open %s: another program held it open for %u s", path.c_str(),
                                  SHARED_LOAD_PATIENCE_MS / 1000));
  else
    report.Error(job::LoadFailureReason(path.c_str(), result, stats));
  return ExitStatus::DataFile;
}

std::vector<std::string> DataFileDoubts(const std::string& path, const DataFileStore& store,
                                        const image::DecodeStats& stats) {
  std::vector<std::string> doubts;
  std::string reason;
  if (store.rawBuffer != nullptr &&
      image::LooksDamaged(store.rawBuffer, store.capacity, stats.endOffset, reason))
    doubts.push_back(reason);
  const std::string digestPath = path + image::DIGEST_FILE_SUFFIX;
  // A missing digest file is no doubt at all, while one that exists but cannot be read is.
  if (store.rawBuffer == nullptr || !platform::PathExists(digestPath.c_str())) return doubts;
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!ReadWholeFile(digestPath, bytes, error)) {
    doubts.push_back(error + ", so the file's digest cannot be checked");
    return doubts;
  }
  const std::string expected = image::ParseDigestLine(std::string(bytes.begin(), bytes.end()));
  // Hashes the bytes already in the store, not a second read of the file, so the digest covers
  // what was decoded.
  const std::string actual = image::BytesSha256(store.rawBuffer, store.capacity);
  // Both empty cases come before the comparison, as two empty digests would compare equal and
  // raise no doubt.
  if (expected.empty())
    doubts.push_back(digestPath + " holds no SHA-256 line (sha256sum's format)");
  else if (actual.empty())
    doubts.push_back("the system could not compute the file's SHA-256 to check " + digestPath);
  else if (actual != expected)
    doubts.push_back("its SHA-256 is " + actual + ", but " + digestPath + " says " + expected);
  return doubts;
}

}  // namespace cli
