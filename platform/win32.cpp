// Win32 implementation of the platform services: exactly the kernel calls the tool has
// always made.
#include <windows.h>

#include <atomic>
#include <new>
#include <string>

#include "platform/Error.h"
#include "platform/File.h"
#include "platform/Library.h"
#include "platform/Memory.h"
#include "platform/Thread.h"
#include "platform/Tick.h"

namespace platform {

namespace {

FileHandle FromHandle(HANDLE h) {
  return h == INVALID_HANDLE_VALUE ? INVALID_FILE : reinterpret_cast<FileHandle>(h);
}

HANDLE ToHandle(FileHandle f) { return reinterpret_cast<HANDLE>(f); }

std::atomic<unsigned> allocationCountdown{0};

}  // namespace

FileHandle OpenFileForRead(const char* path) {
  return FromHandle(::CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
}

FileHandle CreateFileForWrite(const char* path) {
  return FromHandle(::CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::uint32_t GetFileSize(FileHandle file) {
  DWORD size = ::GetFileSize(ToHandle(file), nullptr);
  return size == INVALID_FILE_SIZE ? INVALID_SIZE : static_cast<std::uint32_t>(size);
}

int ReadFile(FileHandle file, void* buffer, std::uint32_t count) {
  DWORD read = 0;
  return ::ReadFile(ToHandle(file), buffer, count, &read, nullptr) ? 1 : 0;
}

int WriteFile(FileHandle file, const void* buffer, std::uint32_t count) {
  DWORD written = 0;
  return ::WriteFile(ToHandle(file), buffer, count, &written, nullptr) ? 1 : 0;
}

void CloseFile(FileHandle file) {
  if (file != INVALID_FILE) ::CloseHandle(ToHandle(file));
}

MemoryHandle AllocateMemory(std::uint32_t size) {
  unsigned n = allocationCountdown.load();
  while (n != 0 && !allocationCountdown.compare_exchange_weak(n, n - 1)) {
  }
  if (n == 1) return nullptr;
  return ::GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size);
}

void* LockMemory(MemoryHandle block) {
  return block == nullptr ? nullptr : ::GlobalLock(static_cast<HGLOBAL>(block));
}

void FreeMemory(MemoryHandle block) {
  if (block != nullptr) ::GlobalFree(static_cast<HGLOBAL>(block));
}

void FailAllocation(unsigned nth) { allocationCountdown.store(nth); }

int LastSystemError() { return static_cast<int>(::GetLastError()); }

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

LibraryHandle LoadLibrary(const char* name) { return ::LoadLibraryA(name); }

void* FindSymbol(LibraryHandle library, const char* name) {
  if (library == nullptr) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

std::uint32_t GetTickCount() { return ::GetTickCount(); }

namespace {

struct ThreadStart {
  ThreadProc proc;
  void* parameter;
};

DWORD WINAPI ThreadTrampoline(LPVOID arg) {
  ThreadStart start = *static_cast<ThreadStart*>(arg);
  delete static_cast<ThreadStart*>(arg);
  start.proc(start.parameter);
  return 0;
}

}  // namespace

int StartThread(ThreadProc proc, void* parameter) {
  auto* start = new (std::nothrow) ThreadStart{proc, parameter};
  if (start == nullptr) return 0;
  HANDLE thread = ::CreateThread(nullptr, 0, ThreadTrampoline, start, 0, nullptr);
  if (thread == nullptr) {
    delete start;
    return 0;
  }
  // Nobody waits for the worker; the handle is not needed.
  ::CloseHandle(thread);
  return 1;
}

static_assert(sizeof(CRITICAL_SECTION) <= 64, "Lock storage too small");

void Lock::Init() { ::InitializeCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage)); }

int Lock::TryEnter() {
  return ::TryEnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage)) ? 1 : 0;
}

void Lock::Leave() { ::LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage)); }

}  // namespace platform
