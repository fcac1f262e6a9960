// POSIX implementation of the platform services.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/Error.h"
#include "platform/File.h"
#include "platform/Library.h"
#include "platform/Memory.h"
#include "platform/SharedFile.h"
#include "platform/Thread.h"
#include "platform/Tick.h"

namespace platform {

namespace {

// Opens path and takes an exclusive flock without waiting: a file that another open holds locked
// fails at once with EWOULDBLOCK. The lock belongs to the open file and goes when it is closed.
// flock is advisory, so it keeps out only those who ask for it too.
FileHandle OpenExclusive(const char* path, int flags) {
  int fd = ::open(path, flags | O_CLOEXEC, 0644);
  if (fd < 0) return INVALID_FILE;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // close may change errno, and the caller needs the reason for the refusal.
    const int error = errno;
    ::close(fd);
    errno = error;
    return INVALID_FILE;
  }
  return fd;
}

// Calls of AllocateMemory up to and including the one made to fail; 0 means none will.
// FailAllocation sets it.
std::atomic<unsigned> allocationCountdown{0};

}  // namespace

// The lock from OpenExclusive stays until CloseFile, so even a second reader through this function
// is refused meanwhile.
FileHandle OpenFileForRead(const char* path) {
  FileHandle fd = OpenExclusive(path, O_RDONLY);
  if (fd == INVALID_FILE) return fd;
  struct stat st;
  // A folder opens read-only on POSIX; CreateFileA refuses one, and so do we.
  const bool sized = ::fstat(static_cast<int>(fd), &st) == 0;
  if (!sized || S_ISDIR(st.st_mode)) {
    // The open of a folder succeeded, so errno says nothing of it and EISDIR is supplied; a failed
    // fstat keeps its own error.
    const int error = sized ? EISDIR : errno;
    ::close(static_cast<int>(fd));
    errno = error;
    return INVALID_FILE;
  }
  return fd;
}

// A missing file is created with mode 0644 less the umask; an existing one keeps its mode.
FileHandle CreateFileForWrite(const char* path) {
  // Lock first, truncate after: a file that someone else holds is left untouched.
  FileHandle fd = OpenExclusive(path, O_WRONLY | O_CREAT);
  if (fd == INVALID_FILE) return fd;
  if (::ftruncate(static_cast<int>(fd), 0) != 0) {
    ::close(static_cast<int>(fd));
    return INVALID_FILE;
  }
  return fd;
}

// The low 32 bits of the size: a file of 4 GiB and 5 bytes reports 5.
std::uint32_t GetFileSize(FileHandle file) {
  struct stat st;
  if (::fstat(static_cast<int>(file), &st) != 0) return INVALID_SIZE;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(st.st_size) & 0xFFFFFFFFu);
}

// The end of the file before count bytes also gives 1. The number read is not reported, and the
// rest of buffer stays as it was, so the caller has to know the size beforehand.
int ReadFile(FileHandle file, void* buffer, std::uint32_t count) {
  // One call as far as the caller is concerned; a read that the kernel splits is resumed.
  auto* p = static_cast<unsigned char*>(buffer);
  std::uint32_t done = 0;
  while (done < count) {
    ssize_t n = ::read(static_cast<int>(file), p + done, count - done);
    if (n < 0) return 0;
    if (n == 0) break;
    done += static_cast<std::uint32_t>(n);
  }
  return 1;
}

// A write that the kernel took in part goes on from p + done. After a 0 some of the bytes may
// already be in the file.
int WriteFile(FileHandle file, const void* buffer, std::uint32_t count) {
  const auto* p = static_cast<const unsigned char*>(buffer);
  std::uint32_t done = 0;
  while (done < count) {
    ssize_t n = ::write(static_cast<int>(file), p + done, count - done);
    if (n <= 0) return 0;
    done += static_cast<std::uint32_t>(n);
  }
  return 1;
}

// INVALID_FILE is accepted and ignored. Closing also drops the lock that came with the open.
void CloseFile(FileHandle file) {
  if (file != INVALID_FILE) ::close(static_cast<int>(file));
}

// stat follows links, so a link to nothing counts as absent.
bool PathExists(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0;
}

namespace {

// The program's own temporary names: ".corvanta-PID-N.tmp", short whatever the target's
// name, so that a target name of the system's full length still works.
constexpr const char* TEMPORARY_PREFIX = ".corvanta-";

// With the slash, a prefix to put a name after: "a/b" gives "a/", "b" gives "". Without it, a
// folder to open: "a" and ".". The root is "/" either way.
std::string FolderOf(const std::string& path, bool withSlash) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return withSlash ? "" : ".";
  if (slash == 0) return "/";
  return path.substr(0, withSlash ? slash + 1 : slash);
}

