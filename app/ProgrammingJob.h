#pragma once
// One programming run, from the data file to a programmed target, and the worker that
// runs one at a time.
#include <cstdint>

#include "app/JobView.h"

namespace dongle {
class BdmDongle;
}

namespace app {

using TickSource = std::uint32_t (*)();

// How a run ended; the command line turns it into its exit status.
enum class JobOutcome {
  Success,
  LoadFailed,       // the data file: its text was shown
  MemoryFailed,     // a buffer or block map could not be had
  NotConnected,
  VersionMismatch,
  DongleIoFailed,
  SyncFailed,
  InitFlashFailed,
  EraseFailed,
  EepromBlockFailed,
  FlashBlockFailed,
};

// True when every one of the length bytes is 0xFF; true for length 0.
bool IsBlankBlock(const std::uint8_t* bytes, std::uint32_t length);

// One run: load and decode view.PathText(), connect, sync, init flash, erase, the EEPROM
// phase, the flash phase, one message, then SendEnd/Disconnect as the outcome asks.
JobOutcome RunProgrammingJob(JobView& view, dongle::BdmDongle& dongle, TickSource tick);

// The process-wide lock that admits one run at a time; entered without waiting.
class JobLock {
 public:
  void Init();
  int TryEnter();
  void Leave();
};

// The process's single objects.
JobLock& TheJobLock();
dongle::BdmDongle& TheDongle();

// A worker thread's body; parameter is the JobView (the main dialog). Takes the lock
// without waiting or ends at once; disables the buttons, runs the job on TheDongle()
// with the system tick, enables the buttons, leaves the lock. Always 0.
std::uint32_t WorkerThreadProc(void* parameter);

}  // namespace app
