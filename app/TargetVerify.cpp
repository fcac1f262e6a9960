/*
 * Checks a target against a data file: the file is decoded into an image, the dongle is connected
 * and synchronised, and the EEPROM and flash ranges are read back and compared with the image.
 * Each step puts its result into one VerifyReport passed down by reference, and the first failure
 * ends the comparison. VerifyTarget owns the image store and releases its buffers once
 * VerifyWithStore has returned, whichever way it ended.
 */
#include "app/TargetVerify.h"

#include <cstdio>
#include <initializer_list>

#include "app/JobView.h"
#include "app/Messages.h"
#include "app/ProgrammingJob.h"
#include "dongle/BdmDongle.h"
#include "image/DataFile.h"
#include "image/ImageLayout.h"
#include "image/ImageStore.h"

namespace app {

namespace {

struct Range {
  const char* memory;
  std::uint32_t imageOffset;
  std::uint32_t size;
  std::uint32_t targetBase;
};

constexpr Range EEPROM_RANGE{messages::VERIFY_MEMORY_EEPROM, image::EEPROM_IMAGE_OFFSET,
                             image::EEPROM_PROGRAM_SIZE, TARGET_EEPROM_BASE};
constexpr Range FLASH_RANGE{messages::VERIFY_MEMORY_FLASH, image::FLASH_IMAGE_OFFSET, image::FLASH_IMAGE_SIZE,
                            TARGET_FLASH_BASE};

// The "%s" keeps a percent sign in the text from being taken as a conversion; text beyond 127
// characters is cut.
void SetText(VerifyReport& report, VerifyOutcome outcome, const char* text) {
  report.outcome = outcome;
  std::snprintf(report.text, sizeof report.text, "%s", text);
}

// Match, ReadFailed or Mismatch for one range; fills the report's position on failure.
VerifyOutcome CompareRange(dongle::BdmDongle& dongle, const std::uint8_t* imageBytes, const Range& range,
                           JobView* progress, VerifyReport& report) {
  std::uint8_t found[VERIFY_READ_SIZE];
  if (progress != nullptr) {
    // Range sizes must be multiples of VERIFY_READ_SIZE: the loop reads whole pieces, while this
    // division drops a remainder. A size of 4096 gives 64 steps.
    progress->SetRange(range.size / VERIFY_READ_SIZE);
    progress->SetPos(0);
  }
  for (std::uint32_t offset = 0; offset < range.size; offset += VERIFY_READ_SIZE) {
    const std::uint32_t address = range.targetBase + offset;
    // Set before the read, so that both failure returns below already name the memory.
    report.memory = range.memory;
    if (dongle.ReadMemory(address, found, VERIFY_READ_SIZE) == 0) {
      // A failed read is known only to its piece, so this is the piece's first address, not that
      // of a certain byte.
      report.address = address;
      std::snprintf(report.text, sizeof report.text, messages::VERIFY_READ_ERROR_FORMAT, range.memory,
                    static_cast<unsigned>(address));
      return VerifyOutcome::ReadFailed;
    }
    const std::uint8_t* expected = imageBytes + range.imageOffset + offset;
    for (std::uint32_t i = 0; i < VERIFY_READ_SIZE; ++i) {
      if (found[i] == expected[i]) continue;
      // The exact byte: a difference at index 3 of the piece at offset 0x40 is reported as
      // targetBase + 0x43.
      report.address = address + i;
      report.expected = expected[i];
      report.found = found[i];
      std::snprintf(report.text, sizeof report.text, messages::VERIFY_MISMATCH_FORMAT, range.memory,
                    static_cast<unsigned>(report.address), static_cast<unsigned>(report.expected),
                    static_cast<unsigned>(report.found));
      return VerifyOutcome::Mismatch;
    }
    // Counts finished pieces: offset 0 gives 1, and the last piece gives the full range. A failing
    // piece is not counted.
    if (progress != nullptr) progress->SetPos(offset / VERIFY_READ_SIZE + 1);
  }
  return VerifyOutcome::Match;
}

void VerifyWithStore(const char* path, dongle::BdmDongle& dongle, JobView* progress, image::ImageStore& store,
                     VerifyReport& report) {
  const image::LoadResult loaded = image::LoadDataFile(path, store);
  if (loaded != image::LoadResult::Ok) {
    SetText(
        report,
        loaded == image::LoadResult::MemoryError ? VerifyOutcome::MemoryFailed : VerifyOutcome::LoadFailed,
        messages::LoadResultText(loaded));
    return;
  }
  switch (dongle.Connect()) {
    case dongle::CONNECT_NOT_FOUND:
      SetText(report, VerifyOutcome::NotConnected, messages::DONGLE_NOT_CONNECTED);
      return;
    case dongle::CONNECT_WRONG_IDENTITY:
      SetText(report, VerifyOutcome::VersionMismatch, messages::DONGLE_VERSION_MISMATCH);
      dongle.Disconnect();
      return;
    case dongle::CONNECT_IO_FAILED:
      SetText(report, VerifyOutcome::DongleIoFailed, messages::DONGLE_IO_ERROR);
      dongle.Disconnect();
      return;
    default: break;
  }
  // A failed Sync does not return early: it still has to reach SendEnd and Disconnect below.
  if (dongle.Sync() == 0) {
    SetText(report, VerifyOutcome::SyncFailed, messages::SYNC_ERROR);
  } else {
    report.outcome = VerifyOutcome::Match;
    for (const Range* range : {&EEPROM_RANGE, &FLASH_RANGE}) {
      report.outcome = CompareRange(dongle, store.imageBuffer, *range, progress, report);
      if (report.outcome != VerifyOutcome::Match) break;
    }
    if (report.outcome == VerifyOutcome::Match) {
      // CompareRange left the name of the last range here; a match has no position to report.
      report.memory = nullptr;
      SetText(report, VerifyOutcome::Match, messages::VERIFY_OK);
    }
  }
  dongle.SendEnd();
  dongle.Disconnect();
}

}  // namespace

VerifyReport VerifyTarget(const char* path, dongle::BdmDongle& dongle, JobView* progress) {
  VerifyReport report;
  image::ImageStore store;
  VerifyWithStore(path, dongle, progress, store, report);
  // The report outlives the buffers, since its text is a copy and the byte values are stored in
  // it.
  store.ReleaseBuffers();
  return report;
}

}  // namespace app
