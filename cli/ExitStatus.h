#pragma once
// The command line's exit statuses; scripts rely on these numbers.

namespace cli {

enum class ExitStatus : int {
  Ok = 0,
  Usage = 1,     // bad arguments, or an input or output file other than the data file
  DataFile = 2,  // the data file did not load; its text is on standard output
  NotConnected = 3,
  VersionMismatch = 4,
  DongleIo = 5,
  SyncInitErase = 6,
  BlockWrite = 7,
  VerifyMismatch = 8,
};

}  // namespace cli
