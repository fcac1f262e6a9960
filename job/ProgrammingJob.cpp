#include "job/ProgrammingJob.h"

#include <string>

#include "dongle/BdmDongle.h"
#include "image/Blocks.h"
#include "image/DataFile.h"
#include "image/ImageLayout.h"
#include "image/ImageStore.h"
#include "image/TargetMap.h"
#include "job/Messages.h"
#include "job/Reasons.h"
#include "job/RunSteps.h"
#include "platform/Interrupt.h"
#include "platform/Memory.h"
#include "platform/Tick.h"

namespace job {

namespace {

// Writes the memory's non-blank blocks. Success, or the result after its message and the
// closing commands were sent. The block map is released on every path.
RunResult RunPhase(JobView& view, dongle::BdmDongle& dongle, const std::uint8_t* imageBytes,
                   const image::TargetMemory& memory, const char* errorFormat, Outcome failure) {
  const std::uint32_t blockCount = memory.BlockCount();
  platform::MemoryHandle mapMemory = platform::AllocateMemory(blockCount);
  auto* blockMap = static_cast<std::uint8_t*>(platform::LockMemory(mapMemory));
  if (blockMap == nullptr) {
    if (mapMemory != nullptr) platform::FreeMemory(mapMemory);
    return ReportAndClose(view, dongle, Outcome::MemoryFailed, messages::MEMORY_ERROR,
                          "not enough memory for the block map");
  }

  // The whole map first, so that the bar's range is exact before the first write.
  std::uint32_t toWrite = 0;
  for (std::uint32_t i = 0; i < blockCount; ++i) {
    blockMap[i] = image::IsBlank(imageBytes + memory.BlockOffset(i), image::BLOCK_SIZE) ? 0 : 1;
    toWrite += blockMap[i];
  }
  view.SetRange(memory, toWrite);
  view.SetPos(0);

  std::uint32_t done = 0;
  for (std::uint32_t i = 0; i < blockCount; ++i) {
    if (blockMap[i] == 0) continue;
    // Ctrl-C on the command line: the block before has gone whole; end the session here.
    if (platform::InterruptRequested()) {
      platform::FreeMemory(mapMemory);
      return ReportAndClose(
          view, dongle, Outcome::Interrupted, messages::INTERRUPTED_PARTLY_WRITTEN,
          Format("interrupted before %s block %u (0x%06X); the target is erased and holds "
                 "only the blocks before it: run write again",
                 memory.name, static_cast<unsigned>(i), static_cast<unsigned>(memory.BlockAddress(i))));
    }
    if (dongle.WriteBlock(memory.BlockAddress(i), imageBytes + memory.BlockOffset(i), image::BLOCK_SIZE,
                          memory.flashCommand) == 0) {
      // The index within the phase, blank blocks counted, not the target address.
      std::string text = Format(errorFormat, static_cast<unsigned>(i));
      platform::FreeMemory(mapMemory);
      return ReportAndClose(view, dongle, failure, std::move(text),
                            BlockFailureReason(memory, i, dongle.Report()));
    }
    ++done;
    view.SetPos(done);
  }
  platform::FreeMemory(mapMemory);
  return RunResult{};
}

}  // namespace

RunResult RunProgrammingJob(JobView& view, dongle::BdmDongle& dongle, TickSource tick) {
  // A fresh store per run: nothing of an earlier run carries over; its buffers go with it.
  image::ImageStore store;
  RunResult result;
  if (!LoadForRun(view, store, result)) return result;
  if (!view.AcceptImage(store.imageBuffer)) {
    result.outcome = Outcome::ImageRefused;
    return result;
  }
  return ProgramImage(view, dongle, tick, store.imageBuffer);
}

RunResult ProgramImage(JobView& view, dongle::BdmDongle& dongle, TickSource tick,
                       const std::uint8_t* imageBuffer) {
  RunResult result;
  if (platform::InterruptRequested()) {
    view.ShowMessage(messages::INTERRUPTED_NOT_TOUCHED, nullptr);
    return RunResult{Outcome::Interrupted, messages::INTERRUPTED_NOT_TOUCHED,
                     "interrupted before connecting"};
  }

  const std::uint32_t startTick = tick();
  if (!ConnectForRun(view, dongle, result)) return result;
  // Ctrl-C while the dongle was being identified: the target has been sent nothing, and the
  // erase that comes next is not started.
  if (platform::InterruptRequested()) {
    view.ShowMessage(messages::INTERRUPTED_NOT_TOUCHED, nullptr);
    dongle.Disconnect();
    return RunResult{Outcome::Interrupted, messages::INTERRUPTED_NOT_TOUCHED,
                     "interrupted before the target was reached"};
  }

  if (!EraseForRun(view, dongle, result)) return result;

  // EEPROM before flash, although the flash image comes first in the image.
  result = RunPhase(view, dongle, imageBuffer, image::TARGET_EEPROM, messages::WRITE_EEPROM_ERROR_FORMAT,
                    Outcome::EepromBlockFailed);
  if (result.outcome != Outcome::Success) return result;
  result = RunPhase(view, dongle, imageBuffer, image::TARGET_FLASH, messages::WRITE_FLASH_ERROR_FORMAT,
                    Outcome::FlashBlockFailed);
  if (result.outcome != Outcome::Success) return result;

  // Unsigned 32-bit difference: a wrap of the counter between the readings does no harm.
  const std::uint32_t elapsedMs = tick() - startTick;
  const std::string text = Format(messages::TIME_FORMAT, static_cast<int>(elapsedMs / 1000u));
  view.ShowMessage(text.c_str(), messages::FINISH_CAPTION);
  dongle.SendEnd();
  dongle.Disconnect();
  result.text = text;
  return result;
}

namespace {

JobLock theJobLock;
// Zero-initialised static storage, never destroyed: the first Connect sends 64 zero bytes.
dongle::BdmDongle theDongle;

}  // namespace

void JobLock::Init() {
  lock.Init();
}
int JobLock::TryEnter() {
  return lock.TryEnter();
}
void JobLock::Leave() {
  lock.Leave();
}

JobLock& TheJobLock() {
  return theJobLock;
}
dongle::BdmDongle& TheDongle() {
  return theDongle;
}

std::uint32_t WorkerThreadProc(void* parameter) {
  JobView& view = *static_cast<JobView*>(parameter);
  // Another run holds the lock: end without a word and without touching anything.
  if (TheJobLock().TryEnter() == 0) return 0;
  view.DisableButtons();
  RunProgrammingJob(view, TheDongle(), platform::GetTickCount);
  view.EnableButtons();
  TheJobLock().Leave();
  return 0;
}

}  // namespace job
