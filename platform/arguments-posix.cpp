// Arguments on POSIX: the bytes given, which the file calls take as they are.
#include "platform/Arguments.h"

namespace platform {

ProgramArguments ReadProgramArguments(int argc, char** argv) {
  ProgramArguments arguments;
  arguments.values.assign(argv, argv + argc);
  arguments.given = arguments.values;
  return arguments;
}

std::string ArgumentAsGiven(const std::string& value) {
  return value;
}

unsigned AnsiCodePage() {
  return 0;
}

}  // namespace platform
