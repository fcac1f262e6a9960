// Win32 implementation of the platform services: exactly the kernel calls the tool has
// always made.
#include <windows.h>

#include <atomic>
#include <cstdio>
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

// Turns the system's failure value into INVALID_FILE, the one that callers test for.
FileHandle FromHandle(HANDLE h) {
  return h == INVALID_HANDLE_VALUE ? INVALID_FILE : reinterpret_cast<FileHandle>(h);
}

// For open files only: INVALID_FILE is not turned back.
HANDLE ToHandle(FileHandle f) {
  return reinterpret_cast<HANDLE>(f);
}

// Set by FailAllocation and counted down by AllocateMemory: 1 makes the next call fail, 0 lets
// them all through.
std::atomic<unsigned> allocationCountdown{0};

}  // namespace

// Share mode 0: the open fails when someone has the file open for access already, and until
// CloseFile others cannot open it to read, write or delete.
FileHandle OpenFileForRead(const char* path) {
  return FromHandle(
      ::CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// CREATE_ALWAYS empties an existing file, but a sharing conflict makes the call fail first and
// leaves the contents alone.
FileHandle CreateFileForWrite(const char* path) {
  return FromHandle(
      ::CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Without a pointer for the high half only the low 32 bits come back: 4 GiB and 5 bytes report 5.
std::uint32_t GetFileSize(FileHandle file) {
  DWORD size = ::GetFileSize(ToHandle(file), nullptr);
  return size == INVALID_FILE_SIZE ? INVALID_SIZE : static_cast<std::uint32_t>(size);
}

// A read that meets the end of the file succeeds with fewer bytes and also gives 1. read is not
// passed on, so the caller has to know the size beforehand.
int ReadFile(FileHandle file, void* buffer, std::uint32_t count) {
  DWORD read = 0;
  return ::ReadFile(ToHandle(file), buffer, count, &read, nullptr) ? 1 : 0;
}

int WriteFile(FileHandle file, const void* buffer, std::uint32_t count) {
  // Not looked at, but WriteFile demands the pointer when there is no OVERLAPPED.
  DWORD written = 0;
  return ::WriteFile(ToHandle(file), buffer, count, &written, nullptr) ? 1 : 0;
}

void CloseFile(FileHandle file) {
  if (file != INVALID_FILE) ::CloseHandle(ToHandle(file));
}

bool PathExists(const char* path) {
  return ::GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

namespace {

// The program's own temporary names: "~corvanta-PID-N.tmp", short whatever the target's name.
constexpr const char* TEMPORARY_PREFIX = "~corvanta-";

// Keeps the separator, so that a name can follow: "C:\a\b" gives "C:\a\", "C:b" gives "C:", and
// "b" gives "", the current folder.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/:");
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

}  // namespace

// On success the caller owns both the handle and the name in tempPath, and hands them to PlaceFile
// or closes and removes them. On failure tempPath is empty.
FileHandle CreateFileBeside(const char* target, std::string& tempPath) {
  // Windows has no nameless file to link in later: a name, which RemoveLeftTemporaries
  // takes away when its process was killed.
  const std::string folder = FolderOf(target);
  // Shared by the process's threads, so two of them do not try the same name.
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%lu-%u.tmp", TEMPORARY_PREFIX,
                  static_cast<unsigned long>(::GetCurrentProcessId()), serial++);
    tempPath = folder + name;
    // CREATE_NEW checks and creates in one step: a name already taken fails instead of being
    // opened, and the loop goes on to the next number.
    HANDLE h = ::CreateFileA(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    if (h != INVALID_HANDLE_VALUE) return FromHandle(h);
    if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  // The caller reads the error of the failed create, so it is kept across the clearing of
  // tempPath.
  const DWORD error = ::GetLastError();
  tempPath.clear();
  ::SetLastError(error);
  return INVALID_FILE;
}

// The handle was opened with share mode 0, which bars a rename, so it is closed first. It is
// closed whatever follows. When the rename fails, tempPath keeps the name for the caller to
// remove.
int PlaceFile(FileHandle file, std::string& tempPath, const char* target) {
  CloseFile(file);
  if (!RenameOver(tempPath.c_str(), target)) return 0;
  tempPath.clear();
  return 1;
}

// Takes leftovers of any target in the folder, since their names do not say which one they were
// for. The last error is put back at the end, so the call may stand between a failure and its
// report.
void RemoveLeftTemporaries(const char* target) {
  const DWORD error = ::GetLastError();
  const std::string folder = FolderOf(target);
  WIN32_FIND_DATAA found;
  HANDLE search = ::FindFirstFileA((folder + TEMPORARY_PREFIX + "*.tmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    ::SetLastError(error);
    return;
  }
  do {
    unsigned long pid = 0;
    unsigned serial = 0;
    int end = 0;
    // The search also matches short 8.3 names, so each name is taken apart again. Index 10 follows
    // the prefix, and a digit from 1 to 9 there rules out blanks, signs and leading zeros.
    // "~corvanta-412-7.tmp" gives pid 412, serial 7 and end 19, the closing zero. Where ".tmp"
    // does not match, end stays 0 and points at '~', so the name is skipped.
    if (found.cFileName[10] < '1' || found.cFileName[10] > '9' ||
        std::sscanf(found.cFileName, "~corvanta-%lu-%u.tmp%n", &pid, &serial, &end) != 2 ||
        found.cFileName[end] != '\0' || pid == ::GetCurrentProcessId())
      continue;
    // Only a file whose process is gone: a running station's file is its own.
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    // A process that has ended can still be opened while someone holds a handle to it; the zero
    // wait then finds it signalled, and its file goes. An id without a process fails with
    // ERROR_INVALID_PARAMETER.
    if (process != nullptr) {
      const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
      ::CloseHandle(process);
      if (running) continue;
    } else if (::GetLastError() != ERROR_INVALID_PARAMETER) {
      continue;  // there, but not ours to look at
    }
    ::DeleteFileA((folder + found.cFileName).c_str());
  } while (::FindNextFileA(search, &found));
  ::FindClose(search);
  ::SetLastError(error);
}

int FlushFile(FileHandle file) {
  return ::FlushFileBuffers(ToHandle(file)) ? 1 : 0;
}

// Without MOVEFILE_COPY_ALLOWED a move to another volume fails and does not turn into a copy.
// MOVEFILE_WRITE_THROUGH holds the return until the move is done on the disk.
int RenameOver(const char* from, const char* to) {
  return ::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 1 : 0;
}

int RemoveFile(const char* path) {
  return ::DeleteFileA(path) ? 1 : 0;
}

int IsStreamFile(const char*) {
  return 0;
}

// Folders and devices count. A path without attributes to read, such as a missing one, gives 0.
int IsSpecialFile(const char* path) {
  const DWORD attributes = ::GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0 ? 1 : 0;
}

std::string FollowLinks(const std::string& path) {
  // Links on Windows need rights the stations do not have; the name is the file.
  return path;
}

std::string LastErrorText() {
  // Fetched first, before another call can replace it.
  const DWORD code = ::GetLastError();
  char text[512];
  DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                  0, text, sizeof text, nullptr);
  // The system's text ends in ".\r\n"; a line of ours goes on after it.
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == '.'))
    --length;
  if (length == 0) return "error " + std::to_string(code);
  return std::string(text, length);
}

// Each call takes one off the countdown until it is 0; a lost exchange reloads n, so two threads
// never use the same count. After FailAllocation(3) two calls succeed, the third sees 1 and
// returns nullptr, and the later ones are not touched. The memory comes zeroed.
MemoryHandle AllocateMemory(std::uint32_t size) {
  unsigned n = allocationCountdown.load();
  while (n != 0 && !allocationCountdown.compare_exchange_weak(n, n - 1)) {
  }
  if (n == 1) return nullptr;
  return ::GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size);
}

// A GMEM_FIXED block does not move and its handle is its address, so no unlock has to follow.
void* LockMemory(MemoryHandle block) {
  return block == nullptr ? nullptr : ::GlobalLock(static_cast<HGLOBAL>(block));
}

void FreeMemory(MemoryHandle block) {
  if (block != nullptr) ::GlobalFree(static_cast<HGLOBAL>(block));
}

// nth counts from the next call of AllocateMemory; 0 calls a planned failure off.
void FailAllocation(unsigned nth) {
  allocationCountdown.store(nth);
}

int LastSystemError() {
  return static_cast<int>(::GetLastError());
}

// Works on a code saved earlier, so other calls may come between the failure and its text. A code
// for which the system has no text comes out as its number.
std::string SystemErrorText(int error) {
  char text[512];
  DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
  // The system ends its texts with a full stop and a line end.
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' ' ||
                        text[length - 1] == '.'))
    --length;
  if (length == 0) return "system error " + std::to_string(error);
  return std::string(text, length);
}

