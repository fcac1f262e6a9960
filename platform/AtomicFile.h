#pragma once
// Replacing a file whole or not at all: a new file beside it, flushed, renamed over it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/File.h"

namespace platform {

// A file written whole or not at all. The bytes go to a new file beside path, which Commit
// flushes and renames over path in one step: until then path keeps what it held (or stays
// absent), and a failure, or an AtomicFile destroyed before Commit, removes the new file.
// Every file the command line writes goes through here.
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
  void Uncatch();

  std::string path;
  std::string tempPath;
  FileHandle file;
  bool catching = false;
};

}  // namespace platform
