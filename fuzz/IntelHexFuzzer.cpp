// Any text through the Intel HEX reader: no step outside the image, data only inside the
// two memories, every refusal explained, and what was read written out and read back the
// same.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/FirmwareReader.h"
#include "image/FirmwareWriter.h"
#include "image/ImageLayout.h"
#include "image/IntelHexReader.h"
#include "image/TargetMap.h"

using namespace image;

namespace {

// Globals, not heap blocks: a fresh 150 KB block per input costs the sanitizer an mmap.
std::uint8_t placed[IMAGE_CAPACITY];
std::uint8_t again[IMAGE_CAPACITY];

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FirmwarePlacement placement(placed);
  static FirmwarePlacement second(again);
  std::memset(placed, BLANK_BYTE, sizeof placed);
  placement.Clear();
  FirmwareError error;
  FirmwareStats stats;
  const int result = IntelHexReader().Read(data, size, placement, &error, stats);
  if (result == 0) {
    Check(!error.text.empty());
    Check(!DescribeFirmwareError(error).empty());
  }
  for (std::uint32_t i = EEPROM_IMAGE_OFFSET + EEPROM_PROGRAM_SIZE; i < IMAGE_CAPACITY; ++i)
    Check(placed[i] == BLANK_BYTE);
  if (result == 0) return 0;

  const std::string hex =
      FormatIntelHex({{TARGET_FLASH.targetBase, placed, FLASH_IMAGE_SIZE},
                      {TARGET_EEPROM.targetBase, placed + EEPROM_IMAGE_OFFSET, EEPROM_PROGRAM_SIZE}});
  std::memset(again, BLANK_BYTE, sizeof again);
  second.Clear();
  Check(IntelHexReader().Read(reinterpret_cast<const std::uint8_t*>(hex.data()), hex.size(), second, &error,
                              stats) == 1);
  Check(std::memcmp(placed, again, sizeof again) == 0);
  return 0;
}
