// Any 152,326-byte buffer through the decoder: it must read only inside the file, write
// only inside the image, and give Ok or DecodeError. A decoded image packed again must
// decode to itself.
#include <cstdlib>
#include <cstring>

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

  if (result == LoadResult::Ok &&
      EncodeDataFile(decoded, IMAGE_CAPACITY, static_cast<std::uint32_t>(size), packed) == 1) {
    std::memset(again, BLANK_BYTE, sizeof again);
    Check(DecodeRecords(packed, DATA_FILE_SIZE, again, IMAGE_CAPACITY) == LoadResult::Ok);
    Check(std::memcmp(again, decoded, sizeof again) == 0);
  }

  // The input at its own length, short ones included, into an image of that length too.
  // Both sit at the very end of their buffer, so that a step past them is a step past
  // the buffer.
  if (size <= DATA_FILE_SIZE) {
    std::uint8_t* input = raw + DATA_FILE_SIZE - size;
    std::memcpy(input, data, size);
    std::uint8_t* region = decoded + IMAGE_CAPACITY - size;
    const LoadResult shortResult =
        DecodeRecords(input, static_cast<std::uint32_t>(size), region, static_cast<std::uint32_t>(size));
    Check(shortResult == LoadResult::Ok || shortResult == LoadResult::DecodeError);
  }
  return 0;
}
