// Any text through the S-record reader: no step outside the image, data only inside the
// two memories, and every refusal explained.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/FirmwareReader.h"
#include "image/ImageLayout.h"
#include "image/SRecordReader.h"

using namespace image;

namespace {

// Globals, not heap blocks: a fresh 150 KB block per input costs the sanitizer an mmap.
// Globals get red zones all the same.
std::uint8_t placed[IMAGE_CAPACITY];

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FirmwarePlacement placement(placed);
  std::vector<std::uint8_t> text(data, data + size);
  std::memset(placed, BLANK_BYTE, sizeof placed);
  placement.Clear();
  FirmwareError error;
  FirmwareStats stats;
  if (SRecordReader().Read(text.data(), size, placement, &error, stats) == 0) {
    Check(!error.text.empty());
    Check(!DescribeFirmwareError(error).empty());
  }
  // Nothing lands behind the programmed part of the EEPROM.
  for (std::uint32_t i = EEPROM_IMAGE_OFFSET + EEPROM_PROGRAM_SIZE; i < IMAGE_CAPACITY; ++i)
    Check(placed[i] == BLANK_BYTE);
  return 0;
}
