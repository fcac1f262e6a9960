/*
 * Places a raw binary in one memory byte by byte, counting up from the base address, once the
 * whole range is known to fit. After the last byte is placed, the file is scanned for blocks of
 * zeros between real data; these go into the stats and do not make the read fail.
 */
#include "image/BinaryReader.h"

#include "image/ImageLayout.h"
#include "image/TextRecords.h"

namespace image {

std::uint32_t BinaryReader::Start(FirmwareMemory memory) {
  return MemoryOf(memory).targetBase;
}

std::uint32_t BinaryReader::Size(FirmwareMemory memory) {
  return MemoryOf(memory).size;
}

namespace {

bool IsData(std::uint8_t byte) {
  return byte != 0x00 && byte != BLANK_BYTE;
}

// Whole 64-byte blocks (by target address) of nothing but 0x00 between the first and the
// last byte that is neither 0x00 nor blank.
void FindZeroGaps(const std::uint8_t* data, std::size_t size, std::uint32_t base, FirmwareStats& stats) {
  std::size_t first = 0;
  while (first < size && !IsData(data[first])) ++first;
  std::size_t last = size;
  while (last > first && !IsData(data[last - 1])) --last;
  if (first >= last) return;
  // Rounded up to a block start, so a block that begins before the first data byte is left out:
  // 0x100005 gives 0x100040, while 0x100040 stays.
  const std::uint32_t from =
      (base + static_cast<std::uint32_t>(first) + BLOCK_SIZE - 1) / BLOCK_SIZE * BLOCK_SIZE;
  for (std::uint32_t block = from; block + BLOCK_SIZE <= base + last; block += BLOCK_SIZE) {
    const std::uint8_t* bytes = data + (block - base);
    std::uint32_t i = 0;
    while (i < BLOCK_SIZE && bytes[i] == 0x00) ++i;
    if (i < BLOCK_SIZE) continue;
    // The count is tested before it goes up, so only the first gap sets the address.
    if (stats.zeroGapBlocks++ == 0) stats.firstZeroGap = block;
  }
}

}  // namespace

int BinaryReader::Read(const std::uint8_t* data, std::size_t size, FirmwarePlacement& placement,
                       FirmwareError* error, FirmwareStats& stats) const {
  const std::uint32_t start = Start(memory);
  const std::uint32_t end = start + Size(memory);
  // base is tested first, so end - base cannot wrap, and size is compared with the room left
  // because base + size could overflow.
  if (base < start || base >= end || size > end - base) {
    const bool flash = memory == FirmwareMemory::Flash;
    return text::Fail(error, 0, false, 0,
                      std::to_string(size) + " bytes from " + text::Hex(base, 6) + " do not fit the " +
                          (flash ? "flash" : "EEPROM") + " (" + text::Hex(start, 6) + ".." +
                          text::Hex(end - 1, 6) + ", " + std::to_string(end - start) + " bytes)");
  }
  for (std::size_t i = 0; i < size; ++i)
    if (!placement.Place(base + static_cast<std::uint32_t>(i), data[i], FirmwarePlacement::NO_LINE, error))
      return 0;
  FindZeroGaps(data, size, base, stats);
  return 1;
}

}  // namespace image
