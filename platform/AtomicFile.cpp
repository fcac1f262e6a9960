#include "platform/AtomicFile.h"

#include <utility>

#include "platform/File.h"
#include "platform/Interrupt.h"
#include "platform/SharedFile.h"

namespace platform {

AtomicFile::AtomicFile(std::string path) : path(std::move(path)), file(INVALID_FILE) {}

AtomicFile::~AtomicFile() {
  Abandon();
}

void AtomicFile::Abandon() {
  if (file != INVALID_FILE) CloseFile(file);
  file = INVALID_FILE;
  if (!tempPath.empty()) RemoveFile(tempPath.c_str());
  tempPath.clear();
  Uncatch();
}

void AtomicFile::Uncatch() {
  if (catching) ReleaseInterrupts();
  catching = false;
}

int AtomicFile::Open(std::string& error) {
  // A device or a pipe is not replaced by a file (think of root and /dev/null), and a
  // folder cannot be.
  if (IsSpecialFile(path.c_str())) {
    error = path + " is not a regular file; it is not replaced";
    return 0;
  }
  // Ctrl-C while the new file exists would leave it behind; it waits until the file is
  // renamed or removed (a moment: the file is written whole at once).
  CatchInterrupts();
  catching = true;
  // What a killed run of this program left beside it.
  RemoveLeftTemporaries(path.c_str());
  file = CreateFileBeside(path.c_str(), tempPath);
  if (file == INVALID_FILE) {
    error = "cannot create a file beside " + path + ": " + LastErrorText();
    tempPath.clear();
    Uncatch();
    return 0;
  }
  return 1;
}

int AtomicFile::Write(const void* bytes, std::size_t size, std::string& error) {
  if (file == INVALID_FILE) {
    error = "cannot write " + path + ": not open";
    return 0;
  }
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  while (size > 0) {
    const std::uint32_t piece = size > (1u << 30) ? (1u << 30) : static_cast<std::uint32_t>(size);
    if (!WriteFile(file, p, piece)) {
      error = "cannot write " + path + ": " + LastErrorText();
      Abandon();
      return 0;
    }
    p += piece;
    size -= piece;
  }
  return 1;
}

int AtomicFile::Commit(std::string& error) {
  if (file == INVALID_FILE) {
    error = "cannot write " + path + ": not open";
    return 0;
  }
  if (!FlushFile(file)) {
    error = "cannot write " + path + ": " + LastErrorText();
    Abandon();
    return 0;
  }
  const FileHandle written = file;
  file = INVALID_FILE;
  if (!PlaceFile(written, tempPath, path.c_str())) {
    error = "cannot replace " + path + ": " + LastErrorText();
    Abandon();
    return 0;
  }
  tempPath.clear();
  Uncatch();
  return 1;
}

int ReplaceFileContents(const char* path, const void* bytes, std::uint32_t count) {
  AtomicFile out(path);
  std::string error;
  return out.Open(error) && out.Write(bytes, count, error) && out.Commit(error);
}

}  // namespace platform
