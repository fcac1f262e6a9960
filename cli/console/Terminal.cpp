/*
 * Carries a command's output to the two standard streams and finds out what the terminal behind
 * each can do. Result lines go through Result, which remembers the first write that failed; the
 * diagnostics and Detail go through WriteWhole, which leaves the C library aside only for a
 * Windows console. CursorControl builds on Interactive and, on Windows, on the probe in
 * EnableCursorControl, which touches the console only through ConsoleAccess. ResultColour decides
 * for ResultMarked whether a verdict is coloured at all.
 */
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
  // What standard output still buffers goes out first, so that both streams read in the order of
  // the calls when they share a terminal.
  std::fflush(stdout);
  WriteWhole(stderr, std::string(CORVANTA_PROGRAM_NAME) + ": " + kind + text + "\n");
}

}  // namespace

void WriteWhole(std::FILE* file, const std::string& text) {
#ifdef _WIN32
  // The write below passes the C library by, so text it still holds for this file has to leave
  // before it or would appear after it.
  std::fflush(file);
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fileno(file)));
  DWORD mode = 0;
  // GetConsoleMode succeeds for a console only: a file or a pipe falls through to fwrite.
  if (handle != INVALID_HANDLE_VALUE && handle != nullptr && ::GetConsoleMode(handle, &mode)) {
    // The C library's text mode, done here: each line end as CR LF.
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
      if (c == '\n') out += '\r';
      out += c;
    }
    DWORD written = 0;
    ::WriteFile(handle, out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
    return;
  }
#endif
  std::fwrite(text.data(), 1, text.size(), file);
  std::fflush(file);
}

void Terminal::ResultMarked(const std::string& before, const std::string& marked, bool good,
                            const std::string& after) {
  if (!ResultColour()) {
    Result(before + marked + after);
    return;
  }
#ifdef _WIN32
  // The console's own colours: every Windows console has them, escapes or not.
  const HANDLE console = ::GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (::GetConsoleScreenBufferInfo(console, &info)) {
    std::fputs(before.c_str(), stdout);
    // A colour change acts at once on the console while fputs may only buffer, so each piece is
    // flushed before the next change; otherwise it would show in the wrong colour.
    std::fflush(stdout);
    // The mask keeps all but the four foreground bits. Grey on blue, 0x0017, becomes 0x0010 |
    // 0x0002 | 0x0008 = 0x001A for a good verdict, bright green on the same blue.
    const WORD colour = good ? FOREGROUND_GREEN : FOREGROUND_RED;
    ::SetConsoleTextAttribute(console,
                              static_cast<WORD>((info.wAttributes & 0xFFF0) | colour | FOREGROUND_INTENSITY));
    std::fputs(marked.c_str(), stdout);
    std::fflush(stdout);
    ::SetConsoleTextAttribute(console, info.wAttributes);
    Result(after);
    return;
  }
  Result(before + marked + after);
#else
  Result(before + (good ? "\x1b[1;32m" : "\x1b[1;31m") + marked + "\x1b[0m" + after);
#endif
}

void Terminal::Result(const std::string& line) {
  // Cleared so that a value left by an earlier call is not taken for this line's failure.
  errno = 0;
  const bool written =
      std::fputs(line.c_str(), stdout) >= 0 && std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
  // EIO stands in where the library set no errno, since 0 means that no line failed.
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
  WriteWhole(stderr, line + "\n");
}

bool Terminal::Interactive() const {
  return isatty(fileno(stderr)) != 0;
}

bool EnableCursorControl(ConsoleAccess& console) {
  std::uint32_t mode = 0;
  if (!console.GetMode(mode)) return false;
  // Remembers whether the bit is set by this call: a mode that already had it is left as it was
  // found.
  const bool asked = (mode & VIRTUAL_TERMINAL_PROCESSING) == 0;
  if (asked && !console.SetMode(mode | VIRTUAL_TERMINAL_PROCESSING)) return false;
  // Erase to the end of the line: acted on, the cursor stays; printed, it moves on.
  static const std::string PROBE = "\x1b[K";
  int column = 0, row = 0, columnAfter = 0, rowAfter = 0;
  if (!console.Cursor(column, row)) return false;
  console.Write(PROBE);
  // A position that cannot be read counts as a cursor that moved.
  if (console.Cursor(columnAfter, rowAfter) && columnAfter == column && rowAfter == row) return true;
  // Three cells from the old position, one for each byte of the probe.
  console.Blank(column, row, static_cast<int>(PROBE.size()));
  if (asked) console.SetMode(mode);
  return false;
}

#ifdef _WIN32
namespace {

class WindowsConsole : public ConsoleAccess {
 public:
  explicit WindowsConsole(HANDLE handle) : handle(handle) {}
  bool GetMode(std::uint32_t& mode) override {
    DWORD value = 0;
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || !::GetConsoleMode(handle, &value))
      return false;
    mode = value;
    return true;
  }
  bool SetMode(std::uint32_t mode) override { return ::SetConsoleMode(handle, mode) != 0; }
  bool Cursor(int& column, int& row) override {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!::GetConsoleScreenBufferInfo(handle, &info)) return false;
    column = info.dwCursorPosition.X;
    row = info.dwCursorPosition.Y;
    return true;
  }
  void Write(const std::string& text) override {
    DWORD written = 0;
    ::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
  void Blank(int column, int row, int count) override {
    const COORD at = {static_cast<SHORT>(column), static_cast<SHORT>(row)};
    DWORD written = 0;
    ::FillConsoleOutputCharacterA(handle, ' ', static_cast<DWORD>(count), at, &written);
    ::SetConsoleCursorPosition(handle, at);
  }

 private:
  HANDLE handle;
};

}  // namespace
#endif

bool Terminal::CursorControl() const {
  if (!Interactive()) return false;
#ifdef _WIN32
  // Asked once: the answer stays for the process, and the probe is not drawn twice.
  static const bool taken = [] {
    // The probe is written to the handle directly, so buffered text must not arrive between it and
    // the cursor readings.
    std::fflush(stderr);
    WindowsConsole console(reinterpret_cast<HANDLE>(_get_osfhandle(fileno(stderr))));
    return EnableCursorControl(console);
  }();
  return taken;
#else
  const char* term = std::getenv("TERM");
  // An unset TERM counts as capable; only "dumb" refuses.
  return term == nullptr || std::string(term) != "dumb";
#endif
}

bool Terminal::ResultsOnTerminal() const {
  return isatty(fileno(stdout)) != 0;
}

bool Terminal::ResultColour() const {
  // NO_COLOR counts by being set, even to an empty value.
  if (!ResultsOnTerminal() || std::getenv("NO_COLOR") != nullptr) return false;
#ifdef _WIN32
  DWORD mode = 0;
  // _isatty also accepts other character devices, such as NUL; this call leaves only a real
  // console.
  return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
#else
  const char* term = std::getenv("TERM");
  return term == nullptr || std::string(term) != "dumb";
#endif
}

int Terminal::Columns() const {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  // The visible window counts, not the wider scroll buffer. Its edges are inclusive: 0 to 119
  // makes 120 columns.
  if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info))
    return info.srWindow.Right - info.srWindow.Left + 1;
#else
  struct winsize size;
  if (::ioctl(fileno(stderr), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  const char* columns = std::getenv("COLUMNS");
  // atoi gives 0 for text that is no number, which ends at 80 like an unset variable.
  const int value = columns != nullptr ? std::atoi(columns) : 0;
  return value > 0 ? value : 80;
}

}  // namespace cli
