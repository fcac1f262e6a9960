#pragma once
// Firmware as the build tools leave it, placed into an image (IMAGE_CAPACITY bytes,
// flash image from 0, EEPROM image from EEPROM_IMAGE_OFFSET). One reader per format,
// each behind FirmwareFormatReader:
//
// - Motorola S-records (SRecordReader) and Intel HEX (IntelHexReader), whose addresses
//   are the target's global addresses. Their bytes go where the address says, whichever
//   memory the file was named for.
// - ELF (ElfReader), the linker's own output: the file bytes of every loadable segment at
//   its physical address.
// - raw binary (BinaryReader): the bytes of one memory from a base address.
//
// The addresses of records and segments are global, or with FirmwareAddresses::Banked the
// CPU's banked form, which Place turns into global ones (BankedToGlobal).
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
enum class FirmwareFormat { Auto, SRecords, IntelHex, Binary, Elf };

// How the addresses of records and segments are given.
enum class FirmwareAddresses {
  Global,  // the target's global addresses
  Banked,  // a page number in bits 16-23 with the 0x8000-0xBFFF window, or a 16-bit CPU address
};

// The global address of a banked one: 0xPPAAAA with AAAA in 0x8000-0xBFFF is page PP; the
// unpaged windows 0x4000-0x7FFF and 0xC000-0xFFFF (page byte 0 or none) are pages 0xFD
// and 0xFF; the EEPROM's global addresses stay as they are. False when the address has no
// banked form (global is then left alone).
bool BankedToGlobal(std::uint32_t banked, std::uint32_t& global);

// "S-records", "Intel HEX", "binary", "ELF"; "unknown text" for Auto.
const char* FirmwareFormatName(FirmwareFormat format);

struct FirmwareError {
  std::uint32_t line = 0;  // 1-based; 0 when the fault is not on one line
  bool segment = false;    // line is an ELF program header's index + 1, named "segment N"
  bool hasAddress = false;
  std::uint32_t address = 0;  // the record's (or the offending byte's) address
  std::string text;           // what is wrong, without line and address
};

// "line 7, address 0x7E0040: checksum ..." from an error; "segment 1, ..." for an ELF's.
std::string DescribeFirmwareError(const FirmwareError& error);

struct FirmwareStats {
  FirmwareFormat format = FirmwareFormat::Auto;  // what the input was read as
  std::uint32_t dataBytes = 0;                   // image bytes the input gave
  std::uint32_t dataRecords = 0;                 // data records of a text format
  std::string note;                              // what the reader adds ("ELF32 ..., segments 0, 1")
  // A binary's whole 64-byte blocks of 0x00 with data before and after them: the mark of a
  // gap that a converter filled with 0x00 (those bytes would be programmed).
  std::uint32_t zeroGapBlocks = 0;
  std::uint32_t firstZeroGap = 0;  // global address of the first
};

// The image that one input fills, and which line gave each byte: two records that give
// one address different bytes are refused with both their lines.
class FirmwarePlacement {
 public:
  // What a byte's line is when the input has no lines (a binary).
  static constexpr std::uint32_t NO_LINE = 0xFFFFFFFFu;

  // image: IMAGE_CAPACITY bytes, left as they are until bytes are placed.
  explicit FirmwarePlacement(std::uint8_t* image);

  // Forgets what was placed (the image keeps its bytes) and goes back to global addresses
  // and lines.
  void Clear();
  // How the addresses given to Place are to be read.
  void SetAddresses(FirmwareAddresses mode) { addresses = mode; }
  // Whether the "lines" given to Place are ELF segments (index + 1); ReadFirmware sets it
  // by the input's format.
  void SetSegments(bool bySegment) { segments = bySegment; }
  bool BySegment() const { return segments; }
  // Places the byte for a target address (global, or banked when so set), given on line
  // (1-based, or NO_LINE).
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
  FirmwareAddresses addresses = FirmwareAddresses::Global;
  bool segments = false;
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

// What the content is: Elf by its magic number, SRecords or IntelHex when its first record
// reads as one, Binary when it is not text, Auto when it is text but none of these.
FirmwareFormat SniffFirmwareFormat(const std::uint8_t* data, std::size_t size);

struct FirmwareInput {
  FirmwareMemory memory = FirmwareMemory::Flash;  // where a binary goes
  FirmwareFormat format = FirmwareFormat::Auto;
  bool hasBase = false;    // a binary's first byte at base, not at the memory's start
  std::uint32_t base = 0;  // global target address
  // For records and segments; a binary's base is always global.
  FirmwareAddresses addresses = FirmwareAddresses::Global;
};

// Reads one input with the reader its format needs (sniffed when Auto). Refuses text that
// is no known format, an ELF named a binary, a base for anything but a binary, and (unless
// allowNoData) an input that gives no data. A file refused in global addresses whose
// addresses all read as banked ones says so. 1 on success; 0 with error filled in.
int ReadFirmware(const std::uint8_t* data, std::size_t size, const FirmwareInput& input,
                 FirmwarePlacement& placement, FirmwareError* error, FirmwareStats* stats = nullptr,
                 bool allowNoData = false);

}  // namespace image
