#pragma once
// Files that several processes use at the same time: a record they all append to, a lock
// they all wait for, a small file replaced whole, and whether another program holds a file.
//
// Windows: CreateFileA with FILE_APPEND_DATA and sharing, LockFileEx, FlushFileBuffers,
// MoveFileExA. POSIX: O_APPEND, flock (blocking), fdatasync, rename.
#include <cstdint>
#include <string>

#include "platform/File.h"

namespace platform {

// Opens path for appending, creating it when missing; other programs may read it and
// append to it meanwhile. INVALID_FILE on failure.
FileHandle OpenFileForAppend(const char* path);

// Appends count bytes at the end of the file in one write, while holding a lock that every
// appender takes; start is where they begin. 1 when all of it is there; else the file is cut
// back to its length before, and the lock is released either way. Not yet flushed.
int AppendWhole(FileHandle file, const void* bytes, std::uint32_t count, std::uint64_t& start);
// Flushes the file to the disk, without the appenders' lock, so that a slow disk holds up
// this caller alone. On failure the count bytes from start (an AppendWhole's) are cut back
// when nothing was appended behind them. 1 when they are on the disk.
int FlushAppended(FileHandle file, std::uint64_t start, std::uint32_t count);
// Both: on the disk before it returns. 1 when all of it is there.
int AppendAndFlush(FileHandle file, const void* bytes, std::uint32_t count);

// Opens path (creating it when missing) as a lock file; nothing is ever written to it.
FileHandle OpenLockFile(const char* path);
// Takes the exclusive lock on a lock file, waiting for it when wait is non-zero.
// 1 when this handle holds it; CloseFile releases it. Other processes respect the lock.
int LockExclusive(FileHandle lockFile, int wait);

// Whether OpenFileForRead would open path right now.
enum class FileAccess {
  Free,        // it opens
  Held,        // another program has it open and shares it with nobody
  Unavailable  // missing, a folder, or not readable
};
FileAccess ProbeFileForRead(const char* path);

// Replaces path's whole content through an AtomicFile: a new file in the same folder,
// flushed and renamed over path. On failure path is as it was and no temporary file is left.
int ReplaceFileContents(const char* path, const void* bytes, std::uint32_t count);

// The name of this machine, for records of what it did; empty when it has none.
std::string HostName();
// The time now, UTC, ISO 8601 with milliseconds: 2026-12-18T14:03:05.123Z.
std::string UtcTimestamp();

// This process's id.
std::uint32_t ProcessId();
// What tells a running process from a later one given the same id: its start time (on
// Linux with the boot's id). Empty when no process has that id now; "?" when one has but
// its start cannot be read (it is then taken to be the one that holds the id).
std::string ProcessStartMark(std::uint32_t pid);

}  // namespace platform
