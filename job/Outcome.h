#pragma once
// How a run against the dongle ended (a programming run, a verify, and whatever else reads
// or writes the target), the line the user sees, and beside it why. The command line maps
// the outcome to its exit status in one place (cli/production/ExitStatus.h); the dialog shows the text.
#include <string>

namespace job {

enum class Outcome {
  Success,       // everything written; or, for a verify, the target matches
  LoadFailed,    // the data file did not load
  MemoryFailed,  // a buffer or block map could not be had
  NotConnected,
  VersionMismatch,
  DongleIoFailed,  // the identity exchange failed
  SyncFailed,
  InitFlashFailed,
  EraseFailed,
  EepromBlockFailed,
  FlashBlockFailed,
  ReadFailed,  // a read-back failed to transfer, was refused, or brought fewer bytes
  Mismatch,    // a byte read back differs from the image
  // The command line only:
  Interrupted,   // Ctrl-C or SIGTERM: stopped between two blocks, the session ended, the link closed
  ImageRefused,  // the decoded image was refused before connecting (no data, another digest)
};

struct RunResult {
  Outcome outcome = Outcome::Success;
  // The run's one line: the text of the dialog's message box, the command line's stdout.
  std::string text;
  // One line with the cause and what to do about it, for the command line's stderr; empty
  // when there is nothing to add to the text.
  std::string reason;
};

}  // namespace job
