#pragma once
// The subcommands that reach the dongle: write (one programming run) and verify (read the
// target back and compare it with a data file).
#include <string>

#include "app/ProgrammingJob.h"
#include "app/TargetVerify.h"

namespace CLI {
class App;
}

namespace cli {

// Exit statuses, for scripts.
constexpr int EXIT_OK = 0;
constexpr int EXIT_USAGE = 1;
constexpr int EXIT_DATA_FILE = 2;  // the data file, or memory to hold its image
constexpr int EXIT_NOT_CONNECTED = 3;
constexpr int EXIT_VERSION_MISMATCH = 4;
constexpr int EXIT_DONGLE_IO = 5;
constexpr int EXIT_PREPARE = 6;  // sync, init flash or erase
constexpr int EXIT_BLOCK_WRITE = 7;
constexpr int EXIT_VERIFY_MISMATCH = 8;

int ExitStatus(app::JobOutcome outcome);
int ExitStatus(app::VerifyOutcome outcome);

// Runs one programming job on the data file at path, then, when asked and the job
// succeeded, verifies. Standard output gets the job's message and, with verify, the
// verify result as a second line. usbLibrary, when not empty, replaces the USB library's
// default name.
int RunWrite(const std::string& path, bool verify, const std::string& usbLibrary);
int RunVerify(const std::string& path, const std::string& usbLibrary);

// Adds "write" and "verify" to the application; their callbacks store the exit status.
void AddWriteCommands(CLI::App& app, int& exitStatus);

}  // namespace cli
