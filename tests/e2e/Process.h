/*
 * The calling process's own environment is changed for the length of the run, because the child
 * inherits it, and is put back when the run returns. The child writes straight to two files, which
 * are read only after it has ended, so a large output cannot block it as a full pipe would. As the
 * environment belongs to the whole process, runs with different variables must not overlap in
 * several threads.
 */
#pragma once
// Runs an executable of ours as a child process, its standard output and error caught in
// files, with a few environment variables set for it.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
extern char** environ;
#endif

#include "support/HostPath.h"

namespace e2e {

struct ProcessResult {
  // Stays -1 when the child could not be started.
  int exitCode = -1;
  std::string out;  // \r removed: a Windows console program writes CRLF
  std::string err;
};

using Environment = std::vector<std::pair<std::string, std::string>>;

using testsupport::HostPath;

// A file that cannot be opened gives an empty string, not an error.
inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  std::string clean;
  for (char c : text)
    if (c != '\r') clean.push_back(c);
  return clean;
}

// A null value removes the variable, which is not the same as setting it to an empty string.
inline void SetEnv(const std::string& name, const std::string* value) {
#ifdef _WIN32
  SetEnvironmentVariableA(name.c_str(), value != nullptr ? value->c_str() : nullptr);
#else
  if (value != nullptr)
    setenv(name.c_str(), value->c_str(), 1);
  else
    unsetenv(name.c_str());
#endif
}

// Sets the variables for the lifetime of the object and restores the old values after.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const Environment& env) {
    for (const auto& [name, value] : env) {
      const char* old = std::getenv(name.c_str());
      // The old value is copied before SetEnv runs, since setting the variable may invalidate the
      // pointer from getenv.
      saved.push_back({name, old != nullptr, old != nullptr ? old : ""});
      SetEnv(name, &value);
    }
  }
  ~ScopedEnvironment() {
    // Restored last to first, so that a name listed twice ends at its first saved value. With A
    // unset and A=1, A=2 given, setenv's side saves "unset" then "1"; going backwards sets 1, then
    // removes A.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) SetEnv(it->name, it->present ? &it->value : nullptr);
  }

 private:
  struct Saved {
    std::string name;
    bool present;
    std::string value;
  };
  std::vector<Saved> saved;
};

// args[0] is the executable's path. outDir receives stdout.txt and stderr.txt.
inline ProcessResult RunProcess(const std::vector<std::string>& args, const Environment& env,
                                const std::string& outDir) {
  ScopedEnvironment scoped(env);
  const std::string outPath = outDir + "/stdout.txt";
  const std::string errPath = outDir + "/stderr.txt";
  ProcessResult result;
#ifdef _WIN32
  std::string commandLine;
  for (const std::string& a : args) {
    if (!commandLine.empty()) commandLine += ' ';
    commandLine += '"' + a + '"';
  }
  // The TRUE makes the two file handles inheritable; without it the child could not use them as
  // its output.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  HANDLE err = CreateFileA(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  if (CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    // Until the process has ended, GetExitCodeProcess would report STILL_ACTIVE instead of its
    // exit code.
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    result.exitCode = static_cast<int>(code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  CloseHandle(out);
  CloseHandle(err);
#else
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which outlive the spawn.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives 128 plus its number, as a shell does: signal 11 gives 139.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
#endif
  result.out = ReadText(outPath);
  result.err = ReadText(errPath);
  return result;
}

}  // namespace e2e
