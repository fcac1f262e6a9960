/*
 * Gives this process's id and checks another by a zero wait on its handle, which is signalled once
 * the process ends; access denied counts as running.
 */
#include <windows.h>

#include "platform/Process.h"

namespace platform {

std::uint64_t CurrentProcessId() {
  return ::GetCurrentProcessId();
}

bool ProcessIsRunning(std::uint64_t id) {
  if (id == 0 || id > 0xFFFFFFFFu) return false;
  HANDLE process =
      ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
  if (process == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
}

}  // namespace platform
