#pragma once
// The operator's keyboard: standard input, and when that is a terminal (a console on
// Windows), what the terminal does with the keys. While a round runs the keys are not echoed,
// and what was typed meanwhile is thrown away before the next prompt: one Enter is one board.
#include <string>

namespace cli {

class Keyboard {
 public:
  Keyboard();
  // The terminal as it was found.
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // A round begins: keys are no longer echoed.
  void Quiet();
  // Before a prompt: echo as it was, and the keys typed since Quiet() discarded.
  void Listen();

  enum class Answer { Line, End, Interrupted };
  // One line of standard input (without its line end). End: the input ended first;
  // Interrupted: Ctrl-C (or SIGTERM) came while it waited, with interrupts caught.
  Answer ReadLine(std::string& line);

 private:
  bool terminal = false;
  bool quiet = false;
#ifdef _WIN32
  unsigned long savedMode = 0;
#else
  struct Saved;
  Saved* saved = nullptr;
#endif
};

}  // namespace cli