// A file's name is kept in its folder, so fsync on the file alone need not save a new name.
// Failure is not reported: the rename or link has already happened.
void SyncFolder(const std::string& path) {
  int fd = ::open(FolderOf(path, false).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// A new name of the temporary pattern in target's folder, made by make (which returns 0,
// or -1 with errno); EEXIST tries the next number.
template <typename Make>
int MakeTemporaryName(const char* target, std::string& tempPath, Make make) {
  // Each type of Make gets its own instantiation and with it its own counter, so two callers can
  // arrive at the same name; the EEXIST retry settles that.
  static std::atomic<unsigned> serial{0};
  const std::string folder = FolderOf(target, true);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%ld-%u.tmp", TEMPORARY_PREFIX, static_cast<long>(::getpid()),
                  serial++);
    tempPath = folder + name;
    const int made = make(tempPath.c_str());
    // open gives a descriptor and linkat gives 0, so success is anything from 0 up.
    if (made >= 0) return made;
    if (errno != EEXIST) break;
  }
  // The caller reads errno after this, and the empty tempPath tells it that there is no name to
  // remove.
  const int error = errno;
  tempPath.clear();
  errno = error;
  return -1;
}

}  // namespace

// The file is made in target's own folder because neither linkat nor rename crosses file systems.
// tempPath tells PlaceFile which kind it got: empty for a nameless file, which vanishes when its
// descriptor is closed, else the name to rename or remove.
FileHandle CreateFileBeside(const char* target, std::string& tempPath) {
  struct stat old;
  const bool replacing = ::stat(target, &old) == 0;
  tempPath.clear();
  // Nameless first; a file system without O_TMPFILE (or no /proc to link it by) gets a name.
  int fd = -1;
#ifdef O_TMPFILE
  if (::access("/proc/self/fd", X_OK) == 0)
    fd = ::open(FolderOf(target, false).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  // These four errors lead on to a named file: the flag is not supported, or /proc is absent
  // (ENOENT from access). EISDIR is the answer of a kernel that does not know O_TMPFILE. Other
  // errors, such as a full disk, end the call.
  if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
    return INVALID_FILE;
#endif
  if (fd < 0)
    fd = MakeTemporaryName(target, tempPath, [](const char* name) {
      // O_EXCL turns a name already taken into EEXIST instead of opening that file.
      return ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    });
  if (fd < 0) return INVALID_FILE;
  // The replacement keeps the permissions of the file it replaces.
  if (replacing) ::fchmod(fd, old.st_mode & 07777);
  return fd;
}

// Closes file on success and on failure, so the caller must not close it again. The contents are
// not flushed here: FlushFile has to come first if they must be on the disk before the name is.
// When the rename fails, tempPath keeps the name for the caller to remove.
int PlaceFile(FileHandle file, std::string& tempPath, const char* target) {
  const int fd = static_cast<int>(file);
  if (tempPath.empty()) {
    // Linked in by its descriptor: straight to the target's name when that is free, else
    // under a temporary name for the moment of the rename.
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    // linkat does not replace an existing name, so success means that target was free.
    // AT_SYMLINK_FOLLOW makes it link the open file behind the /proc entry, not the entry itself.
    if (::linkat(AT_FDCWD, self, AT_FDCWD, target, AT_SYMLINK_FOLLOW) == 0) {
      ::close(fd);
      SyncFolder(target);
      return 1;
    }
    if (errno != EEXIST || MakeTemporaryName(target, tempPath, [self](const char* name) {
                             return ::linkat(AT_FDCWD, self, AT_FDCWD, name, AT_SYMLINK_FOLLOW);
                           }) < 0) {
      const int error = errno;
      ::close(fd);
      errno = error;
      return 0;
    }
  }
  ::close(fd);
  if (!RenameOver(tempPath.c_str(), target)) return 0;
  tempPath.clear();
  return 1;
}

// Takes leftovers of any target in the folder, since their names do not say which one they were
// for. errno is put back, so the call may stand between a failure and its report.
void RemoveLeftTemporaries(const char* target) {
  const int error = errno;
  const std::string folder = FolderOf(target, true);
  DIR* dir = ::opendir(FolderOf(target, false).c_str());
  if (dir == nullptr) {
    errno = error;
    return;
  }
  while (const struct dirent* entry = ::readdir(dir)) {
    long pid = 0;
    unsigned serial = 0;
    int end = 0;
    static_assert(sizeof ".corvanta-" == 11, "the pattern below begins with TEMPORARY_PREFIX");
    // Index 10 is the first character after the prefix; a digit from 1 to 9 there rules out the
    // blanks, signs and leading zeros that %ld would take. ".corvanta-412-7.tmp" gives pid 412,
    // serial 7 and end 19, the closing zero. Where ".tmp" does not match, end stays 0 and points
    // at the first '.', so the entry is skipped.
    if (std::strncmp(entry->d_name, TEMPORARY_PREFIX, 10) != 0 || entry->d_name[10] < '1' ||
        entry->d_name[10] > '9' ||
        std::sscanf(entry->d_name, ".corvanta-%ld-%u.tmp%n", &pid, &serial, &end) != 2 ||
        entry->d_name[end] != '\0' || pid == static_cast<long>(::getpid()))
      continue;
    // Only a file whose process is gone: a running station's file is its own.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    ::unlink((folder + entry->d_name).c_str());
  }
  ::closedir(dir);
  errno = error;
}

int FlushFile(FileHandle file) {
  return ::fsync(static_cast<int>(file)) == 0 ? 1 : 0;
}

// rename replaces the target in one step: whoever opens the name gets the old file or the new one,
// whole.
int RenameOver(const char* from, const char* to) {
  if (::rename(from, to) != 0) return 0;
  // The rename itself reaches the disk with the folder.
  SyncFolder(to);
  return 1;
}

int RemoveFile(const char* path) {
  return ::unlink(path) == 0 ? 1 : 0;
}

// Only a named pipe counts.
int IsStreamFile(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISFIFO(st.st_mode) ? 1 : 0;
}

// Folders, devices, sockets and pipes count, and a link counts as what it points to. A path that
// cannot be examined gives 0.
int IsSpecialFile(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && !S_ISREG(st.st_mode) ? 1 : 0;
}

// realpath needs the whole path to exist; otherwise path comes back as given. errno survives the
// call.
std::string FollowLinks(const std::string& path) {
  char resolved[PATH_MAX];
  const int error = errno;
  const bool followed = ::realpath(path.c_str(), resolved) != nullptr;
  errno = error;
  return followed ? std::string(resolved) : path;
}

// Reads errno as it stands, so no other system call may come between the failure and this.
std::string LastErrorText() {
  return std::strerror(errno);
}

// Takes one off the countdown without passing 0; a lost exchange reloads n, so two threads never
// use the same count. After FailAllocation(2) the first call sees 2 and succeeds, the second sees
// 1 and fails, and later ones see 0. The memory comes zeroed.
MemoryHandle AllocateMemory(std::uint32_t size) {
  unsigned n = allocationCountdown.load();
  while (n != 0 && !allocationCountdown.compare_exchange_weak(n, n - 1)) {
  }
  if (n == 1) return nullptr;
  // calloc(0) may return a null pointer, which would look like a failure.
  return std::calloc(size == 0 ? 1 : size, 1);
}

// The handle is the address itself here, so there is nothing to unlock.
void* LockMemory(MemoryHandle block) {
  return block;
}

void FreeMemory(MemoryHandle block) {
  std::free(block);
}

void FailAllocation(unsigned nth) {
  allocationCountdown.store(nth);
}

int LastSystemError() {
  return errno;
}

std::string SystemErrorText(int error) {
  // flock's answer when another process holds the file says nothing to a user.
  if (error == EWOULDBLOCK) return "another program holds it open";
  return std::strerror(error);
}

namespace {

// The reason of this thread's last failed LoadLibrary; a later success does not clear it.
thread_local std::string libraryError;

}  // namespace

void RestrictLibrarySearch() {}

// RTLD_NOW resolves the symbols during the load, so a missing one fails here and not at a later
// call. RTLD_LOCAL keeps the library's symbols from serving libraries loaded afterwards.
LibraryHandle LoadLibrary(const char* name) {
  void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror gives its message once, and a later dl call may overwrite it, so it is copied
    // straight away.
    const char* error = ::dlerror();
    libraryError = error != nullptr ? error : "the loader gave no reason";
  }
  return library;
}

