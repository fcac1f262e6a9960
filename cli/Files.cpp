/*
 * Moves whole files between disk and memory for the commands and compares paths. Errors travel as
 * text in a string the caller passes, with 0 as the result, and an input's size is checked before
 * memory is set aside for it.
 */
#include "cli/Files.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/AtomicFile.h"
#include "platform/File.h"

namespace cli {

int ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
  platform::FileHandle file = platform::OpenFileForRead(path.c_str());
  if (file == platform::INVALID_FILE) {
    error = "cannot open " + path;
    return 0;
  }
  const std::uint32_t size = platform::GetFileSize(file);
  int result = 0;
  if (size == platform::INVALID_SIZE) {
    error = "cannot read the size of " + path;
  } else if (size > MAX_INPUT_FILE_SIZE) {
    error = path + " is too large for a firmware file";
  } else {
    bytes.assign(size, 0);
    // An empty file counts as read, without a call to ReadFile.
    result = size == 0 || platform::ReadFile(file, bytes.data(), size);
    if (!result) error = "cannot read " + path;
  }
  platform::CloseFile(file);
  return result;
}

int WriteWholeFile(const std::string& path, const std::uint8_t* bytes, std::uint32_t size,
                   std::string& error) {
  platform::AtomicFile out(path);
  return out.Open(error) && out.Write(bytes, size, error) && out.Commit(error);
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  // With the error code a missing file gives false instead of an exception.
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

}  // namespace cli
