#pragma once
// The system's own error of the calling thread (errno / GetLastError) and its text, for
// the reasons the command line gives beside a failure.
#include <string>

namespace platform {

// Read it right after the failing call: anything in between may replace it.
int LastSystemError();
// The system's text for the error (strerror / FormatMessage), without a line end.
std::string SystemErrorText(int error);

}  // namespace platform
