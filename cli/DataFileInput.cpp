/*
 * Loads a data file into the caller's store and, on failure, reports it in two parts: the general
 * text for the result, then a line with the particular cause. The caller also gets the result and
 * the decode statistics, because the exit status is the same for every failure.
 */
#include "cli/DataFileInput.h"

#include "app/Messages.h"
#include "image/ImageLayout.h"

namespace cli {

ExitStatus LoadDataFileFor(Terminal& terminal, const std::string& path, DataFileStore& store,
                           image::DecodeStats& stats, image::LoadResult& result) {
  SharedLoadReport shared;
  result = LoadSharedDataFile(path, store, &stats, shared);
  if (result == image::LoadResult::Ok) return ExitStatus::Ok;

  terminal.Result(messages::LoadResultText(result));
  switch (result) {
    case image::LoadResult::SelectDataFile: terminal.Error("no data file given"); break;
    case image::LoadResult::OpenError:
      // Length is tested first, so an overlong path is reported as such whatever else went wrong.
      // A path of exactly MAX_PATH_TEXT characters is already too long.
      if (path.size() >= image::MAX_PATH_TEXT)
        terminal.Error(Format("the path is longer than %u characters", image::MAX_PATH_TEXT - 1));
      else if (shared.heldByAnother)
        terminal.Error(Format("cannot open %s: another program held it open for %u s", path.c_str(),
                              SHARED_LOAD_PATIENCE_MS / 1000));
      else
        terminal.Error("cannot open " + path + " (missing, or not readable)");
      break;
    case image::LoadResult::FileSizeError:
      terminal.Error(Format("%s is not a data file: a data file has exactly %u bytes", path.c_str(),
                            image::DATA_FILE_SIZE));
      break;
    case image::LoadResult::MemoryError: terminal.Error("not enough memory for the image"); break;
    case image::LoadResult::DecodeError:
      // Fewer than two bytes left at endOffset means the data ran out without an end record; with
      // exactly two left, the record there is blamed instead. The second message takes the failing
      // record off the count, so 5 records read as 4 before it, and 0 stays 0 rather than
      // wrapping.
      if (stats.endOffset + 2 > image::DATA_FILE_SIZE)
        terminal.Error(Format("%s: no end record before the end of the file (%u data records decoded)",
                              path.c_str(), stats.records));
      else
        terminal.Error(
            Format("%s: the record at file offset 0x%05X does not decode (its checksum does not "
                   "match, or it reaches outside the file or its memory); %u data records before "
                   "it were decoded",
                   path.c_str(), stats.endOffset, stats.records > 0 ? stats.records - 1 : 0));
      break;
    // Success has already returned above.
    case image::LoadResult::Ok: break;
  }
  return ExitStatus::DataFile;
}

}  // namespace cli
