#include "app/ProgrammingJob.h"

#include <cstdio>
#include <initializer_list>

#include "app/Messages.h"
#include "dongle/BdmDongle.h"
#include "image/DataFile.h"
#include "image/ImageLayout.h"
#include "image/ImageStore.h"
#include "platform/Memory.h"
#include "platform/Tick.h"

namespace app {

namespace {

// One row of the target memory map: where a part lies in the image and where it goes.
struct Phase {
  std::uint32_t imageOffset;
  std::uint32_t blockCount;
  std::uint32_t targetBase;
  int flashCommand;
  const char* errorFormat;
  JobOutcome failure;
};

constexpr Phase EEPROM_PHASE{
    image::EEPROM_IMAGE_OFFSET, image::EEPROM_BLOCK_COUNT,           TARGET_EEPROM_BASE,
    FLASH_CMD_DFLASH,           messages::WRITE_EEPROM_ERROR_FORMAT, JobOutcome::EepromBlockFailed};
constexpr Phase FLASH_PHASE{
    image::FLASH_IMAGE_OFFSET, image::FLASH_BLOCK_COUNT,           TARGET_FLASH_BASE,
    FLASH_CMD_PFLASH,          messages::WRITE_FLASH_ERROR_FORMAT, JobOutcome::FlashBlockFailed};

// The device is connected: the message first, the end command and the disconnection once
// the user has closed it.
JobOutcome FailConnected(JobView& view, dongle::BdmDongle& dongle, const char* text, JobOutcome outcome) {
  view.ShowMessage(text, nullptr);
  dongle.SendEnd();
  dongle.Disconnect();
  return outcome;
}

// Writes the phase's non-blank blocks. Success, or the outcome after its message and the
// closing commands were sent. The block map is released on every path.
JobOutcome RunPhase(JobView& view, dongle::BdmDongle& dongle, const std::uint8_t* imageBytes,
                    const Phase& phase) {
  platform::MemoryHandle mapMemory = platform::AllocateMemory(phase.blockCount);
  auto* blockMap = static_cast<std::uint8_t*>(platform::LockMemory(mapMemory));
  if (blockMap == nullptr) {
    if (mapMemory != nullptr) platform::FreeMemory(mapMemory);
    return FailConnected(view, dongle, messages::MEMORY_ERROR, JobOutcome::MemoryFailed);
  }

  // The whole map first, so that the bar's range is exact before the first write.
  std::uint32_t toWrite = 0;
  for (std::uint32_t i = 0; i < phase.blockCount; ++i) {
    const std::uint8_t* block = imageBytes + phase.imageOffset + i * image::BLOCK_SIZE;
    blockMap[i] = IsBlankBlock(block, image::BLOCK_SIZE) ? 0 : 1;
    toWrite += blockMap[i];
  }
  view.SetRange(toWrite);
  view.SetPos(0);

  std::uint32_t done = 0;
  for (std::uint32_t i = 0; i < phase.blockCount; ++i) {
    if (blockMap[i] == 0) continue;
    const std::uint8_t* block = imageBytes + phase.imageOffset + i * image::BLOCK_SIZE;
    if (dongle.WriteBlock(phase.targetBase + i * image::BLOCK_SIZE, block, image::BLOCK_SIZE,
                          phase.flashCommand) == 0) {
      // The index within the phase, blank blocks counted, not the target address.
      char text[64];
      std::snprintf(text, sizeof text, phase.errorFormat, static_cast<unsigned>(i));
      platform::FreeMemory(mapMemory);
      return FailConnected(view, dongle, text, phase.failure);
    }
    ++done;
    view.SetPos(done);
  }
  platform::FreeMemory(mapMemory);
  return JobOutcome::Success;
}

JobOutcome RunWithStore(JobView& view, dongle::BdmDongle& dongle, TickSource tick, image::ImageStore& store) {
  const image::LoadResult loaded = image::LoadDataFile(view.PathText(), store);
  if (loaded != image::LoadResult::Ok) {
    view.ShowMessage(messages::LoadResultText(loaded), nullptr);
    return loaded == image::LoadResult::MemoryError ? JobOutcome::MemoryFailed : JobOutcome::LoadFailed;
  }

  const std::uint32_t startTick = tick();
  switch (dongle.Connect()) {
    case dongle::CONNECT_NOT_FOUND:
      view.ShowMessage(messages::DONGLE_NOT_CONNECTED, nullptr);
      return JobOutcome::NotConnected;
    case dongle::CONNECT_WRONG_IDENTITY:
      view.ShowMessage(messages::DONGLE_VERSION_MISMATCH, nullptr);
      dongle.Disconnect();
      return JobOutcome::VersionMismatch;
    case dongle::CONNECT_IO_FAILED:
      view.ShowMessage(messages::DONGLE_IO_ERROR, nullptr);
      dongle.Disconnect();
      return JobOutcome::DongleIoFailed;
    default: break;
  }

  if (dongle.Sync() == 0) return FailConnected(view, dongle, messages::SYNC_ERROR, JobOutcome::SyncFailed);
  if (dongle.InitFlash() == 0)
    return FailConnected(view, dongle, messages::INIT_FLASH_ERROR, JobOutcome::InitFlashFailed);
  if (dongle.Erase() == 0) return FailConnected(view, dongle, messages::ERASE_ERROR, JobOutcome::EraseFailed);

  // EEPROM before flash, although the flash image comes first in the image.
  for (const Phase* phase : {&EEPROM_PHASE, &FLASH_PHASE}) {
    const JobOutcome outcome = RunPhase(view, dongle, store.imageBuffer, *phase);
    if (outcome != JobOutcome::Success) return outcome;
  }

  // Unsigned 32-bit difference: a wrap of the counter between the readings does no harm.
  const std::uint32_t elapsedMs = tick() - startTick;
  char text[32];
  std::snprintf(text, sizeof text, messages::TIME_FORMAT, static_cast<int>(elapsedMs / 1000u));
  view.ShowMessage(text, messages::FINISH_CAPTION);
  dongle.SendEnd();
  dongle.Disconnect();
  return JobOutcome::Success;
}

JobLock theJobLock;
// Zero-initialised static storage, never destroyed: the first Connect sends 64 zero bytes.
dongle::BdmDongle theDongle;

}  // namespace

bool IsBlankBlock(const std::uint8_t* bytes, std::uint32_t length) {
  for (std::uint32_t i = 0; i < length; ++i) {
    if (bytes[i] != image::BLANK_BYTE) return false;
  }
  return true;
}

JobOutcome RunProgrammingJob(JobView& view, dongle::BdmDongle& dongle, TickSource tick) {
  // A fresh store per run: nothing of an earlier run carries over.
  image::ImageStore store;
  const JobOutcome outcome = RunWithStore(view, dongle, tick, store);
  store.ReleaseBuffers();
  return outcome;
}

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

}  // namespace app
