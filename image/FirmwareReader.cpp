/*
 * Takes one firmware input from raw bytes to a filled placement. ReadFirmware settles the format,
 * by SniffFirmwareFormat when none is named, refuses unsuitable combinations, and lets RunReader
 * start the matching reader. Place is where address translation, range checks and conflict checks
 * happen for the bytes it is given. The placement carries the address mode and the segment flag as
 * state, so RunReader must set them before a reader runs. When global addresses fail, a second
 * trial read into a scratch image decides whether to suggest banked ones.
 */
#include "image/FirmwareReader.h"

#include <cstring>

#include "image/BinaryReader.h"
#include "image/ElfReader.h"
#include "image/ImageLayout.h"
#include "image/IntelHexReader.h"
#include "image/SRecordReader.h"
#include "image/TextRecords.h"

namespace image {

namespace {

constexpr const char* UNKNOWN_TEXT = "not S-records, Intel HEX or a binary image; give --format";
constexpr const char* UTF16_TEXT =
    "UTF-16 text: S-records and Intel HEX are read as ASCII; save the file as ASCII or UTF-8";

// Flash pages in banked form: the 16 KiB window of each.
constexpr std::uint32_t PAGE_SIZE = 0x4000;
// Page PP starts at this base plus PP times PAGE_SIZE: page 0xFD is at 0x7F4000.
constexpr std::uint32_t PAGED_GLOBAL_BASE = 0x400000;
constexpr std::uint32_t PAGE_WINDOW = 0x8000;

constexpr const char* BANKED_FORMS =
    "no banked address (page 0xF8-0xFF with 0x8000..0xBFFF, 0x4000..0x7FFF, 0xC000..0xFFFF) and no EEPROM "
    "address (0x100000..0x101FFF)";

// TargetEnd is one past the last address, so one is taken off for the inclusive range shown to the
// user.
std::string Range(const TargetMemory& memory) {
  return text::Hex(memory.targetBase, 6) + ".." + text::Hex(memory.TargetEnd() - 1, 6);
}

// Printable text, tabs and line ends only.
bool IsText(const std::uint8_t* data, std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) {
    const std::uint8_t c = data[i];
    if (!((c >= 0x20 && c < 0x7F) || text::IsBlankText(c))) return false;
  }
  return true;
}

// Whether the line from data[i] on, up to its line end, is a lead character and at least
// minDigits hex digits (blanks may follow): how a first record looks.
bool FirstLineIs(const std::uint8_t* data, std::size_t i, std::size_t end, std::size_t minDigits) {
  std::size_t digits = 0;
  while (i < end && text::HexDigit(data[i]) >= 0) ++i, ++digits;
  while (i < end && (data[i] == ' ' || data[i] == '\t' || data[i] == '\r')) ++i;
  return digits >= minDigits && (i == end || data[i] == '\n');
}

// Text saved as UTF-16 (as some editors and shells on Windows save it): a byte order mark,
// then characters of printable ASCII, tabs and line ends with a NUL beside each. Read as a
// binary it would be programmed as code.
bool IsUtf16Text(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return false;
  const bool little = data[0] == 0xFF && data[1] == 0xFE;
  if (!little && !(data[0] == 0xFE && data[1] == 0xFF)) return false;
  // Looks at no more than 64 characters after the byte order mark, and ignores an odd last byte.
  // One character with a non-zero high byte is enough to say no.
  for (std::size_t i = 2; i + 1 < size && i < 2 + 2 * 64; i += 2) {
    const std::uint8_t c = little ? data[i] : data[i + 1];
    const std::uint8_t high = little ? data[i + 1] : data[i];
    if (high != 0 || !((c >= 0x20 && c < 0x7F) || text::IsBlankText(c))) return false;
  }
  return true;
}

// The line of the first thing in a text: where it reads as no known format (0 when it
// holds nothing but blanks).
std::uint32_t FirstTextLine(const std::uint8_t* data, std::size_t size) {
  const text::Span span = text::Content(data, size);
  std::uint32_t line = 1;
  for (std::size_t i = span.begin; i < span.end; ++i) {
    if (!text::IsBlankText(data[i])) return line;
    if (data[i] == '\n') ++line;
  }
  return 0;
}

}  // namespace

