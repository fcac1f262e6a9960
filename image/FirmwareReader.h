#pragma once
// Firmware as the build tools leave it, placed into an image (IMAGE_CAPACITY bytes,
// flash image from 0, EEPROM image from EEPROM_IMAGE_OFFSET):
//
// - raw binary: the bytes of one memory from its offset 0;
// - Motorola S-records (S1/S2/S3 data; S0, S5/S6, S7/S8/S9 checked and skipped), whose
//   addresses are the target's global addresses. They go where their address says,
//   whichever memory the file was named for.
#include <cstddef>
#include <cstdint>
#include <string>

#include "image/TargetMap.h"

namespace image {

struct FirmwareError {
  std::uint32_t line = 0;  // 1-based; 0 when the fault is not on one line
  bool hasAddress = false;
  std::uint32_t address = 0;  // the record's (or the offending byte's) address
  std::string text;           // what is wrong, without line and address
};

// "line 7, address 0x7E0040: checksum ..." from an error.
std::string DescribeFirmwareError(const FirmwareError& error);

struct FirmwareStats {
  bool sRecords = false;          // the content was read as S-records
  std::uint32_t dataBytes = 0;    // bytes placed into the image
  std::uint32_t dataRecords = 0;  // S1/S2/S3 records
};

// S-records when the first thing in the text is "S" and a digit and it holds printable
// text only (a UTF-8 byte order mark and blank lines before it allowed).
bool LooksLikeSRecords(const std::uint8_t* data, std::size_t size);
// Printable text (and tabs and line ends) only: a binary input that is text is most
// likely firmware in a format we do not read.
bool IsText(const std::uint8_t* data, std::size_t size);

// Each returns 1 when every byte was placed, 0 with error filled in otherwise (the image
// may then hold part of the data).
int ReadSRecords(const std::uint8_t* text, std::size_t size, std::uint8_t* image, FirmwareError* error,
                 FirmwareStats* stats = nullptr);
int ReadBinary(const std::uint8_t* data, std::size_t size, const TargetMemory& memory, std::uint8_t* image,
               FirmwareError* error, FirmwareStats* stats = nullptr);
// Either of the two, told apart by content.
int ReadFirmware(const std::uint8_t* data, std::size_t size, const TargetMemory& memory, std::uint8_t* image,
                 FirmwareError* error, FirmwareStats* stats = nullptr);

}  // namespace image
