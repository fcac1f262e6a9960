/*
 * Turns an image into a fixed-size data file: keyed records, an end record, then blank fill.
 * ForEachSpan cuts the image into spans and hands them to a callback, and EncodeDataFile runs it
 * twice, first to add up the size and then to write. Both passes must see the same spans, because
 * WriteRecord checks no bounds and relies on the size measured before it.
 */
#include "image/DataFileWriter.h"

#include <cstring>
#include <random>

#include "image/Blocks.h"
#include "image/ImageLayout.h"

namespace image {

namespace {

// One stretch of the image that becomes one record.
struct Span {
  std::uint8_t type;
  std::uint32_t address;  // offset inside the record's region
  const std::uint8_t* data;
  std::uint32_t length;  // 1..RECORD_MAX_DATA
};

constexpr std::uint32_t END_RECORD_SIZE = RECORD_OVERHEAD;  // a record without data

// Calls emit(span) for the non-blank part of every non-blank block of one region.
template <typename Emit>
void ForEachSpan(const std::uint8_t* region, std::uint32_t regionSize, std::uint8_t type, Emit emit) {
  for (std::uint32_t start = 0; start < regionSize; start += BLOCK_SIZE) {
    const std::uint32_t size = regionSize - start < BLOCK_SIZE ? regionSize - start : BLOCK_SIZE;
    const std::uint8_t* block = region + start;
    // The two scans below have no bound of their own: they stop because a block that gets past
    // this line holds at least one non-blank byte.
    if (IsBlank(block, size)) continue;
    std::uint32_t first = 0;
    while (block[first] == BLANK_BYTE) ++first;
    std::uint32_t last = size - 1;
    while (block[last] == BLANK_BYTE) --last;
    // Blank bytes between the first and last data byte stay in the span. In the block at 64 with
    // data at bytes 3 and 10, the span has address 67 and length 8.
    emit(Span{type, start + first, block + first, last - first + 1});
  }
}

// Addresses start again at 0 in the EEPROM region, so the type is what tells the two regions
// apart.
template <typename Emit>
void ForEachSpan(const std::uint8_t* image, std::uint32_t imageSize, Emit emit) {
  const std::uint32_t flashSize = imageSize < FLASH_IMAGE_SIZE ? imageSize : FLASH_IMAGE_SIZE;
  ForEachSpan(image + FLASH_IMAGE_OFFSET, flashSize, RECORD_FLASH, emit);
  if (imageSize > EEPROM_IMAGE_OFFSET)
    ForEachSpan(image + EEPROM_IMAGE_OFFSET, imageSize - EEPROM_IMAGE_OFFSET, RECORD_EEPROM, emit);
}

std::uint32_t WriteRecord(std::uint8_t* out, std::uint8_t key, std::uint8_t typeLength, std::uint32_t address,
                          const std::uint8_t* data, std::uint32_t length) {
  out[0] = key;
  out[1] = typeLength ^ key;
  out[2] = static_cast<std::uint8_t>(address) ^ key;
  out[3] = static_cast<std::uint8_t>(address >> 8) ^ key;
  out[4] = static_cast<std::uint8_t>(address >> 16) ^ key;
  std::uint8_t sum = 0;
  for (std::uint32_t i = 0; i < length; ++i) {
    const std::uint8_t stored = data[i] ^ key;
    out[5 + i] = stored;
    sum = static_cast<std::uint8_t>(sum + stored);
  }
  // The sum runs over the bytes as stored, after the key is applied, modulo 256. Without data it
  // is 0, so this byte equals the key.
  out[5 + length] = sum ^ key;
  return length + RECORD_OVERHEAD;
}

}  // namespace

int EncodeDataFile(const std::uint8_t* image, std::uint32_t imageSize, std::uint32_t seed, std::uint8_t* out,
                   EncodeStats* stats) {
  EncodeStats local;
  EncodeStats& s = stats != nullptr ? *stats : local;
  s = EncodeStats{};
  if (imageSize > IMAGE_CAPACITY) imageSize = IMAGE_CAPACITY;

  // Measure first, so that a refused image leaves out untouched.
  std::uint32_t needed = END_RECORD_SIZE;
  ForEachSpan(image, imageSize, [&](const Span& span) {
    needed += span.length + RECORD_OVERHEAD;
    ++s.records;
  });
  s.bytesNeeded = needed;
  if (needed > DATA_FILE_SIZE) return 0;

  // mt19937's sequence is fixed by the language standard: the same on every compiler.
  std::mt19937 keys(seed);
  auto nextKey = [&keys] { return static_cast<std::uint8_t>(keys() >> 24); };
  std::uint32_t p = 0;
  ForEachSpan(image, imageSize, [&](const Span& span) {
    // The length goes in less one, so that 1..64 fits the six low bits (64 becomes 63) beside the
    // type.
    const auto typeLength = static_cast<std::uint8_t>(span.type | (span.length - 1));
    p += WriteRecord(out + p, nextKey(), typeLength, span.address, span.data, span.length);
  });
  p += WriteRecord(out + p, nextKey(), RECORD_END, 0, nullptr, 0);
  std::memset(out + p, BLANK_BYTE, DATA_FILE_SIZE - p);
  return 1;
}

}  // namespace image
