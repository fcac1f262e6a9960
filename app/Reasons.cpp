/*
 * Builds the texts that explain a failed load, block write, read-back or comparison. Texts with
 * values in them go through FormatText and come back as strings the caller owns. For a load, the
 * result code alone is not enough: the path length, the system error and the offset where decoding
 * ended choose between texts for the same code.
 */
#include "app/Reasons.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "image/ImageLayout.h"
#include "image/ImageStore.h"
#include "platform/Error.h"

namespace app {

std::string FormatText(const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  // The size limit cuts a longer text to 2047 characters and still ends it with a null, so a very
  // long path shortens the message.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

std::string LoadFailureReason(const char* path, image::LoadResult result, const image::DecodeStats& stats) {
  const std::size_t length = std::strlen(path);
  switch (result) {
    case image::LoadResult::Ok: return {};
    case image::LoadResult::SelectDataFile: return "no data file given";
    case image::LoadResult::OpenError:
      // Tested before the system error, because a path this long has no room left for its
      // terminating null whatever the system says.
      if (length >= image::MAX_PATH_TEXT)
        return FormatText(
            "the data file's path is %u bytes long; at most %u fit (use a shorter or relative path)",
            static_cast<unsigned>(length), image::MAX_PATH_TEXT - 1);
      if (stats.systemError == 0) return FormatText("cannot open %s (missing, or not readable)", path);
      return FormatText("cannot open %s: %s", path, platform::SystemErrorText(stats.systemError).c_str());
    case image::LoadResult::FileSizeError:
      if (stats.systemError != 0)
        return FormatText("cannot read the size of %s: %s", path,
                          platform::SystemErrorText(stats.systemError).c_str());
      return FormatText("%s is not a data file: a data file has exactly %u bytes", path,
                        image::DATA_FILE_SIZE);
    case image::LoadResult::MemoryError: return "not enough memory for the image";
    case image::LoadResult::DecodeError:
      // A record needs at least two bytes at endOffset. With a file of 152,326 bytes, offset
      // 152,325 leaves one and gives this text; 152,324 leaves two and gives the next.
      if (stats.endOffset + 2 > image::DATA_FILE_SIZE)
        return FormatText("%s: no end record before the end of the file (%u data records decoded)", path,
                          stats.records);
      return FormatText(
          "%s: the record at file offset 0x%05X does not decode (its checksum does not match, or it reaches "
          "outside the file or its memory); %u data records before it were decoded",
          path, stats.endOffset, stats.records > 0 ? stats.records - 1 : 0);
  }
  return {};
}

std::string ConnectFailureReason(int /*connectResult*/) {
  return {};
}

std::string CommandFailureReason(const char* /*what*/) {
  return {};
}

std::string BlockFailureReason(const image::TargetMemory& memory, std::uint32_t index) {
  return FormatText(
      "%s block %u (0x%06X..0x%06X) was not programmed; the target is now partly written: run write "
      "again",
      memory.name, static_cast<unsigned>(index), static_cast<unsigned>(memory.BlockAddress(index)),
      static_cast<unsigned>(memory.BlockAddress(index) + image::BLOCK_SIZE - 1));
}

std::string ReadFailureReason(const image::TargetMemory& memory, std::uint32_t address) {
  return FormatText("%s 0x%06X could not be read back", memory.name, static_cast<unsigned>(address));
}

std::string MismatchReason() {
  return "the target does not hold what the data file holds: write it again";
}

}  // namespace app
