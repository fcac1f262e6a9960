#pragma once
// One programming run, from the data file to a programmed target, and the worker that
// runs one at a time.
#include <cstdint>

#include "job/JobView.h"
#include "job/Outcome.h"
#include "platform/Thread.h"

namespace dongle {
class BdmDongle;
}

namespace job {

using TickSource = std::uint32_t (*)();

// One run: load and decode view.PathText(), connect, sync, init flash, erase, the EEPROM
// phase, the flash phase, one message, then SendEnd/Disconnect as the outcome asks. The
// result's text is the message that was shown.
RunResult RunProgrammingJob(JobView& view, dongle::BdmDongle& dongle, TickSource tick);

// The run from the connect on, for an image already decoded (IMAGE_CAPACITY bytes, the
// image buffer's layout): what RunProgrammingJob does once the view has accepted the image.
// Several may run at once, each on its own dongle.
RunResult ProgramImage(JobView& view, dongle::BdmDongle& dongle, TickSource tick,
                       const std::uint8_t* imageBuffer);

// The process-wide lock that admits one run at a time; entered without waiting.
class JobLock {
 public:
  void Init();
  // Non-zero when taken, 0 when another thread holds it.
  int TryEnter();
  void Leave();

 private:
  platform::Lock lock;
};

// The process's single objects.
JobLock& TheJobLock();
dongle::BdmDongle& TheDongle();

// A worker thread's body; parameter is a JobView* (pass static_cast<job::JobView*>(&dialog)
// so that the pointer is the JobView part's even with other bases). Takes the lock
// without waiting or ends at once; disables the buttons, runs the job on TheDongle()
// with the system tick, enables the buttons, leaves the lock. Always 0.
std::uint32_t WorkerThreadProc(void* parameter);

}  // namespace job
