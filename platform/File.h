#pragma once
// Files, opened only inside the operation that reads or writes them.
//
// Windows: CreateFileA with sharing mode 0, GetFileSize, ReadFile, WriteFile, CloseHandle.
// POSIX: open/fstat/read/write with flock(LOCK_EX|LOCK_NB), so that a file another
// locking process holds cannot be opened, the closest POSIX has to sharing mode 0.
#include <cstdint>
#include <string>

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

// For replacing a file whole or not at all: a new file beside it, flushed, given its name.
//
// Creates a new, empty file in target's folder, write access, shared with nobody; on POSIX
// with target's permission bits when target exists. Where the system has them (Linux,
// O_TMPFILE) the file has no name until PlaceFile, so that a process killed meanwhile
// leaves nothing behind, and tempPath is empty; else it has a name of the program's own
// pattern (".corvanta-PID-N.tmp", on Windows "~corvanta-PID-N.tmp"), returned in tempPath.
// INVALID_FILE on failure.
FileHandle CreateFileBeside(const char* target, std::string& tempPath);
// Gives the file from CreateFileBeside, written and flushed, target's name in one step,
// replacing what target named (rename; MoveFileExA with MOVEFILE_REPLACE_EXISTING), and
// closes it. 1 on success, tempPath then empty; on failure target is as it was, and
// tempPath names what is left to remove (or is empty).
int PlaceFile(FileHandle file, std::string& tempPath, const char* target);
// Removes from target's folder the files of the program's own temporary pattern whose
// process has ended (a process killed while it wrote one); others' files and names of any
// other pattern stay.
void RemoveLeftTemporaries(const char* target);
// Waits until what was written has reached the disk. 1 on success.
int FlushFile(FileHandle file);
// Renames from to to in one step, replacing what to named (rename; MoveFileExA with
// MOVEFILE_REPLACE_EXISTING). 1 on success; on failure both stay as they were.
int RenameOver(const char* from, const char* to);
int RemoveFile(const char* path);
// 1 when path names a pipe (a FIFO, or a shell's <(...)), whose size is known only at its end.
int IsStreamFile(const char* path);
// 1 when path names something that is not a regular file (a folder, a device, a pipe);
// 0 for a regular file or nothing at all.
int IsSpecialFile(const char* path);

// The file path names once every symbolic link on the way is followed (POSIX: realpath);
// path itself when there is nothing to follow or it cannot be resolved.
std::string FollowLinks(const std::string& path);

// The system's text for the last failed call of this thread (strerror, FormatMessage).
std::string LastErrorText();

}  // namespace platform
