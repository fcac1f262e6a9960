#include "cli/console/Terminal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace cli {

namespace {

void Diagnostic(const char* kind, const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s%s\n", CORVANTA_PROGRAM_NAME, kind, text.c_str());
  std::fflush(stderr);
}

}  // namespace

void Terminal::Result(const std::string& line) {
  errno = 0;
  const bool written =
      std::fputs(line.c_str(), stdout) >= 0 && std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
  if (!written && resultError == 0) resultError = errno != 0 ? errno : EIO;
}

void Terminal::Error(const std::string& text) {
  Diagnostic("error: ", text);
}
void Terminal::Warning(const std::string& text) {
  Diagnostic("warning: ", text);
}
void Terminal::Note(const std::string& text) {
  Diagnostic("", text);
}

void Terminal::Detail(const std::string& line) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

bool Terminal::Interactive() const {
  return isatty(fileno(stderr)) != 0;
}

bool Terminal::CursorControl() const {
  if (!Interactive()) return false;
#ifdef _WIN32
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
  // Windows 10 and later take the escapes once asked; older consoles refuse.
  const HANDLE console = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (!::GetConsoleMode(console, &mode)) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         ::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
#else
  const char* term = std::getenv("TERM");
  return term == nullptr || std::string(term) != "dumb";
#endif
}

int Terminal::Columns() const {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info))
    return info.srWindow.Right - info.srWindow.Left + 1;
#else
  struct winsize size;
  if (::ioctl(fileno(stderr), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  const char* columns = std::getenv("COLUMNS");
  const int value = columns != nullptr ? std::atoi(columns) : 0;
  return value > 0 ? value : 80;
}

}  // namespace cli
