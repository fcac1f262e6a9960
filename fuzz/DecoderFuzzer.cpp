// Any buffer through the decoder, twice: cut or padded to the 152,326 bytes of a data
// file, and at its own length, shorter or longer, into an image of that length. It must
// read only inside the file, give Ok or DecodeError, and change no byte of the image
// outside the regions of the records it walked over. A decoded image packed again must
// decode to itself.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/DataFile.h"
#include "image/DataFileWriter.h"
#include "image/ImageLayout.h"

using namespace image;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Globals of exactly their size, not heap blocks: a fresh 150 KB block per input costs
// the sanitizer an mmap, and globals get red zones all the same.
std::uint8_t raw[DATA_FILE_SIZE];
std::uint8_t decoded[IMAGE_CAPACITY];
std::uint8_t packed[DATA_FILE_SIZE];
std::uint8_t again[IMAGE_CAPACITY];
std::uint8_t mayChange[IMAGE_CAPACITY];

// Walks the records up to where the decoder stopped, by the format's own rules, and
// marks each one's region: the only bytes the decoder may have changed. The record it
// stopped at counts too, as its bytes land before its checksum is compared.
void MarkRegions(const std::uint8_t* file, std::uint32_t fileSize, std::uint32_t imageSize,
                 const DecodeStats& stats, std::uint8_t* marks) {
  std::memset(marks, 0, imageSize);
  std::uint32_t p = 0;
  for (;;) {
    if (p + 2 > fileSize) break;
    const std::uint8_t key = file[p];
    const std::uint8_t typeLength = file[p + 1] ^ key;
    if ((typeLength & 0x80) != 0) break;  // an end record
    const std::uint32_t length = (typeLength & RECORD_LENGTH_MASK) + 1u;
    if (fileSize - p < length + RECORD_OVERHEAD) break;
    const std::uint32_t address = static_cast<std::uint32_t>(file[p + 2] ^ key) |
                                  static_cast<std::uint32_t>(file[p + 3] ^ key) << 8 |
                                  static_cast<std::uint32_t>(file[p + 4] ^ key) << 16;
    const std::uint32_t base =
        (typeLength & RECORD_TYPE_MASK) == RECORD_FLASH ? FLASH_IMAGE_OFFSET : EEPROM_IMAGE_OFFSET;
    const std::uint32_t end = base == FLASH_IMAGE_OFFSET ? FLASH_IMAGE_SIZE : imageSize;
    if (base + address + length <= end && end <= imageSize) std::memset(marks + base + address, 1, length);
    if (p >= stats.endOffset) break;
    p += length + RECORD_OVERHEAD;
  }
  // The decoder stopped where the walk did.
  Check(p == stats.endOffset);
}

// Every byte outside the marked regions still holds what the image was filled with.
void CheckOnlyRegionsChanged(const std::uint8_t* image, std::uint32_t imageSize, std::uint8_t background) {
  for (std::uint32_t i = 0; i < imageSize; ++i) Check(image[i] == background || mayChange[i] != 0);
}

// The second pass's fill: not the blank byte, so that a stray write of 0xFF shows as well.
constexpr std::uint8_t BACKGROUND = 0xA5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input cut or padded to the fixed size.
  const std::size_t used = size < DATA_FILE_SIZE ? size : DATA_FILE_SIZE;
  std::memcpy(raw, data, used);
  std::memset(raw + used, BLANK_BYTE, DATA_FILE_SIZE - used);
  std::memset(decoded, BLANK_BYTE, sizeof decoded);
  DecodeStats stats;
  const LoadResult result = DecodeRecords(raw, DATA_FILE_SIZE, decoded, IMAGE_CAPACITY, &stats);
  Check(result == LoadResult::Ok || result == LoadResult::DecodeError);
  Check(stats.endOffset < DATA_FILE_SIZE);
  MarkRegions(raw, DATA_FILE_SIZE, IMAGE_CAPACITY, stats, mayChange);
  CheckOnlyRegionsChanged(decoded, IMAGE_CAPACITY, BLANK_BYTE);

  if (result == LoadResult::Ok &&
      EncodeDataFile(decoded, IMAGE_CAPACITY, static_cast<std::uint32_t>(size), packed) == 1) {
    std::memset(again, BLANK_BYTE, sizeof again);
    Check(DecodeRecords(packed, DATA_FILE_SIZE, again, IMAGE_CAPACITY) == LoadResult::Ok);
    Check(std::memcmp(again, decoded, sizeof again) == 0);
  }

  // The input at its own length (libFuzzer's buffer is exactly that long, so a read past
  // it is caught), into an image of that length at the very end of its buffer, so that a
  // write past it is too, filled with another byte than the first pass's.
  const std::uint32_t fileSize = static_cast<std::uint32_t>(size);
  const std::uint32_t imageSize = fileSize < IMAGE_CAPACITY ? fileSize : IMAGE_CAPACITY;
  std::uint8_t* region = decoded + IMAGE_CAPACITY - imageSize;
  std::memset(region, BACKGROUND, imageSize);
  const LoadResult own = DecodeRecords(data, fileSize, region, imageSize, &stats);
  Check(own == LoadResult::Ok || own == LoadResult::DecodeError);
  MarkRegions(data, fileSize, imageSize, stats, mayChange);
  CheckOnlyRegionsChanged(region, imageSize, BACKGROUND);
  return 0;
}
