#include "job/TargetAccess.h"

#include "dongle/BdmDongle.h"
#include "image/TargetMap.h"
#include "job/Messages.h"
#include "job/Reasons.h"
#include "job/RunSteps.h"
#include "platform/Interrupt.h"

namespace job {

namespace {

// Success or ReadFailed for one memory.
RunResult ReadMemory(JobView& view, dongle::BdmDongle& dongle, const image::TargetMemory& memory,
                     std::uint8_t* image) {
  const std::uint32_t reads = memory.size / TARGET_READ_SIZE;
  view.SetRange(memory, reads);
  view.SetPos(0);
  for (std::uint32_t i = 0; i < reads; ++i) {
    const std::uint32_t address = memory.targetBase + i * TARGET_READ_SIZE;
    // Ctrl-C on the command line: never in the middle of a read; the session ends here.
    if (platform::InterruptRequested())
      return RunResult{
          Outcome::Interrupted, messages::INTERRUPTED_NOT_READ_OUT,
          Format("interrupted before reading %s 0x%06X", memory.name, static_cast<unsigned>(address))};
    // A read that brings fewer bytes than asked is a failure, never a short image.
    if (dongle.ReadMemoryExact(address, image + memory.ImageOffsetOf(address), TARGET_READ_SIZE) == 0)
      return RunResult{Outcome::ReadFailed,
                       Format(messages::READ_ERROR_FORMAT, memory.name, static_cast<unsigned>(address)),
                       ReadFailureReason(memory, address, dongle.Report())};
    view.SetPos(i + 1);
  }
  return RunResult{};
}

// Ctrl-C before the target was asked anything.
RunResult NotStarted(JobView& view, const char* text) {
  view.ShowMessage(text, nullptr);
  return RunResult{Outcome::Interrupted, text, "interrupted before the target was reached"};
}

}  // namespace

RunResult ReadTarget(JobView& view, dongle::BdmDongle& dongle, std::uint8_t* image) {
  RunResult result;
  if (platform::InterruptRequested()) return NotStarted(view, messages::INTERRUPTED_NOT_READ_OUT);
  if (!ConnectForRun(view, dongle, result)) return result;
  if (!SyncForRun(view, dongle, result)) return result;
  for (const image::TargetMemory* memory : image::TARGET_MEMORIES) {
    result = ReadMemory(view, dongle, *memory, image);
    if (result.outcome != Outcome::Success)
      return ReportAndClose(view, dongle, result.outcome, std::move(result.text), std::move(result.reason));
  }
  dongle.SendEnd();
  dongle.Disconnect();
  return RunResult{Outcome::Success, messages::READ_OK, {}};
}

RunResult EraseTarget(JobView& view, dongle::BdmDongle& dongle) {
  RunResult result;
  if (platform::InterruptRequested()) return NotStarted(view, messages::INTERRUPTED_NOT_TOUCHED);
  if (!ConnectForRun(view, dongle, result)) return result;
  // Once sync is sent the erase runs to its end: its three commands take moments, and a
  // target stopped between them would be no better off.
  if (platform::InterruptRequested()) {
    dongle.Disconnect();
    return NotStarted(view, messages::INTERRUPTED_NOT_TOUCHED);
  }
  if (!EraseForRun(view, dongle, result)) return result;
  return ReportAndClose(view, dongle, Outcome::Success, messages::ERASE_OK);
}

}  // namespace job