void* FindSymbol(LibraryHandle library, const char* name) {
  if (library == nullptr) return nullptr;
  return ::dlsym(library, name);
}

std::string LastLibraryError() {
  return libraryError;
}

// Asks the loader which file it took, since a bare name was found by search. "" when it cannot
// tell; a path that realpath cannot resolve comes back as the loader has it.
std::string LibraryFile(LibraryHandle library) {
  struct link_map* map = nullptr;
  if (library == nullptr || ::dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr ||
      map->l_name == nullptr)
    return "";
  char resolved[PATH_MAX];
  if (::realpath(map->l_name, resolved) != nullptr) return resolved;
  return map->l_name;
}

std::string LibrarySearchPlaces() {
  std::string places = "the system's library search (";
  const char* path = std::getenv("LD_LIBRARY_PATH");
  if (path != nullptr && *path != '\0') places += "LD_LIBRARY_PATH=" + std::string(path) + ", ";
  return places + "/etc/ld.so.cache, /lib, /usr/lib)";
}

// dlopen's own rule: a name with a slash is a path, one without is searched for.
bool NamesAFile(const char* name) {
  return std::strchr(name, '/') != nullptr;
}

std::uint32_t GetTickCount() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Worked out in 64 bits and cut only at the end: 2 s and 345678901 ns give 2345. An unsigned
  // difference of two ticks holds across a wrap: 5 - 0xFFFFFFFB is 10.
  std::uint64_t ms =
      static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);
}

