#pragma once
// Runs a program as a child process, its standard output and error into files, and waits
// for it. Under Wine the test itself is a Windows process, so it starts the .exe directly.
#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <mutex>
#else
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
extern char** environ;
#endif

#include "support/HostPath.h"
#include "support/TempDir.h"

namespace testsupport {

struct ProcessResult {
  int status = -1;  // exit status; -1 when the program could not be started or did not exit
  std::string out;  // standard output, "\r" removed
  std::string err;  // standard error, "\r" removed
};

inline std::string ReadText(const std::string& path) {
  std::vector<std::uint8_t> bytes = ReadBytes(path);
  std::string text;
  for (std::uint8_t b : bytes)
    if (b != '\r') text += static_cast<char>(b);
  return text;
}

// The path of one of our executables in the build's bin folder, as the running test
// must name it ("name" or "name.exe" under a Windows drive letter).
inline std::string BinPath(const std::string& name) {
#ifdef _WIN32
  return HostPath(std::string(CORVANTA_BIN_DIR) + "/" + name + ".exe");
#else
  return std::string(CORVANTA_BIN_DIR) + "/" + name;
#endif
}

// inPath, when given, is the program's standard input; otherwise it inherits the test's.
inline ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                                const std::string& outPath, const std::string& errPath,
                                const std::string& inPath = std::string()) {
  ProcessResult result;
#ifdef _WIN32
  std::string commandLine = "\"" + program + "\"";
  for (const std::string& a : args) commandLine += " \"" + a + "\"";
  // A child inherits every inheritable handle of the test: while one thread starts a child,
  // another's must not have its files open, or that child keeps them open (and the next
  // run cannot create them) for as long as it runs.
  static std::mutex starting;
  std::unique_lock<std::mutex> lock(starting);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE err = CreateFileA(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE in = inPath.empty() ? INVALID_HANDLE_VALUE
                             : CreateFileA(inPath.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in != INVALID_HANDLE_VALUE ? in : GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION info{};
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  const bool started =
      out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
      CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
  CloseHandle(out);
  CloseHandle(err);
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  lock.unlock();
  if (started) {
    if (WaitForSingleObject(info.hProcess, 120000) == WAIT_OBJECT_0) {
      DWORD code = 0;
      GetExitCodeProcess(info.hProcess, &code);
      result.status = static_cast<int>(code);
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
#else
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!inPath.empty()) posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int wstatus = 0;
    if (waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  }
  posix_spawn_file_actions_destroy(&actions);
#endif
  result.out = ReadText(outPath);
  result.err = ReadText(errPath);
  return result;
}

#ifndef _WIN32
// Runs program with standard error on a pseudo-terminal columns wide (standard output into
// outPath, "\r" removed); err holds every byte the terminal received, "\r" kept and the
// terminal's own "\r\n" for each newline made "\n" again.
inline ProcessResult RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                                   const std::string& outPath, unsigned short columns) {
  ProcessResult result;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return result;
  const std::string slave = ptsname(master);
  struct winsize size = {};
  size.ws_row = 24;
  size.ws_col = columns;
  ioctl(master, TIOCSWINSZ, &size);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, slave.c_str(), O_RDWR | O_NOCTTY, 0);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  std::string raw;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    // Read while it runs, so that a full terminal never stops it; the end of the slave's
    // last holder is EIO.
    for (;;) {
      struct pollfd ready = {master, POLLIN, 0};
      if (poll(&ready, 1, 100) > 0) {
        char buffer[4096];
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got > 0) {
          raw.append(buffer, static_cast<std::size_t>(got));
          continue;
        }
        if (got < 0 && errno == EINTR) continue;
        break;
      }
      int wstatus = 0;
      if (waitpid(pid, &wstatus, WNOHANG) == pid) {
        if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
        pid = -1;
        // What it wrote just before it ended.
        char buffer[4096];
        for (struct pollfd left = {master, POLLIN, 0}; poll(&left, 1, 0) > 0;) {
          const ssize_t got = read(master, buffer, sizeof buffer);
          if (got <= 0) break;
          raw.append(buffer, static_cast<std::size_t>(got));
        }
        break;
      }
    }
    int wstatus = 0;
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
      result.status = WEXITSTATUS(wstatus);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(master);
  for (std::size_t at = 0; (at = raw.find("\r\n", at)) != std::string::npos;) raw.erase(at, 1);
  result.err = raw;
  result.out = ReadText(outPath);
  return result;
}
#endif

}  // namespace testsupport
