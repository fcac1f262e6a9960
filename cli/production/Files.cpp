/*
 * Reads a whole input into memory under a size limit, writes a whole output atomically, and tells
 * whether two paths lead to one file.
 */
#include "cli/production/Files.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "platform/AtomicFile.h"
#include "platform/File.h"

namespace cli {

int ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
  // Through stdio and to the end of the stream, not by the size the file claims: pipes,
  // FIFOs and standard input report none.
  const bool standardInput = path == STANDARD_INPUT;
  std::FILE* file = standardInput ? stdin : std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = "cannot open " + path;
    return 0;
  }
#ifdef _WIN32
  // Text mode would turn CR LF into LF and stop at a Ctrl-Z byte.
  if (standardInput) _setmode(_fileno(stdin), _O_BINARY);
#endif
  const std::string name = standardInput ? std::string("standard input") : path;
  bytes.clear();
  std::uint8_t chunk[64 * 1024];
  int result = 1;
  for (;;) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
    // Checked before the chunk is added, so bytes never grows past the limit; an input of exactly
    // 16 MiB still passes.
    if (bytes.size() + got > MAX_INPUT_FILE_SIZE) {
      error = name + " is too large for a firmware file";
      result = 0;
      break;
    }
    bytes.insert(bytes.end(), chunk, chunk + got);
    // A short read means end or error, and only ferror tells which. A 65536-byte file fills one
    // chunk and ends on a second read of 0.
    if (got < sizeof chunk) {
      if (std::ferror(file)) {
        error = "cannot read " + name;
        result = 0;
      }
      break;
    }
  }
  if (!standardInput) std::fclose(file);
  return result;
}

int WriteWholeFile(const std::string& path, const std::uint8_t* bytes, std::uint32_t size,
                   std::string& error) {
  platform::AtomicFile out(path);
  // Commit is reached only after Open and Write succeed.
  return out.Open(error) && out.Write(bytes, size, error) && out.Commit(error);
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  // A path that cannot be examined sets ec and counts as not the same.
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

}  // namespace cli
