/*
 * Reads the header and program headers of an ELF file and places the file bytes of its loadable
 * segments. Read first collects the PT_LOAD entries and only then places bytes, because whether
 * physical or virtual addresses apply depends on all of them together. Fields hides byte order,
 * and the offsets chosen by ELF class hide the 32-bit and 64-bit layouts. Sizes and offsets from
 * the file are checked against its length before the bytes they point to are read.
 */
#include "image/ElfReader.h"

#include <vector>

#include "image/TextRecords.h"

namespace image {

namespace {

constexpr std::uint32_t PT_LOAD = 1;
constexpr std::uint16_t PN_XNUM = 0xFFFF;

// Multi-byte fields in the file's own byte order.
struct Fields {
  const std::uint8_t* data;
  bool big;

  // Takes the most significant byte first, from whichever end the byte order puts it. The bytes 34
  // 12 give 0x1234 in a little-endian file and 0x3412 in a big-endian one. The caller must have
  // checked that the field lies inside the data.
  std::uint64_t At(std::size_t offset, int bytes) const {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      const std::uint8_t b = data[offset + static_cast<std::size_t>(big ? i : bytes - 1 - i)];
      value = value << 8 | b;
    }
    return value;
  }
};

struct Segment {
  std::uint32_t index;
  std::uint64_t offset;
  std::uint64_t fileSize;
  std::uint64_t physical;
  std::uint64_t virtualAddress;
};

int Fail(FirmwareError* error, std::uint32_t index, bool hasAddress, std::uint32_t address,
         std::string text) {
  text::Fail(error, index + 1, hasAddress, address, std::move(text));
  if (error != nullptr) error->segment = true;
  return 0;
}

std::string MachineName(std::uint32_t machine) {
  switch (machine) {
    case 0: return "no machine";
    case 3: return "i386";
    case 40: return "ARM";
    case 53: return "68HC12";
    case 62: return "x86-64";
    case 70: return "68HC11";
    case 92: return "S12Z";
    default: return "machine " + std::to_string(machine);
  }
}

}  // namespace

bool ElfReader::HasMagic(const std::uint8_t* data, std::size_t size) {
  return size >= 4 && data[0] == 0x7F && data[1] == 'E' && data[2] == 'L' && data[3] == 'F';
}

int ElfReader::Read(const std::uint8_t* data, std::size_t size, FirmwarePlacement& placement,
                    FirmwareError* error, FirmwareStats& stats) const {
  if (!HasMagic(data, size))
    return text::Fail(error, 0, false, 0, "not an ELF file (no 0x7F 'ELF' at its start)");
  if (size < 16) return text::Fail(error, 0, false, 0, "ELF header cut short");
  const std::uint8_t elfClass = data[4];
  const std::uint8_t encoding = data[5];
  if (elfClass != 1 && elfClass != 2)
    return text::Fail(error, 0, false, 0,
                      "ELF class " + std::to_string(elfClass) + " is neither ELF32 nor ELF64");
  if (encoding != 1 && encoding != 2)
    return text::Fail(error, 0, false, 0,
                      "ELF data encoding " + std::to_string(encoding) + " is neither little- nor big-endian");
  const bool wide = elfClass == 2;
  const Fields f{data, encoding == 2};
  const std::size_t headerSize = wide ? 64 : 52;
  if (size < headerSize) return text::Fail(error, 0, false, 0, "ELF header cut short");

  const std::uint32_t machine = static_cast<std::uint32_t>(f.At(18, 2));
  const std::uint64_t phoff = wide ? f.At(32, 8) : f.At(28, 4);
  const std::uint32_t phentsize = static_cast<std::uint32_t>(f.At(wide ? 54 : 42, 2));
  const std::uint32_t phnum = static_cast<std::uint32_t>(f.At(wide ? 56 : 44, 2));
  // Larger entries are accepted: the loop steps by phentsize and reads just the fields it knows.
  const std::uint32_t minEntry = wide ? 56 : 32;
  if (phnum == PN_XNUM) return text::Fail(error, 0, false, 0, "more than 65534 program headers");
  if (phnum != 0 && phentsize < minEntry)
    return text::Fail(
        error, 0, false, 0,
        "program header size " + std::to_string(phentsize) + " is less than " + std::to_string(minEntry));
  // Written as a subtraction so that a huge phoff cannot wrap the sum; the test before it keeps
  // size - phoff from going below zero.
  if (phnum != 0 && (phoff > size || static_cast<std::uint64_t>(phnum) * phentsize > size - phoff))
    return text::Fail(error, 0, false, 0, "the program headers lie beyond the end of the file");

  std::vector<Segment> loads;
  bool anyPhysical = false;
  for (std::uint32_t i = 0; i < phnum; ++i) {
    const std::size_t at = static_cast<std::size_t>(phoff) + static_cast<std::size_t>(i) * phentsize;
    if (f.At(at, 4) != PT_LOAD) continue;
    // Keeps the index in the program header table, not the position in loads, so that messages
    // count the skipped headers too.
    Segment s{i, 0, 0, 0, 0};
    if (wide) {
      s.offset = f.At(at + 8, 8);
      s.virtualAddress = f.At(at + 16, 8);
      s.physical = f.At(at + 24, 8);
      s.fileSize = f.At(at + 32, 8);
    } else {
      s.offset = f.At(at + 4, 4);
      s.virtualAddress = f.At(at + 8, 4);
      s.physical = f.At(at + 12, 4);
      s.fileSize = f.At(at + 16, 4);
    }
    // One non-zero physical address switches the whole file to physical ones, even when it belongs
    // to a segment without file bytes. A segment at physical 0 then really goes to address 0.
    if (s.physical != 0) anyPhysical = true;
    loads.push_back(s);
  }

  std::string taken;
  for (const Segment& s : loads) {
    if (s.fileSize == 0) continue;  // all of it reserved, nothing to program
    const std::uint64_t address = anyPhysical ? s.physical : s.virtualAddress;
    if (s.offset > size || s.fileSize > size - s.offset)
      return Fail(error, s.index, false, 0, "its file bytes lie beyond the end of the file");
    // The last byte may sit at 0xFFFFFFFF: from 0xFFFFFFF0 a segment of 0x10 bytes passes and one
    // of 0x11 is refused. The first test keeps the subtraction from wrapping.
    if (address > 0xFFFFFFFFu || s.fileSize > 0x100000000u - address)
      return Fail(error, s.index, false, 0, "its address lies beyond 32 bits");
    const std::uint32_t base = static_cast<std::uint32_t>(address);
    for (std::uint64_t i = 0; i < s.fileSize; ++i)
      if (!placement.Place(base + static_cast<std::uint32_t>(i), data[s.offset + i], s.index + 1, error))
        return 0;
    taken += (taken.empty() ? "" : ", ") + std::to_string(s.index);
  }
  // Set only after all segments are placed, so a failed read leaves the note as it was. A comma in
  // taken means more than one segment, hence the plural.
  stats.note =
      std::string(wide ? "ELF64" : "ELF32") + (f.big ? " big-endian" : " little-endian") + ", " +
      MachineName(machine) +
      (taken.empty() ? ", no segment with file bytes"
                     : (taken.find(',') != std::string::npos ? ", segments " : ", segment ") + taken);
  stats.dataRecords = 0;
  return 1;
}

}  // namespace image
