#include "cli/console/Keyboard.h"

#include <cstdio>
#include <vector>

#include "platform/Interrupt.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace cli {

namespace {

// How often a wait for a key looks at the interrupt.
constexpr int POLL_MS = 100;

}  // namespace

#ifdef _WIN32

namespace {

HANDLE Input() {
  return ::GetStdHandle(STD_INPUT_HANDLE);
}

// Whether the console's input holds a whole line (an Enter pressed).
bool LineWaiting(HANDLE input) {
  DWORD count = 0;
  if (!::GetNumberOfConsoleInputEvents(input, &count) || count == 0) return false;
  std::vector<INPUT_RECORD> records(count);
  DWORD got = 0;
  if (!::PeekConsoleInputA(input, records.data(), count, &got)) return false;
  bool keys = false;
  for (DWORD i = 0; i < got; ++i) {
    if (records[i].EventType != KEY_EVENT) continue;
    keys = true;
    const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
    if (key.bKeyDown && (key.uChar.AsciiChar == '\r' || key.uChar.AsciiChar == '\n')) return true;
  }
  // Only focus, mouse or size events: nobody reads those, and they keep the handle signalled.
  if (!keys) ::ReadConsoleInputA(input, records.data(), got, &got);
  return false;
}

}  // namespace

Keyboard::Keyboard() {
  DWORD mode = 0;
  terminal = ::GetConsoleMode(Input(), &mode) != 0;
  savedMode = mode;
}

Keyboard::~Keyboard() {
  if (terminal && quiet) ::SetConsoleMode(Input(), savedMode);
}

void Keyboard::Quiet() {
  if (!terminal) return;
  ::SetConsoleMode(Input(), savedMode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  quiet = true;
}

void Keyboard::Listen() {
  if (!terminal) return;
  ::FlushConsoleInputBuffer(Input());
  ::SetConsoleMode(Input(), savedMode);
  quiet = false;
}

Keyboard::Answer Keyboard::ReadLine(std::string& line) {
  line.clear();
  if (!terminal) {
    // A pipe is looked into before each byte, so that Ctrl-C is seen while it stays empty;
    // a file never waits.
    const HANDLE input = Input();
    const bool pipe = ::GetFileType(input) == FILE_TYPE_PIPE;
    for (;;) {
      if (platform::InterruptRequested()) return Answer::Interrupted;
      if (pipe) {
        DWORD available = 0;
        if (!::PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr))
          return line.empty() ? Answer::End : Answer::Line;  // the writer is gone
        if (available == 0) {
          ::Sleep(POLL_MS / 4);
          continue;
        }
      }
      char c = 0;
      DWORD got = 0;
      if (!::ReadFile(input, &c, 1, &got, nullptr) || got == 0)
        return line.empty() ? Answer::End : Answer::Line;
      if (c == '\n') return Answer::Line;
      if (c != '\r') line += c;
    }
  }
  const HANDLE input = Input();
  for (;;) {
    if (platform::InterruptRequested()) return Answer::Interrupted;
    if (::WaitForSingleObject(input, POLL_MS) != WAIT_OBJECT_0) continue;
    if (!LineWaiting(input)) {
      ::Sleep(POLL_MS / 4);
      continue;
    }
    char buffer[256];
    DWORD got = 0;
    if (!::ReadConsoleA(input, buffer, sizeof buffer - 1, &got, nullptr)) return Answer::End;
    line.assign(buffer, got);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // Ctrl-Z, then Enter: the console's end of input.
    if (!line.empty() && line[0] == '\x1a') return Answer::End;
    return Answer::Line;
  }
}

#else

struct Keyboard::Saved {
  termios mode;
};

Keyboard::Keyboard() {
  termios mode;
  terminal = ::isatty(STDIN_FILENO) != 0 && ::tcgetattr(STDIN_FILENO, &mode) == 0;
  if (terminal) saved = new Saved{mode};
}

Keyboard::~Keyboard() {
  if (terminal && quiet) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved->mode);
  delete saved;
}

void Keyboard::Quiet() {
  if (!terminal) return;
  termios mode = saved->mode;
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &mode);
  quiet = true;
}

void Keyboard::Listen() {
  if (!terminal) return;
  // TCSAFLUSH: the keys typed meanwhile are discarded as the mode goes back.
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved->mode);
  quiet = false;
}

Keyboard::Answer Keyboard::ReadLine(std::string& line) {
  line.clear();
  // Byte by byte from the descriptor, so that no stdio buffer holds keys past the line.
  for (;;) {
    if (platform::InterruptRequested()) return Answer::Interrupted;
    pollfd ready = {STDIN_FILENO, POLLIN, 0};
    const int polled = ::poll(&ready, 1, POLL_MS);
    if (polled < 0 && errno != EINTR) return Answer::End;
    if (polled <= 0) continue;
    char c = 0;
    const ssize_t got = ::read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return line.empty() ? Answer::End : Answer::Line;
    if (c == '\n') return Answer::Line;
    if (c != '\r') line += c;
  }
}

#endif

}  // namespace cli