const char* FirmwareFormatName(FirmwareFormat format) {
  switch (format) {
    case FirmwareFormat::SRecords: return "S-records";
    case FirmwareFormat::IntelHex: return "Intel HEX";
    case FirmwareFormat::Binary: return "binary";
    case FirmwareFormat::Elf: return "ELF";
    case FirmwareFormat::Auto: break;
  }
  return "unknown text";
}

std::string DescribeFirmwareError(const FirmwareError& error) {
  std::string description;
  if (error.line != 0)
    description +=
        error.segment ? "segment " + std::to_string(error.line - 1) : "line " + std::to_string(error.line);
  if (error.hasAddress)
    description += (description.empty() ? "" : ", ") + std::string("address ") + text::Hex(error.address, 6);
  if (!description.empty()) description += ": ";
  return description + error.text;
}

// An empty range has lowest above highest, so the first placed byte sets both ends and Clear on a
// fresh placement has nothing to wipe.
FirmwarePlacement::FirmwarePlacement(std::uint8_t* image)
    : image(image), lineOf(IMAGE_CAPACITY, 0), lowest(IMAGE_CAPACITY), highest(0) {}

void FirmwarePlacement::Clear() {
  if (lowest < highest) std::memset(lineOf.data() + lowest, 0, (highest - lowest) * sizeof lineOf[0]);
  placedBytes = 0;
  lowest = IMAGE_CAPACITY;
  highest = 0;
  addresses = FirmwareAddresses::Global;
  segments = false;
}

bool BankedToGlobal(std::uint32_t banked, std::uint32_t& global) {
  // Must come first: 0x100000 would otherwise be taken as page 0x10 with window 0x0000, which has
  // no banked form, and be refused.
  if (TARGET_EEPROM.HoldsAddress(banked)) {
    global = banked;
    return true;
  }
  if (banked > 0xFFFFFFu) return false;
  const std::uint32_t page = banked >> 16;
  const std::uint32_t window = banked & 0xFFFFu;
  std::uint32_t globalPage;
  // Any page byte is accepted here; whether its global address exists in the target is left to
  // Place. 0xFE8123 becomes 0x400000 + 0xFE * 0x4000 + 0x123 = 0x7F8123, and the 16-bit address
  // 0xC000 becomes 0x7FC000.
  if (window >= PAGE_WINDOW && window < PAGE_WINDOW + PAGE_SIZE)
    globalPage = page;
  else if (page == 0 && window >= 0x4000 && window < 0x8000)
    globalPage = 0xFD;
  else if (page == 0 && window >= 0xC000)
    globalPage = 0xFF;
  else
    return false;
  global = PAGED_GLOBAL_BASE + globalPage * PAGE_SIZE + (window & (PAGE_SIZE - 1));
  return true;
}

