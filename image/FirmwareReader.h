#pragma once
// Firmware as the build tools leave it, placed into an image (IMAGE_CAPACITY bytes,
// flash image from 0, EEPROM image from EEPROM_IMAGE_OFFSET). One reader per format,
// each behind FirmwareFormatReader:
//
// - Motorola S-records (SRecordReader) and Intel HEX (IntelHexReader), whose addresses
//   are the target's global addresses. Their bytes go where the address says, whichever
//   memory the file was named for.
// - raw binary (BinaryReader): the bytes of one memory from a base address.
//
// Which reader an input needs is told from its content in one place,
// SniffFirmwareFormat, unless the user names the format.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/TargetMap.h"

namespace image {

// Which memory an input is for; its place in the target comes from the target memory map.
enum class FirmwareMemory { Flash, Eeprom };
constexpr const TargetMemory& MemoryOf(FirmwareMemory memory) {
  return memory == FirmwareMemory::Flash ? TARGET_FLASH : TARGET_EEPROM;
}
// Auto: tell by content (and, from SniffFirmwareFormat, text that is none of the three).
enum class FirmwareFormat { Auto, SRecords, IntelHex, Binary };

// "S-records", "Intel HEX", "binary"; "unknown text" for Auto.
const char* FirmwareFormatName(FirmwareFormat format);

struct FirmwareError {
  std::uint32_t line = 0;  // 1-based; 0 when the fault is not on one line
  bool hasAddress = false;
  std::uint32_t address = 0;  // the record's (or the offending byte's) address
  std::string text;           // what is wrong, without line and address
};

// "line 7, address 0x7E0040: checksum ..." from an error.
std::string DescribeFirmwareError(const FirmwareError& error);

struct FirmwareStats {
  FirmwareFormat format = FirmwareFormat::Auto;  // what the input was read as
  std::uint32_t dataBytes = 0;                   // image bytes the input gave
  std::uint32_t dataRecords = 0;                 // data records of a text format
};

// The image that one input fills, and which line gave each byte: two records that give
// one address different bytes are refused with both their lines.
class FirmwarePlacement {
 public:
  // What a byte's line is when the input has no lines (a binary).
  static constexpr std::uint32_t NO_LINE = 0xFFFFFFFFu;

  // image: IMAGE_CAPACITY bytes, left as they are until bytes are placed.
  explicit FirmwarePlacement(std::uint8_t* image);

  // Forgets what was placed (the image keeps its bytes).
  void Clear();
  // Places the byte for a global target address, given on line (1-based, or NO_LINE).
  // 0 with error filled in when the address is in neither memory or an earlier line gave
  // it another byte; the same byte again is no fault.
  int Place(std::uint32_t address, std::uint8_t value, std::uint32_t line, FirmwareError* error);

  bool IsPlaced(std::uint32_t imageOffset) const { return lineOf[imageOffset] != 0; }
  // The line that gave the byte (NO_LINE for a binary); 0 when nothing was placed there.
  std::uint32_t LineOf(std::uint32_t imageOffset) const { return lineOf[imageOffset]; }
  std::uint32_t PlacedBytes() const { return placedBytes; }
  const std::uint8_t* Image() const { return image; }

 private:
  std::uint8_t* image;
  std::vector<std::uint32_t> lineOf;  // 0: nothing placed there
  std::uint32_t placedBytes = 0;
  std::uint32_t lowest;   // the placed range, so that Clear stays cheap
  std::uint32_t highest;  // one past it
};

class FirmwareFormatReader {
 public:
  virtual ~FirmwareFormatReader() = default;
  virtual FirmwareFormat Format() const = 0;
  // 1 when the whole input was read and placed; 0 with error filled in (the placement may
  // then hold part of the data). stats gets the records read.
  virtual int Read(const std::uint8_t* data, std::size_t size, FirmwarePlacement& placement,
                   FirmwareError* error, FirmwareStats& stats) const = 0;
};

// What the content is: SRecords or IntelHex when its first record reads as one, Binary
// when it is not text, Auto when it is text but none of the three.
FirmwareFormat SniffFirmwareFormat(const std::uint8_t* data, std::size_t size);

struct FirmwareInput {
  FirmwareMemory memory = FirmwareMemory::Flash;  // where a binary goes
  FirmwareFormat format = FirmwareFormat::Auto;
  bool hasBase = false;    // a binary's first byte at base, not at the memory's start
  std::uint32_t base = 0;  // global target address
};

// Reads one input with the reader its format needs (sniffed when Auto). Refuses text that
// is no known format, a base for anything but a binary, and an input that gives no data.
// 1 on success; 0 with error filled in.
int ReadFirmware(const std::uint8_t* data, std::size_t size, const FirmwareInput& input,
                 FirmwarePlacement& placement, FirmwareError* error, FirmwareStats* stats = nullptr);

}  // namespace image