namespace {

// Takes both values through pthread_create's single pointer. It belongs to the new thread once
// that has started.
struct ThreadStart {
  ThreadProc proc;
  void* parameter;
};

// Copies and frees the start data before proc runs, so nothing is left over if proc ends the
// thread itself. proc's result is dropped.
void* ThreadTrampoline(void* arg) {
  ThreadStart start = *static_cast<ThreadStart*>(arg);
  delete static_cast<ThreadStart*>(arg);
  start.proc(start.parameter);
  return nullptr;
}

}  // namespace

// parameter is handed on as it is and has to stay valid for as long as proc uses it.
int StartThread(ThreadProc proc, void* parameter) {
  auto* start = new (std::nothrow) ThreadStart{proc, parameter};
  if (start == nullptr) return 0;
  pthread_t thread;
  if (::pthread_create(&thread, nullptr, ThreadTrampoline, start) != 0) {
    // No thread came up to free it.
    delete start;
    return 0;
  }
  ::pthread_detach(thread);
  return 1;
}

// The mutex lives in Lock's raw 64 bytes, so a system with a larger one must fail to compile.
static_assert(sizeof(pthread_mutex_t) <= 64, "Lock storage too small");

// Has to run once before the first TryEnter: the constructor only zeroes the bytes.
void Lock::Init() {
  ::pthread_mutex_init(reinterpret_cast<pthread_mutex_t*>(storage), nullptr);
}

int Lock::TryEnter() {
  return ::pthread_mutex_trylock(reinterpret_cast<pthread_mutex_t*>(storage)) == 0 ? 1 : 0;
}

void Lock::Leave() {
  ::pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(storage));
}

// Files shared between processes.

