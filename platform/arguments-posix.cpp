// Arguments on POSIX: the bytes given, which the file calls take as they are.
#include "platform/Arguments.h"

namespace platform {

ProgramArguments ReadProgramArguments(int argc, char** argv) {
  ProgramArguments arguments;
  arguments.values.assign(argv, argv + argc);
  return arguments;
}

unsigned AnsiCodePage() {
  return 0;
}

}  // namespace platform
