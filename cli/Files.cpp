#include "cli/Files.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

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
    result = size == 0 || platform::ReadFile(file, bytes.data(), size);
    if (!result) error = "cannot read " + path;
  }
  platform::CloseFile(file);
  return result;
}

AtomicFile::AtomicFile(std::string path) : path(std::move(path)), file(platform::INVALID_FILE) {}

AtomicFile::~AtomicFile() {
  Abandon();
}

void AtomicFile::Abandon() {
  if (file != platform::INVALID_FILE) platform::CloseFile(file);
  file = platform::INVALID_FILE;
  if (!tempPath.empty()) platform::RemoveFile(tempPath.c_str());
  tempPath.clear();
}

int AtomicFile::Open(std::string& error) {
  // A device or a pipe is not replaced by a file (think of root and /dev/null), and a
  // folder cannot be.
  if (platform::IsSpecialFile(path.c_str())) {
    error = path + " is not a regular file; it is not replaced";
    return 0;
  }
  file = platform::CreateFileBeside(path.c_str(), tempPath);
  if (file == platform::INVALID_FILE) {
    error = "cannot create a file beside " + path + ": " + platform::LastErrorText();
    tempPath.clear();
    return 0;
  }
  return 1;
}

int AtomicFile::Write(const void* bytes, std::size_t size, std::string& error) {
  if (file == platform::INVALID_FILE) {
    error = "cannot write " + path + ": not open";
    return 0;
  }
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  while (size > 0) {
    const std::uint32_t piece = size > (1u << 30) ? (1u << 30) : static_cast<std::uint32_t>(size);
    if (!platform::WriteFile(file, p, piece)) {
      error = "cannot write " + path + ": " + platform::LastErrorText();
      Abandon();
      return 0;
    }
    p += piece;
    size -= piece;
  }
  return 1;
}

int AtomicFile::Commit(std::string& error) {
  if (file == platform::INVALID_FILE) {
    error = "cannot write " + path + ": not open";
    return 0;
  }
  if (!platform::FlushFile(file)) {
    error = "cannot write " + path + ": " + platform::LastErrorText();
    Abandon();
    return 0;
  }
  platform::CloseFile(file);
  file = platform::INVALID_FILE;
  if (!platform::RenameOver(tempPath.c_str(), path.c_str())) {
    error = "cannot replace " + path + ": " + platform::LastErrorText();
    Abandon();
    return 0;
  }
  tempPath.clear();
  return 1;
}

int WriteWholeFile(const std::string& path, const std::uint8_t* bytes, std::uint32_t size,
                   std::string& error) {
  AtomicFile out(path);
  return out.Open(error) && out.Write(bytes, size, error) && out.Commit(error);
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

}  // namespace cli
