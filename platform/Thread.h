#pragma once
// Detached threads (CreateThread on Windows, pthread on POSIX) and a lock entered without
// waiting (a critical section on Windows, a pthread mutex on POSIX).
#include <cstdint>

namespace platform {

using ThreadProc = std::uint32_t (*)(void* parameter);

// Starts proc(parameter) on a new thread with the default stack size and returns
// without waiting. Nobody joins it. 1 when the thread was started.
int StartThread(ThreadProc proc, void* parameter);

class Lock {
 public:
  Lock() = default;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  void Init();
  // Non-zero when taken, 0 when another thread holds the lock. Never waits.
  int TryEnter();
  void Leave();

 private:
  alignas(8) unsigned char storage[64] = {};
};

}  // namespace platform
