#pragma once
// Whole files in and out through the platform layer (shared with nobody while open).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// Largest firmware input we read: far more than any S-record file of this target.
constexpr std::uint32_t MAX_INPUT_FILE_SIZE = 16u << 20;

// 1 on success; 0 with a reason in error.
int ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error);
// A file written whole or not at all. The bytes go to a new file beside path, which Commit
// flushes and renames over path in one step: until then path keeps what it held (or stays
// absent), and a failure, or an AtomicFile destroyed before Commit, removes the new file.
// Every file a command writes goes through here.
class AtomicFile {
 public:
  explicit AtomicFile(std::string path);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Each 1 on success; 0 with a reason in error, after which only the destructor is left.
  int Open(std::string& error);
  int Write(const void* bytes, std::size_t size, std::string& error);
  int Commit(std::string& error);

 private:
  void Abandon();

  std::string path;
  std::string tempPath;
  std::intptr_t file;
};

// Creates or replaces path with size bytes through an AtomicFile.
int WriteWholeFile(const std::string& path, const std::uint8_t* bytes, std::uint32_t size,
                   std::string& error);
// True when both name the same existing file.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace cli
