#pragma once
// The data file: fixed-size, a run of scrambled records ended by an end record.
//
// A record with L data bytes (1..64) is L + 6 bytes: key K (plain); type and L-1
// (XOR K); address bits 7-0, 15-8, 23-16 (XOR K); the data (XOR K); the checksum
// (plain), the sum of the stored data bytes modulo 256, XOR K.
#include <cstdint>

#include "image/ImageStore.h"

namespace image {

enum class LoadResult {
  Ok,
  SelectDataFile,  // no path chosen
  OpenError,       // the file cannot be opened
  FileSizeError,   // size unreadable or not DATA_FILE_SIZE
  MemoryError,     // the buffers could not be had
  DecodeError,     // a checksum mismatch or a record outside the limits of the format
};

struct DecodeStats {
  std::uint32_t records = 0;        // data records decoded, the failing one included
  std::uint32_t endOffset = 0;      // raw offset of the end record, or of the failing record
  bool eepromBeyondTarget = false;  // some EEPROM data at offset 0x2000 or above
  int systemError = 0;              // the system's error when the file did not open or size
};

// Decodes records from raw[0..rawSize) into image[0..imageSize) (flash image from 0,
// EEPROM image from EEPROM_IMAGE_OFFSET). Reads only inside raw and writes only inside
// the region of the record being decoded. Ok or DecodeError.
LoadResult DecodeRecords(const std::uint8_t* raw, std::uint32_t rawSize, std::uint8_t* image,
                         std::uint32_t imageSize, DecodeStats* stats = nullptr);

// The first step of every run: checks the file at selectedPath, reads it into the
// store's buffers and decodes it. The store is newly constructed; whatever the result,
// the caller releases its buffers.
LoadResult LoadDataFile(const char* selectedPath, ImageStore& store, DecodeStats* stats = nullptr);

}  // namespace image
