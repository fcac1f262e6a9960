#include "image/DataFile.h"

#include <cstring>
#include <type_traits>

#include "image/ImageLayout.h"
#include "platform/Error.h"
#include "platform/File.h"

namespace image {

namespace {

// Stores a record's data, each byte XOR key, and returns the sum of the stored bytes
// modulo 256. The buffers never overlap; saying so lets the compiler use vector code.
template <typename Length>
std::uint8_t UnscrambleData(const std::uint8_t* __restrict data, std::uint8_t* __restrict out, Length length,
                            std::uint8_t key) {
  std::uint8_t sum = 0;
  for (std::uint32_t i = 0; i < length; ++i) {
    sum = static_cast<std::uint8_t>(sum + data[i]);
    out[i] = data[i] ^ key;
  }
  return sum;
}

using FullLength = std::integral_constant<std::uint32_t, RECORD_MAX_DATA>;

}  // namespace

LoadResult DecodeRecords(const std::uint8_t* raw, std::uint32_t rawSize, std::uint8_t* image,
                         std::uint32_t imageSize, DecodeStats* stats) {
  // Counted in locals: stores through stats could alias the image for the compiler.
  DecodeStats s;
  auto finish = [&s, stats](LoadResult result) {
    if (stats != nullptr) *stats = s;
    return result;
  };

  std::uint32_t p = 0;
  for (;;) {
    s.endOffset = p;
    // No end record inside the file.
    if (rawSize < 2 || p > rawSize - 2) return finish(LoadResult::DecodeError);
    const std::uint8_t key = raw[p];
    const std::uint8_t typeLength = raw[p + 1] ^ key;
    const std::uint8_t type = typeLength & RECORD_TYPE_MASK;
    if (type == 0x80 || type == 0xC0) return finish(LoadResult::Ok);

    const std::uint32_t length = (typeLength & RECORD_LENGTH_MASK) + 1u;
    ++s.records;
    // The record must lie wholly inside the file.
    if (rawSize - p < length + RECORD_OVERHEAD) return finish(LoadResult::DecodeError);

    // Bytes 1 to 4 unscrambled as one word (the compiler makes it one load); the address
    // is its upper three bytes, low byte first.
    const std::uint8_t* record = raw + p;
    const std::uint32_t header =
        (static_cast<std::uint32_t>(record[1]) | static_cast<std::uint32_t>(record[2]) << 8 |
         static_cast<std::uint32_t>(record[3]) << 16 | static_cast<std::uint32_t>(record[4]) << 24) ^
        (0x01010101u * key);
    const std::uint32_t address = header >> 8;
    std::uint32_t base;
    std::uint32_t regionEnd;
    if (type == RECORD_FLASH) {
      base = FLASH_IMAGE_OFFSET;
      regionEnd = FLASH_IMAGE_SIZE;
    } else {
      base = EEPROM_IMAGE_OFFSET;
      regionEnd = imageSize > EEPROM_IMAGE_OFFSET ? imageSize - EEPROM_IMAGE_OFFSET : 0;
      if (address + length > EEPROM_PROGRAM_SIZE) s.eepromBeyondTarget = true;
    }
    // Data outside the record's own region of the image.
    if (address + length > regionEnd || base + regionEnd > imageSize) return finish(LoadResult::DecodeError);

    const std::uint8_t* data = record + 5;
    std::uint8_t* out = image + base + address;
    // The bytes are in the image before the checksum is compared, and stay there.
    // Full records make up nearly all of a large file. On their own path the next
    // record's position is a constant, so the processor can start on it before this
    // record's length byte has arrived.
    if (length == RECORD_MAX_DATA) {
      const std::uint8_t sum = UnscrambleData(data, out, FullLength{}, key);
      if (static_cast<std::uint8_t>(sum ^ key) != data[RECORD_MAX_DATA])
        return finish(LoadResult::DecodeError);
      p += RECORD_MAX_DATA + RECORD_OVERHEAD;
      continue;
    }
    const std::uint8_t sum = UnscrambleData(data, out, length, key);
    if (static_cast<std::uint8_t>(sum ^ key) != data[length]) return finish(LoadResult::DecodeError);
    p += length + RECORD_OVERHEAD;
  }
}

LoadResult LoadDataFile(const char* selectedPath, ImageStore& store, DecodeStats* stats) {
  // The path text is at most 259 characters and its NUL. A longer path (the command line
  // can pass one) is refused rather than cut short: the shortened path could name
  // another file.
  if (std::strlen(selectedPath) >= MAX_PATH_TEXT) {
    store.inputPath[0] = '\0';
    return LoadResult::OpenError;
  }
  std::strcpy(store.inputPath, selectedPath);
  if (store.inputPath[0] == '\0') return LoadResult::SelectDataFile;

  platform::FileHandle file = platform::OpenFileForRead(store.inputPath);
  if (file == platform::INVALID_FILE) {
    if (stats != nullptr) stats->systemError = platform::LastSystemError();
    return LoadResult::OpenError;
  }
  const std::uint32_t size = platform::GetFileSize(file);
  if (size == platform::INVALID_SIZE && stats != nullptr) stats->systemError = platform::LastSystemError();
  platform::CloseFile(file);
  if (size == platform::INVALID_SIZE || size != DATA_FILE_SIZE) return LoadResult::FileSizeError;

  store.capacity = DATA_FILE_SIZE;
  if (!store.AllocateBuffers()) return LoadResult::MemoryError;
  // A failed second read leaves the raw buffer blank, which fails at its first record.
  store.ReadRawFile();
  return DecodeRecords(store.rawBuffer, store.capacity, store.imageBuffer, store.capacity, stats);
}

}  // namespace image
