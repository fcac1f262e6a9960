#include "image/DataFile.h"

#include <cstring>

#include "image/ImageLayout.h"
#include "platform/File.h"

namespace image {

LoadResult DecodeRecords(const std::uint8_t* raw, std::uint32_t rawSize, std::uint8_t* image,
                         std::uint32_t imageSize, DecodeStats* stats) {
  DecodeStats local;
  DecodeStats& s = stats != nullptr ? *stats : local;
  s = DecodeStats{};

  std::uint32_t p = 0;
  for (;;) {
    s.endOffset = p;
    // No end record inside the file.
    if (rawSize < 2 || p > rawSize - 2) return LoadResult::DecodeError;
    const std::uint8_t key = raw[p];
    const std::uint8_t typeLength = raw[p + 1] ^ key;
    const std::uint8_t type = typeLength & RECORD_TYPE_MASK;
    if (type == 0x80 || type == 0xC0) return LoadResult::Ok;

    const std::uint32_t length = (typeLength & RECORD_LENGTH_MASK) + 1u;
    ++s.records;
    // The record must lie wholly inside the file.
    if (rawSize - p < length + RECORD_OVERHEAD) return LoadResult::DecodeError;

    const std::uint32_t address = (static_cast<std::uint32_t>(raw[p + 4] ^ key) << 16) |
                                  (static_cast<std::uint32_t>(raw[p + 3] ^ key) << 8) |
                                  static_cast<std::uint32_t>(raw[p + 2] ^ key);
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
    if (address + length > regionEnd || base + regionEnd > imageSize) return LoadResult::DecodeError;

    std::uint8_t sum = 0;
    const std::uint8_t* data = raw + p + 5;
    std::uint8_t* out = image + base + address;
    for (std::uint32_t i = 0; i < length; ++i) {
      sum = static_cast<std::uint8_t>(sum + data[i]);
      out[i] = data[i] ^ key;
    }
    // The bytes are in the image before the checksum is compared, and stay there.
    if (static_cast<std::uint8_t>(sum ^ key) != data[length]) return LoadResult::DecodeError;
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
  if (file == platform::INVALID_FILE) return LoadResult::OpenError;
  const std::uint32_t size = platform::GetFileSize(file);
  platform::CloseFile(file);
  if (size == platform::INVALID_SIZE || size != DATA_FILE_SIZE) return LoadResult::FileSizeError;

  store.capacity = DATA_FILE_SIZE;
  if (!store.AllocateBuffers()) return LoadResult::MemoryError;
  // A failed second read leaves the raw buffer blank, which fails at its first record.
  store.ReadRawFile();
  return DecodeRecords(store.rawBuffer, store.capacity, store.imageBuffer, store.capacity, stats);
}

}  // namespace image
