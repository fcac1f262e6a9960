// The exit statuses scripts rely on, as numbers, for every way a run can end; and the
// target memory map every command takes its addresses from.
#include <gtest/gtest.h>

#include "cli/production/ExitStatus.h"
#include "image/TargetMap.h"

namespace {

TEST(ExitStatus, EveryOutcomeHasItsNumber) {
  using job::Outcome;
  // Outcomes may share a status: a failed load, failed memory and a refused image all give 2. The
  // numbers are written out so that renumbering the enum fails here; a new outcome is covered only
  // once it gets a row.
  const struct {
    Outcome outcome;
    int status;
  } rows[] = {
      {Outcome::Success, 0},      {Outcome::LoadFailed, 2},        {Outcome::MemoryFailed, 2},
      {Outcome::NotConnected, 3}, {Outcome::VersionMismatch, 4},   {Outcome::DongleIoFailed, 5},
      {Outcome::ReadFailed, 5},   {Outcome::SyncFailed, 6},        {Outcome::InitFlashFailed, 6},
      {Outcome::EraseFailed, 6},  {Outcome::EepromBlockFailed, 7}, {Outcome::FlashBlockFailed, 7},
      {Outcome::Mismatch, 8},     {Outcome::ImageRefused, 2},      {Outcome::Interrupted, 130},
  };
  for (const auto& row : rows)
    EXPECT_EQ(row.status, static_cast<int>(cli::StatusOf(row.outcome))) << static_cast<int>(row.outcome);
}

TEST(TargetMap, WhereEachMemoryGoes) {
  const struct {
    const image::TargetMemory& memory;
    const char* name;
    // The sizes agree with 64-byte blocks: 128 * 64 = 0x2000 and 2048 * 64 = 0x20000. The EEPROM's
    // image offset, 0x20000, is where the flash's bytes end.
    std::uint32_t imageOffset, size, targetBase, blocks;
    std::uint8_t flashCommand;
  } rows[] = {
      {image::TARGET_EEPROM, "EEPROM", 0x20000, 0x2000, 0x100000, 128, 0x11},
      {image::TARGET_FLASH, "FLASH", 0, 0x20000, 0x7E0000, 2048, 0x06},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_STREQ(row.name, row.memory.name);
    EXPECT_EQ(row.imageOffset, row.memory.imageOffset);
    EXPECT_EQ(row.size, row.memory.size);
    EXPECT_EQ(row.targetBase, row.memory.targetBase);
    EXPECT_EQ(row.blocks, row.memory.BlockCount());
    EXPECT_EQ(row.flashCommand, row.memory.flashCommand);
    // The last block starts one block before the end; for the EEPROM that is 0x100000 + 64 * 127 =
    // 0x101FC0.
    EXPECT_EQ(row.targetBase + 64 * (row.blocks - 1), row.memory.BlockAddress(row.blocks - 1));
    // The range excludes its end: for the flash 0x7FFFFF is inside, 0x800000 and 0x7DFFFF are
    // outside.
    EXPECT_TRUE(row.memory.HoldsAddress(row.targetBase + row.size - 1));
    EXPECT_FALSE(row.memory.HoldsAddress(row.targetBase + row.size));
    EXPECT_FALSE(row.memory.HoldsAddress(row.targetBase - 1));
  }
  // A run programs the EEPROM first.
  EXPECT_EQ(&image::TARGET_EEPROM, image::TARGET_MEMORIES[0]);
  // Addresses are compared, so the list must point to these very objects, not to equal copies.
  EXPECT_EQ(&image::TARGET_FLASH, image::TARGET_MEMORIES[1]);
}

}  // namespace
