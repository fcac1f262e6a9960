// The decoder against the plain reference decoder (tests/support/ReferenceDecoder.h):
// the same result, statistics and image for any input. The first byte steers:
//   bit 0     repair every data record's checksum on the way, so that the records behind
//             the first reach the decoder too;
//   bits 1-2  the image's size: the job's, the end of the target's EEPROM, or one taken
//             from the next two bytes (any EEPROM size) or three bytes (any size at all);
//   bit 3     the records come plain and are scrambled here with their keys, so that the
//             fuzzer's view of a comparison (an address against a limit) is the input's
//             own bytes.
// The rest is the data file at its own length, cut short or not. File and image sit at
// the very end of their buffers, so that a step past either is a sanitizer's report.
#include <cstdlib>
#include <cstring>

#include "image/DataFile.h"
#include "image/ImageLayout.h"
#include "support/ReferenceDecoder.h"

using namespace image;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::uint8_t raw[DATA_FILE_SIZE];
std::uint8_t expected[IMAGE_CAPACITY];
std::uint8_t actual[IMAGE_CAPACITY];

// Scrambles bytes 1 to 4 and the data of each record with its key, as far as the records
// lie inside the file; the checksum is left for RepairChecksums.
void Scramble(std::uint8_t* file, std::uint32_t size) {
  std::uint32_t p = 0;
  while (p + 2 <= size) {
    const std::uint8_t key = file[p];
    const std::uint8_t typeLength = file[p + 1];
    file[p + 1] ^= key;
    if (typeLength & 0x80) return;
    const std::uint32_t length = (typeLength & RECORD_LENGTH_MASK) + 1u;
    if (size - p < length + RECORD_OVERHEAD) return;
    for (std::uint32_t i = 2; i < 5 + length; ++i) file[p + i] ^= key;
    p += length + RECORD_OVERHEAD;
  }
}

// Sets each data record's checksum to the one its data call for, as far as the records
// lie inside the file.
void RepairChecksums(std::uint8_t* file, std::uint32_t size) {
  std::uint32_t p = 0;
  while (p + 2 <= size) {
    const std::uint8_t key = file[p];
    const std::uint8_t typeLength = file[p + 1] ^ key;
    if (typeLength & 0x80) return;
    const std::uint32_t length = (typeLength & RECORD_LENGTH_MASK) + 1u;
    if (size - p < length + RECORD_OVERHEAD) return;
    std::uint8_t sum = 0;
    for (std::uint32_t i = 0; i < length; ++i) sum = static_cast<std::uint8_t>(sum + file[p + 5 + i]);
    file[p + 5 + length] = sum ^ key;
    p += length + RECORD_OVERHEAD;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t control = data[0];
  ++data, --size;
  std::uint32_t imageSize = IMAGE_CAPACITY;
  switch ((control >> 1) & 3) {
    case 1: imageSize = EEPROM_IMAGE_OFFSET + EEPROM_PROGRAM_SIZE; break;
    case 2:
      if (size < 2) return 0;
      imageSize = EEPROM_IMAGE_OFFSET + (data[0] | data[1] << 8) % (EEPROM_IMAGE_SIZE + 1);
      data += 2, size -= 2;
      break;
    case 3:
      if (size < 3) return 0;
      imageSize = static_cast<std::uint32_t>(data[0] | data[1] << 8 | data[2] << 16) % (IMAGE_CAPACITY + 1);
      data += 3, size -= 3;
      break;
  }
  if (size > DATA_FILE_SIZE) return 0;
  const std::uint32_t rawSize = static_cast<std::uint32_t>(size);
  std::uint8_t* file = raw + DATA_FILE_SIZE - rawSize;
  std::memcpy(file, data, rawSize);
  if (control & 8) Scramble(file, rawSize);
  if (control & 1) RepairChecksums(file, rawSize);

  // Both images start equal and not blank, so that a byte written as 0xFF shows.
  std::uint8_t* want = expected + IMAGE_CAPACITY - imageSize;
  std::uint8_t* got = actual + IMAGE_CAPACITY - imageSize;
  for (std::uint32_t i = 0; i < imageSize; ++i) want[i] = got[i] = static_cast<std::uint8_t>(i * 7 + 3);

  DecodeStats wantStats, gotStats;
  const LoadResult wantResult = testsupport::ReferenceDecode(file, rawSize, want, imageSize, wantStats);
  const LoadResult gotResult = DecodeRecords(file, rawSize, got, imageSize, &gotStats);
  Check(gotResult == wantResult);
  Check(gotStats.records == wantStats.records);
  Check(gotStats.endOffset == wantStats.endOffset);
  Check(gotStats.eepromBeyondTarget == wantStats.eepromBeyondTarget);
  Check(std::memcmp(got, want, imageSize) == 0);
  return 0;
}