namespace {

// The reason of this thread's last failed LoadLibrary; a later success does not clear it.
thread_local std::string libraryError;
// The loader takes LOAD_LIBRARY_SEARCH_* (it has SetDefaultDllDirectories).
bool searchFlagsKnown = false;

// Unlike FolderOf, drops the separator: "C:\a\b.dll" gives "C:\a".
std::string Folder(const std::string& file) {
  const std::size_t end = file.find_last_of("\\/");
  return end == std::string::npos ? std::string() : file.substr(0, end);
}

std::string ExecutableFolder() {
  char path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameA(nullptr, path, sizeof path);
  // A path that is cut short reports the full buffer size, so that length gives "" and not a wrong
  // folder.
  return length == 0 || length >= sizeof path ? std::string() : Folder(std::string(path, length));
}

std::string SystemFolder() {
  char path[MAX_PATH];
  const UINT length = ::GetSystemDirectoryA(path, sizeof path);
  // For a buffer that is too small the call returns the size it needs, which the same test
  // catches.
  return length == 0 || length >= sizeof path ? std::string() : std::string(path, length);
}

bool IsFile(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// One file by its full path; its own dependencies are looked for beside it first.
HMODULE LoadFile(const char* path) {
  // LOAD_WITH_ALTERED_SEARCH_PATH is defined for absolute paths only, so a relative one is
  // completed first.
  char full[MAX_PATH];
  const DWORD length = ::GetFullPathNameA(path, sizeof full, full, nullptr);
  if (length == 0 || length >= sizeof full) return nullptr;
  return ::LoadLibraryExA(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// Without the search flags: the same two places, each by its full path, so that the
// loader's own search (and its current folder) never comes into it.
HMODULE LoadFromTheTwoPlaces(const char* name) {
  // The program's folder comes before the system's. The first file found decides: when it does not
  // load, the other folder is not tried.
  for (const std::string& folder : {ExecutableFolder(), SystemFolder()}) {
    if (folder.empty()) continue;
    const std::string path = folder + "\\" + name;
    if (IsFile(path)) return LoadFile(path.c_str());
  }
  ::SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

}  // namespace

// Has to run before the first LoadLibrary, which reads searchFlagsKnown; the flag is a plain bool,
// so it should be set before other threads load anything.
void RestrictLibrarySearch() {
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
  // Looked up at run time: importing it directly would keep the program from starting on a system
  // without it.
  const auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (setDefault != nullptr)
    searchFlagsKnown = setDefault(LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32) != 0;
  // Older systems: at least the current folder leaves the ordinary search.
  ::SetDllDirectoryA("");
}

// A path goes to LoadFile. A bare name is looked for in the program's folder and the system
// folder, by the loader's flags where it knows them and by hand where it does not.
LibraryHandle LoadLibrary(const char* name) {
  HMODULE library;
  if (NamesAFile(name))
    library = LoadFile(name);
  else if (searchFlagsKnown)
    library =
        ::LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  else
    library = LoadFromTheTwoPlaces(name);
  // Put into words at once, since the last error does not outlive the next failing call.
  if (library == nullptr) libraryError = SystemErrorText(LastSystemError());
  return library;
}

// A null library gives nullptr, so the result of a failed LoadLibrary may be passed in.
void* FindSymbol(LibraryHandle library, const char* name) {
  if (library == nullptr) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

std::string LastLibraryError() {
  return libraryError;
}

std::string LibraryFile(LibraryHandle library) {
  char path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameA(static_cast<HMODULE>(library), path, sizeof path);
  // For a null module the system names the executable, so that answer is thrown away.
  return library == nullptr || length == 0 || length >= sizeof path ? std::string()
                                                                    : std::string(path, length);
}

// The two folders in the order in which LoadFromTheTwoPlaces tries them.
std::string LibrarySearchPlaces() {
  return ExecutableFolder() + " and " + SystemFolder();
}

// The colon counts as well: "C:x.dll" names a file on a drive without any slash.
bool NamesAFile(const char* name) {
  return std::strpbrk(name, "\\/:") != nullptr;
}

std::uint32_t GetTickCount() {
  // The leading :: picks the system's function; without it this one would call itself.
  return ::GetTickCount();
}

namespace {

// Takes both values through CreateThread's single pointer. The new thread frees it.
struct ThreadStart {
  ThreadProc proc;
  void* parameter;
};

// Has the calling convention that CreateThread asks for, which ThreadProc does not declare. The
// start data is freed before proc runs, and proc's result is dropped.
DWORD WINAPI ThreadTrampoline(LPVOID arg) {
  ThreadStart start = *static_cast<ThreadStart*>(arg);
  delete static_cast<ThreadStart*>(arg);
  start.proc(start.parameter);
  return 0;
}

}  // namespace

// parameter is handed on as it is and has to stay valid for as long as proc uses it.
int StartThread(ThreadProc proc, void* parameter) {
  auto* start = new (std::nothrow) ThreadStart{proc, parameter};
  if (start == nullptr) return 0;
  HANDLE thread = ::CreateThread(nullptr, 0, ThreadTrampoline, start, 0, nullptr);
  if (thread == nullptr) {
    // No thread came up to free it.
    delete start;
    return 0;
  }
  // Nobody waits for the worker; the handle is not needed.
  ::CloseHandle(thread);
  return 1;
}

// The critical section lives in Lock's raw bytes and has to fit there.
static_assert(sizeof(CRITICAL_SECTION) <= 64, "Lock storage too small");

// Has to run once before the first TryEnter: zeroed bytes are not yet a critical section.
void Lock::Init() {
  ::InitializeCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage));
}

// A critical section lets its own thread in again: the holder gets 1 a second time and then owes a
// Leave for each success. Another thread gets 0.
int Lock::TryEnter() {
  return ::TryEnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage)) ? 1 : 0;
}

void Lock::Leave() {
  ::LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage));
}

