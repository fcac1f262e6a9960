#pragma once
// Files, opened only inside the operation that reads or writes them.
//
// Windows: CreateFileA with sharing mode 0, GetFileSize, ReadFile, WriteFile, CloseHandle.
// POSIX: open/fstat/read/write with flock(LOCK_EX|LOCK_NB), so that a file another
// locking process holds cannot be opened, the closest POSIX has to sharing mode 0.
#include <cstdint>

namespace platform {

using FileHandle = std::intptr_t;
constexpr FileHandle INVALID_FILE = -1;
constexpr std::uint32_t INVALID_SIZE = 0xFFFFFFFFu;

// Existing file, read access, shared with nobody. INVALID_FILE on failure.
FileHandle OpenFileForRead(const char* path);
// Creates or replaces, write access, shared with nobody. INVALID_FILE on failure.
FileHandle CreateFileForWrite(const char* path);
// Low 32 bits of the size; INVALID_SIZE when it cannot be read.
std::uint32_t GetFileSize(FileHandle file);
// One transfer of count bytes. 1 when the call succeeded, whatever count it reported.
int ReadFile(FileHandle file, void* buffer, std::uint32_t count);
int WriteFile(FileHandle file, const void* buffer, std::uint32_t count);
void CloseFile(FileHandle file);
// True when something (a file or a folder) is at path.
bool PathExists(const char* path);

}  // namespace platform
