#pragma once
// Fixed, zero-initialised memory blocks (GlobalAlloc/GlobalLock/GlobalFree on Windows).
#include <cstdint>

namespace platform {

using MemoryHandle = void*;

// A fixed block of size bytes, zero-filled; null when none is given.
MemoryHandle AllocateMemory(std::uint32_t size);
// The address of a block; null for a null handle.
void* LockMemory(MemoryHandle block);
void FreeMemory(MemoryHandle block);

// For tests: the n-th allocation from now (1 = the next one) fails. 0 switches it off.
void FailAllocation(unsigned nth);

}  // namespace platform