// Files shared between processes.

namespace {

// Appenders and lock holders lock this one byte, far beyond any data: a byte-range lock
// on Windows also bars others from reading and writing the range it covers.
constexpr DWORD LOCK_OFFSET_HIGH = 0x7FFFFFFF;

// The low half of the offset stays 0 and the length is 1. Without LOCKFILE_FAIL_IMMEDIATELY the
// call waits until the byte is free. The byte need not exist: a range past the end of the file can
// be locked.
int LockByte(HANDLE h, DWORD flags) {
  OVERLAPPED at{};
  at.OffsetHigh = LOCK_OFFSET_HIGH;
  return ::LockFileEx(h, flags, 0, 1, 0, &at) ? 1 : 0;
}

// An unlock has to name exactly the range that was locked, so offset and length must match
// LockByte's.
void UnlockByte(HANDLE h) {
  OVERLAPPED at{};
  at.OffsetHigh = LOCK_OFFSET_HIGH;
  ::UnlockFileEx(h, 0, 1, 0, &at);
}

}  // namespace

FileHandle OpenFileForAppend(const char* path) {
  // FILE_WRITE_DATA too, to cut a failed append back; every appender writes at the end under
  // the lock.
  return FromHandle(::CreateFileA(path, FILE_APPEND_DATA | FILE_WRITE_DATA | GENERIC_READ | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Adds the bytes as one record under the byte lock, so appenders in other processes take turns.
// start receives the record's offset for FlushAppended; it is not set when the lock or the
// positioning fails.
int AppendWhole(FileHandle file, const void* bytes, std::uint32_t count, std::uint64_t& start) {
  HANDLE h = ToHandle(file);
  if (!LockByte(h, LOCKFILE_EXCLUSIVE_LOCK)) return 0;
  LARGE_INTEGER before{};
  // With FILE_WRITE_DATA on the handle a write goes to the file pointer, not by itself to the end,
  // so the pointer is set to the size read under the lock.
  if (!::GetFileSizeEx(h, &before) || !::SetFilePointerEx(h, before, nullptr, FILE_BEGIN)) {
    const DWORD error = ::GetLastError();
    UnlockByte(h);
    ::SetLastError(error);
    return 0;
  }
  start = static_cast<std::uint64_t>(before.QuadPart);
  DWORD written = 0;
  // A write that succeeds with fewer bytes than asked leaves no error of its own, so
  // ERROR_DISK_FULL is supplied and the record is cut off like any failed one.
  DWORD error = ERROR_SUCCESS;
  if (!::WriteFile(h, bytes, count, &written, nullptr))
    error = ::GetLastError();
  else if (written != count)
    error = ERROR_DISK_FULL;
  const int result = error == ERROR_SUCCESS ? 1 : 0;
  if (!result) {
    // Whole or not at all: half a record would run into the next one.
    if (::SetFilePointerEx(h, before, nullptr, FILE_BEGIN)) ::SetEndOfFile(h);
    ::FlushFileBuffers(h);
    ::SetLastError(error);
  }
  UnlockByte(h);
  return result;
}

// The lock was free since AppendWhole, so others may have appended. With start 100 and count 20
// the record is cut off only while the file is 120 long; at 150 another one follows it and both
// stay. The last error is that of the failed flush.
int FlushAppended(FileHandle file, std::uint64_t start, std::uint32_t count) {
  HANDLE h = ToHandle(file);
  if (::FlushFileBuffers(h)) return 1;
  const DWORD error = ::GetLastError();
  // Not on the disk: taken back while it is still the last thing in the file.
  if (LockByte(h, LOCKFILE_EXCLUSIVE_LOCK)) {
    LARGE_INTEGER now{};
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(start);
    if (::GetFileSizeEx(h, &now) && static_cast<std::uint64_t>(now.QuadPart) == start + count &&
        ::SetFilePointerEx(h, at, nullptr, FILE_BEGIN)) {
      ::SetEndOfFile(h);
      ::FlushFileBuffers(h);
    }
    UnlockByte(h);
  }
  ::SetLastError(error);
  return 0;
}

// The lock is not held during the first flush, so other appenders can write meanwhile. A failed
// write is not flushed again here.
int AppendAndFlush(FileHandle file, const void* bytes, std::uint32_t count) {
  std::uint64_t start = 0;
  return AppendWhole(file, bytes, count, start) && FlushAppended(file, start, count);
}

// Shared in every way, so any number of processes can open it and then compete for the byte.
// Opening takes no lock.
FileHandle OpenLockFile(const char* path) {
  return FromHandle(::CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// With wait 0 a byte locked through another handle gives 0 at once. Closing the handle gives the
// lock back.
int LockExclusive(FileHandle lockFile, int wait) {
  return LockByte(ToHandle(lockFile), LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY));
}

// Held means a sharing conflict, such as with a handle from OpenFileForRead, whose share mode is
// 0. The answer holds for this moment only: another process may open the file before the caller
// does.
FileAccess ProbeFileForRead(const char* path) {
  // Shared with everyone, so that the probe itself keeps out as little as it can.
  HANDLE h = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ? FileAccess::Held
                                                                             : FileAccess::Unavailable;
  }
  ::CloseHandle(h);
  return FileAccess::Free;
}

std::string HostName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  // Goes in as the size of the buffer and comes back as the length without the closing zero.
  DWORD size = sizeof name;
  if (!::GetComputerNameA(name, &size)) return std::string();
  return std::string(name, size);
}

std::string UtcTimestamp() {
  SYSTEMTIME utc;
  ::GetSystemTime(&utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", utc.wYear, utc.wMonth, utc.wDay,
                utc.wHour, utc.wMinute, utc.wSecond, utc.wMilliseconds);
  return text;
}

std::uint32_t ProcessId() {
  return ::GetCurrentProcessId();
}

// Tells one process from a later one with the same id by its creation time. "" means that no such
// process runs, "?" that it may not be looked at or its times could not be read.
std::string ProcessStartMark(std::uint32_t pid) {
  if (pid == 0) return std::string();
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED ? "?" : std::string();
  DWORD code = 0;
  FILETIME created, exited, kernel, user;
  std::string mark;
  if (::GetExitCodeProcess(process, &code) && code != STILL_ACTIVE) {
    mark.clear();  // ended; its handle is still open somewhere
  } else if (::GetProcessTimes(process, &created, &exited, &kernel, &user)) {
    char text[32];
    // Eight digits for each half keep the two apart: high 0x1d and low 0xa0 give
    // "0000001d000000a0".
    std::snprintf(text, sizeof text, "%08lx%08lx", static_cast<unsigned long>(created.dwHighDateTime),
                  static_cast<unsigned long>(created.dwLowDateTime));
    mark = text;
  } else {
    mark = "?";
  }
  ::CloseHandle(process);
  return mark;
}

}  // namespace platform
