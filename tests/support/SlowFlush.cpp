// A disk that is slow for one record, preloaded (LD_PRELOAD) into the command line by tests
// and the benchmark: the first fdatasync of the file named by CORVANTA_SLOW_FLUSH_PATH waits,
// CORVANTA_SLOW_FLUSH_MS milliseconds or, with CORVANTA_SLOW_FLUSH_GATE (a FIFO), until the
// test opens the FIFO for writing; then it flushes as it would have.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

bool Names(int fd, const char* path) {
  struct stat open, named;
  return ::fstat(fd, &open) == 0 && ::stat(path, &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

void Hold() {
  if (const char* gate = std::getenv("CORVANTA_SLOW_FLUSH_GATE")) {
    // Blocks until the other end is opened; what is written there does not matter.
    const int fd = ::open(gate, O_RDONLY);
    if (fd >= 0) ::close(fd);
    return;
  }
  if (const char* ms = std::getenv("CORVANTA_SLOW_FLUSH_MS"))
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(ms)));
}

}  // namespace

extern "C" int fdatasync(int fd) {
  using Flush = int (*)(int);
  static const Flush real = reinterpret_cast<Flush>(::dlsym(RTLD_NEXT, "fdatasync"));
  static std::atomic<bool> held{false};
  const char* path = std::getenv("CORVANTA_SLOW_FLUSH_PATH");
  if (path != nullptr && !held.load() && Names(fd, path) && !held.exchange(true)) Hold();
  return real(fd);
}