int FirmwarePlacement::Place(std::uint32_t address, std::uint8_t value, std::uint32_t line,
                             FirmwareError* error) {
  // An input without lines must not report NO_LINE as a line number, so its errors carry 0 and the
  // message leaves the line out.
  const std::uint32_t errorLine = line == NO_LINE ? 0 : line;
  std::uint32_t global = address;
  if (addresses == FirmwareAddresses::Banked && !BankedToGlobal(address, global)) {
    text::Fail(error, errorLine, true, address, BANKED_FORMS);
    if (error != nullptr) error->segment = segments;
    return 0;
  }
  const TargetMemory* memory = MemoryHoldingAddress(global);
  if (memory == nullptr) {
    text::Fail(error, errorLine, true, address,
               (global != address ? "banked address, global " + text::Hex(global, 6) + ", " : std::string()) +
                   "address outside flash (" + Range(TARGET_FLASH) + ") and EEPROM (" + Range(TARGET_EEPROM) +
                   ")");
    if (error != nullptr) error->segment = segments;
    return 0;
  }
  const std::uint32_t offset = memory->ImageOffsetOf(global);
  // A repeated equal byte returns early: it is not counted again, and the first line stays on
  // record as its source. The messages below therefore name the line that gave the byte first.
  if (lineOf[offset] != 0) {
    if (image[offset] == value) return 1;
    text::Fail(error, errorLine, true, address,
               "gives " + text::Hex(value, 2) + " where " +
                   (segments ? "segment " + std::to_string(lineOf[offset] - 1)
                             : "line " + std::to_string(lineOf[offset])) +
                   " gave " + text::Hex(image[offset], 2));
    if (error != nullptr) error->segment = segments;
    return 0;
  }
  image[offset] = value;
  // The line doubles as the mark that the offset is taken, so it must not be 0. This is why
  // segments come in as index + 1 and binaries as NO_LINE.
  lineOf[offset] = line;
  ++placedBytes;
  if (offset < lowest) lowest = offset;
  if (offset + 1 > highest) highest = offset + 1;
  return 1;
}

// The order of the tests matters: formats with a clear sign at the start come first, and Binary is
// what remains when nothing else fits. Auto as a result means text that no reader takes.
FirmwareFormat SniffFirmwareFormat(const std::uint8_t* data, std::size_t size) {
  if (ElfReader::HasMagic(data, size)) return FirmwareFormat::Elf;
  const text::Span span = text::Content(data, size);
  std::size_t i = span.begin;
  while (i < span.end && text::IsBlankText(data[i])) ++i;
  // A first record of either text format; whatever follows it is then that reader's to judge.
  if (span.end - i >= 2 && data[i] == 'S' && data[i + 1] >= '0' && data[i + 1] <= '9' &&
      FirstLineIs(data, i + 2, span.end, 8))
    return FirmwareFormat::SRecords;
  // Ten digits are the shortest Intel HEX record: count 2, address 4, type 2, checksum 2. The 8
  // asked of an S-record after its type digit are count 2, address 4 and checksum 2.
  if (span.end - i >= 1 && data[i] == ':' && FirstLineIs(data, i + 1, span.end, 10))
    return FirmwareFormat::IntelHex;
  // Must precede the text test: the byte order mark is not ASCII, so the input would otherwise end
  // up as Binary and be programmed.
  if (IsUtf16Text(data, size)) return FirmwareFormat::Auto;
  // Text (blank lines too) is a format we do not read; nothing but NULs and Ctrl-Z, or any
  // byte that is not text, makes it a binary.
  std::size_t end = size;
  while (end > span.begin && (data[end - 1] == 0x00 || data[end - 1] == 0x1A)) --end;
  // The tail of NULs and Ctrl-Z was cut off above, so a padded text file still counts as text. If
  // nothing is left after the cut, the input is Binary.
  if (end > span.begin && IsText(data, span.begin, end)) return FirmwareFormat::Auto;
  return FirmwareFormat::Binary;
}

