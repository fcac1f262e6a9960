/*
 * Reads the target back block by block and compares it with an image in memory, ending at the
 * first failed read or differing byte. VerifyTarget loads the data file and hands its image to
 * VerifyImage, which connects, syncs and runs CompareMemory over the target memories in turn;
 * MatchTarget is the same run over all blocks with another success text. The RunResult carries the
 * outcome upwards, and anything but Success ends the run at once.
 */
#include "job/TargetVerify.h"

#include "dongle/BdmDongle.h"
#include "image/Blocks.h"
#include "image/ImageStore.h"
#include "image/TargetMap.h"
#include "job/Messages.h"
#include "job/Reasons.h"
#include "job/RunSteps.h"
#include "platform/Interrupt.h"

namespace job {

namespace {

bool Checked(const std::uint8_t* block, VerifyScope scope) {
  return scope == VerifyScope::All || !image::IsBlank(block, image::BLOCK_SIZE);
}

// Success, ReadFailed or Mismatch for one memory, with its text.
RunResult CompareMemory(JobView& view, dongle::BdmDongle& dongle, const std::uint8_t* imageBytes,
                        const image::TargetMemory& memory, VerifyScope scope) {
  const std::uint32_t blockCount = memory.BlockCount();
  // Counted beforehand so that the range matches the steps taken below: with 3 of 10 blocks
  // non-blank and scope Written, the range is 3 and the position runs from 0 to 3.
  std::uint32_t toCheck = 0;
  for (std::uint32_t i = 0; i < blockCount; ++i)
    toCheck += Checked(imageBytes + memory.BlockOffset(i), scope);
  view.SetRange(memory, toCheck);
  view.SetPos(0);

  std::uint32_t done = 0;
  std::uint8_t found[VERIFY_READ_SIZE];
  for (std::uint32_t i = 0; i < blockCount; ++i) {
    const std::uint8_t* expected = imageBytes + memory.BlockOffset(i);
    if (!Checked(expected, scope)) continue;
    const std::uint32_t address = memory.BlockAddress(i);
    // Asked after the skip, so the address in the reason is that of the block that would have been
    // read next.
    if (platform::InterruptRequested())
      return RunResult{
          Outcome::Interrupted, messages::INTERRUPTED_NOT_READ_BACK,
          Format("interrupted before reading %s 0x%06X", memory.name, static_cast<unsigned>(address))};
    if (dongle.ReadMemoryExact(address, found, VERIFY_READ_SIZE) == 0)
      return RunResult{
          Outcome::ReadFailed,
          Format(messages::VERIFY_READ_ERROR_FORMAT, memory.name, static_cast<unsigned>(address)),
          ReadFailureReason(memory, address, dongle.Report())};
    for (std::uint32_t j = 0; j < VERIFY_READ_SIZE; ++j) {
      if (found[j] == expected[j]) continue;
      // j is the offset within the block, so the text gets the address of the byte itself: a
      // difference at j = 5 in a block at 0x1000 is passed on as 0x1005.
      return RunResult{
          Outcome::Mismatch,
          Format(messages::VERIFY_MISMATCH_FORMAT, memory.name, static_cast<unsigned>(address + j),
                 static_cast<unsigned>(expected[j]), static_cast<unsigned>(found[j])),
          MismatchReason()};
    }
    view.SetPos(++done);
  }
  return RunResult{};
}

}  // namespace

RunResult VerifyTarget(JobView& view, dongle::BdmDongle& dongle, VerifyScope scope) {
  image::ImageStore store;
  RunResult result;
  // Loaded before the connect, so a file that fails to load ends the run with the target
  // untouched.
  if (!LoadForRun(view, store, result)) return result;
  return VerifyImage(view, dongle, store.imageBuffer, scope);
}

RunResult VerifyImage(JobView& view, dongle::BdmDongle& dongle, const std::uint8_t* imageBuffer,
                      VerifyScope scope) {
  RunResult result;
  // Nothing is open yet, so the result is returned directly instead of through ReportAndClose.
  if (platform::InterruptRequested()) {
    view.ShowMessage(messages::INTERRUPTED_NOT_READ_BACK, nullptr);
    return RunResult{Outcome::Interrupted, messages::INTERRUPTED_NOT_READ_BACK,
                     "interrupted before connecting"};
  }
  if (!ConnectForRun(view, dongle, result)) return result;
  if (!SyncForRun(view, dongle, result)) return result;
  for (const image::TargetMemory* memory : image::TARGET_MEMORIES) {
    result = CompareMemory(view, dongle, imageBuffer, *memory, scope);
    if (result.outcome != Outcome::Success)
      return ReportAndClose(view, dongle, result.outcome, std::move(result.text), std::move(result.reason));
  }
  return ReportAndClose(view, dongle, Outcome::Success, messages::VERIFY_OK);
}

RunResult MatchTarget(JobView& view, dongle::BdmDongle& dongle, const std::uint8_t* imageBuffer) {
  RunResult result = VerifyImage(view, dongle, imageBuffer, VerifyScope::All);
  if (result.outcome == Outcome::Success) result.text = messages::ALREADY_PROGRAMMED;
  return result;
}

}  // namespace job
