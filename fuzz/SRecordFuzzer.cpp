// Any text through the firmware reader: no step outside the image, data only inside the
// two memories, and every refusal explained.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/FirmwareReader.h"
#include "image/ImageLayout.h"

using namespace image;

namespace {

// Globals, not heap blocks: a fresh 150 KB block per input costs the sanitizer an mmap.
// Globals get red zones all the same.
std::uint8_t placed[IMAGE_CAPACITY];
std::uint8_t other[IMAGE_CAPACITY];

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> text(data, data + size);
  std::memset(placed, BLANK_BYTE, sizeof placed);
  FirmwareError error;
  FirmwareStats stats;
  if (ReadSRecords(text.data(), size, placed, &error, &stats) == 0) {
    Check(!error.text.empty());
    Check(!DescribeFirmwareError(error).empty());
  }
  // Nothing lands behind the programmed part of the EEPROM.
  for (std::uint32_t i = EEPROM_IMAGE_OFFSET + EEPROM_PROGRAM_SIZE; i < IMAGE_CAPACITY; ++i)
    Check(placed[i] == BLANK_BYTE);

  std::memset(other, BLANK_BYTE, sizeof other);
  ReadFirmware(text.data(), size, TARGET_EEPROM, other, &error);
  return 0;
}