namespace {

int RunReader(FirmwareFormat format, const std::uint8_t* data, std::size_t size, const FirmwareInput& input,
              FirmwarePlacement& placement, FirmwareError* error, FirmwareStats& s) {
  // A binary's base is a global address, so the banked mode is not passed on for it; the placement
  // then keeps the mode it already has.
  if (format != FirmwareFormat::Binary) placement.SetAddresses(input.addresses);
  placement.SetSegments(format == FirmwareFormat::Elf);
  int result = 0;
  switch (format) {
    case FirmwareFormat::SRecords: result = SRecordReader().Read(data, size, placement, error, s); break;
    case FirmwareFormat::IntelHex: result = IntelHexReader().Read(data, size, placement, error, s); break;
    case FirmwareFormat::Elf: result = ElfReader().Read(data, size, placement, error, s); break;
    // Stands for Binary: ReadFirmware has already turned Auto away. Without a base, the bytes
    // start where BinaryReader puts the start of the chosen memory.
    default: {
      const std::uint32_t base = input.hasBase ? input.base : BinaryReader::Start(input.memory);
      result = BinaryReader(input.memory, base).Read(data, size, placement, error, s);
      break;
    }
  }
  // Its lines stay segments, so that a merge names them so.
  placement.SetAddresses(FirmwareAddresses::Global);
  return result;
}

// Whether the whole input reads in banked addresses: the hint for a file refused in global ones.
bool ReadsAsBanked(FirmwareFormat format, const std::uint8_t* data, std::size_t size, FirmwareInput input) {
  // The trial gets an image, placement and stats of its own, and input is a copy, so the caller's
  // data and error stay as the first read left them.
  std::vector<std::uint8_t> scratch(IMAGE_CAPACITY, BLANK_BYTE);
  FirmwarePlacement probe(scratch.data());
  FirmwareStats stats;
  input.addresses = FirmwareAddresses::Banked;
  return RunReader(format, data, size, input, probe, nullptr, stats) != 0;
}

}  // namespace

// Checks run from cheap to costly: empty input, format, combinations that make no sense, and only
// then the reading itself. After a failed read the placement may hold part of the data.
int ReadFirmware(const std::uint8_t* data, std::size_t size, const FirmwareInput& input,
                 FirmwarePlacement& placement, FirmwareError* error, FirmwareStats* stats, bool allowNoData) {
  FirmwareStats local;
  FirmwareStats& s = stats != nullptr ? *stats : local;
  s = FirmwareStats{};
  if (size == 0) return text::Fail(error, 0, false, 0, "is empty");
  const FirmwareFormat format =
      input.format == FirmwareFormat::Auto ? SniffFirmwareFormat(data, size) : input.format;
  s.format = format;
  // Sniffing gives Auto for UTF-16 as well as for unknown text; it is asked again here to give the
  // more helpful message.
  if (format == FirmwareFormat::Auto && IsUtf16Text(data, size))
    return text::Fail(error, 1, false, 0, UTF16_TEXT);
  if (format == FirmwareFormat::Auto)
    return text::Fail(error, FirstTextLine(data, size), false, 0, UNKNOWN_TEXT);
  // Its headers would be programmed as code.
  if (format == FirmwareFormat::Binary && ElfReader::HasMagic(data, size))
    return text::Fail(error, 0, false, 0, "an ELF file, not a raw binary: give --format elf or auto");
  if (input.hasBase && format != FirmwareFormat::Binary)
    return text::Fail(
        error, 0, false, 0,
        std::string("a base address is for raw binaries; this is ") + FirmwareFormatName(format) +
            ", whose " + (format == FirmwareFormat::Elf ? "segments" : "records") + " carry their addresses");

  // The placement may already hold bytes, so the input's share is the difference. It is stored
  // after a failure too, and then counts what was placed before the fault.
  const std::uint32_t before = placement.PlacedBytes();
  const int result = RunReader(format, data, size, input, placement, error, s);
  s.dataBytes = placement.PlacedBytes() - before;
  // The hint needs a fault at an address outside both memories; a fault at a valid address gets
  // none. The trial read comes last in the condition because it goes through the whole input
  // again.
  if (!result && error != nullptr && error->hasAddress && format != FirmwareFormat::Binary &&
      input.addresses == FirmwareAddresses::Global && MemoryHoldingAddress(error->address) == nullptr &&
      ReadsAsBanked(format, data, size, input))
    error->text +=
        "; every address of the file reads as a banked one (a page in bits 16-23 and the "
        "0x8000..0xBFFF window, or a 16-bit CPU address): give --addresses banked";
  // Looked at only after a successful read, so that a reader's own error is not replaced by this
  // one.
  if (result && s.dataBytes == 0 && !allowNoData) return text::Fail(error, 0, false, 0, "holds no data");
  return result;
}

}  // namespace image