namespace {

// A signal handler can end a waiting flock with EINTR, and the wait then starts again. EWOULDBLOCK
// under LOCK_NB comes back to the caller.
int FlockRetrying(int fd, int operation) {
  int result;
  do {
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

// Unlike WriteFile, goes on after EINTR. A 0 may leave part of the bytes written, which
// AppendWhole cuts off.
int WriteAll(int fd, const void* bytes, std::uint32_t count) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::uint32_t done = 0;
  while (done < count) {
    ssize_t n = ::write(fd, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    done += static_cast<std::uint32_t>(n);
  }
  return 1;
}

}  // namespace

// Takes no lock, so several processes can have the file open and lock it for each append. Only a
// regular file will do, as a failed append is cut off with ftruncate.
FileHandle OpenFileForAppend(const char* path) {
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return INVALID_FILE;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return INVALID_FILE;
  }
  return fd;
}

// start receives the offset of the new record, which FlushAppended needs; it is not set when the
// lock or fstat fails.
int AppendWhole(FileHandle file, const void* bytes, std::uint32_t count, std::uint64_t& start) {
  const int fd = static_cast<int>(file);
  // O_APPEND puts each write at the end; the lock keeps a write that the kernel splits
  // (or a file system that does not honour O_APPEND) from interleaving with another's.
  if (FlockRetrying(fd, LOCK_EX) != 0) return 0;
  // Under the lock the end stays where it is until this append is over.
  struct stat before;
  if (::fstat(fd, &before) != 0) {
    const int error = errno;
    FlockRetrying(fd, LOCK_UN);
    errno = error;
    return 0;
  }
  start = static_cast<std::uint64_t>(before.st_size);
  const int result = WriteAll(fd, bytes, count);
  if (!result) {
    // Whole or not at all: half a record would run into the next one.
    const int error = errno;
    while (::ftruncate(fd, before.st_size) != 0 && errno == EINTR) {
    }
    ::fdatasync(fd);
    errno = error;
  }
  FlockRetrying(fd, LOCK_UN);
  return result;
}

// Runs after AppendWhole has let the lock go, so others may have appended since. With start 100
// and count 20 the file is cut back only while it is 120 long; at 150 another record follows, and
// cutting would take that too. errno is that of the failed flush.
int FlushAppended(FileHandle file, std::uint64_t start, std::uint32_t count) {
  const int fd = static_cast<int>(file);
  if (::fdatasync(fd) == 0) return 1;
  const int error = errno;
  // Not on the disk: taken back while it is still the last thing in the file.
  if (FlockRetrying(fd, LOCK_EX) == 0) {
    struct stat now;
    if (::fstat(fd, &now) == 0 && static_cast<std::uint64_t>(now.st_size) == start + count) {
      while (::ftruncate(fd, static_cast<off_t>(start)) != 0 && errno == EINTR) {
      }
      ::fdatasync(fd);
    }
    FlockRetrying(fd, LOCK_UN);
  }
  errno = error;
  return 0;
}

// The lock is free between the two steps, so a flush under way does not keep other appenders
// waiting.
int AppendAndFlush(FileHandle file, const void* bytes, std::uint32_t count) {
  std::uint64_t start = 0;
  return AppendWhole(file, bytes, count, start) && FlushAppended(file, start, count);
}

// Opening takes no lock; LockExclusive does that, and CloseFile gives it back.
FileHandle OpenLockFile(const char* path) {
  int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  return fd < 0 ? INVALID_FILE : fd;
}

// With wait 0 a lock held elsewhere gives 0 at once; otherwise the call sleeps until it is free.
int LockExclusive(FileHandle lockFile, int wait) {
  return FlockRetrying(static_cast<int>(lockFile), LOCK_EX | (wait ? 0 : LOCK_NB)) == 0 ? 1 : 0;
}

// Takes the lock for a moment and drops it with the close. The answer holds for that moment only:
// another process may lock the file before the caller opens it.
FileAccess ProbeFileForRead(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FileAccess::Unavailable;
  struct stat st;
  FileAccess access = FileAccess::Free;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))
    access = FileAccess::Unavailable;
  else if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    access = errno == EWOULDBLOCK ? FileAccess::Held : FileAccess::Unavailable;
  ::close(fd);
  return access;
}

// One zeroed byte is kept back, since gethostname need not terminate a name that it cuts.
std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

std::string UtcTimestamp() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm utc;
  ::gmtime_r(&ts.tv_sec, &utc);
  char text[64];
  // tm counts years from 1900 and months from 0. Milliseconds are cut, not rounded: 987654321 ns
  // gives 987.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ts.tv_nsec / 1000000));
  return text;
}

std::uint32_t ProcessId() {
  return static_cast<std::uint32_t>(::getpid());
}

// Tells one process from a later one with the same id. "" means that no such process exists, "?"
// that its start could not be read.
std::string ProcessStartMark(std::uint32_t pid) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return std::string();
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return std::string();
  // Field 22 of /proc/PID/stat is the start in clock ticks since boot; the command name
  // before it is in parentheses and may hold spaces, so fields are counted after the last ')'.
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
  std::FILE* stat = std::fopen(path, "re");
  if (stat == nullptr) return "?";
  char text[1024] = {};
  const std::size_t got = std::fread(text, 1, sizeof text - 1, stat);
  std::fclose(stat);
  text[got] = '\0';
  const char* at = std::strrchr(text, ')');
  if (at == nullptr) return "?";
  std::string start;
  // The space after ')' moves field from 2 to 3, the state letter. Characters are collected while
  // field is 22, and the next space makes it 23 and ends the loop.
  int field = 2;
  for (const char* c = at + 1; *c != '\0' && field <= 22; ++c) {
    if (*c == ' ') {
      ++field;
    } else if (field == 22) {
      start += *c;
    }
  }
  if (start.empty()) return "?";
  // Ticks start again at each boot, so the boot id goes in front to keep two boots apart; without
  // it the ticks stand alone.
  std::string boot;
  if (std::FILE* id = std::fopen("/proc/sys/kernel/random/boot_id", "re")) {
    char line[64] = {};
    if (std::fgets(line, sizeof line, id) != nullptr) boot = line;
    std::fclose(id);
    while (!boot.empty() && (boot.back() == '\n' || boot.back() == '\r')) boot.pop_back();
  }
  return boot.empty() ? start : boot + "/" + start;
}

}  // namespace platform
