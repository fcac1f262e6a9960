#pragma once
// Makes a data file from an image (flash image from offset 0, EEPROM image from
// EEPROM_IMAGE_OFFSET, exactly as the decoder leaves them), so that decoding the file
// gives the image back.
#include <cstdint>

namespace image {

struct EncodeStats {
  std::uint32_t records = 0;      // data records, the end record not counted
  std::uint32_t bytesNeeded = 0;  // records and end record; also set when they do not fit
};

// One record per non-blank 64-byte block of the image, cut to the block's first and last
// non-blank byte, then an end record, then 0xFF up to DATA_FILE_SIZE. Record keys come
// from seed, so one seed always gives the same file.
//
// image holds imageSize bytes (at most IMAGE_CAPACITY); out receives DATA_FILE_SIZE bytes.
// 1 on success; 0 when the records do not fit the fixed size, out then left untouched.
int EncodeDataFile(const std::uint8_t* image, std::uint32_t imageSize, std::uint32_t seed, std::uint8_t* out,
                   EncodeStats* stats = nullptr);

}  // namespace image
