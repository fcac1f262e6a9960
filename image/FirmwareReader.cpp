#include "image/FirmwareReader.h"

#include <cstdio>
#include <cstring>

#include "image/ImageLayout.h"

namespace image {

namespace {

std::string Hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
  return text;
}

int Fail(FirmwareError* error, std::uint32_t line, bool hasAddress, std::uint32_t address, std::string text) {
  if (error != nullptr) {
    error->line = line;
    error->hasAddress = hasAddress;
    error->address = address;
    error->text = std::move(text);
  }
  return 0;
}

// Where the text begins: behind a UTF-8 byte order mark, as some editors write one.
std::size_t TextStart(const std::uint8_t* text, std::size_t size) {
  return size >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF ? 3 : 0;
}

int HexDigit(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Image offset of one global target address; -1 when it is in neither memory.
long ImageOffset(std::uint32_t address) {
  for (const TargetMemory* memory : TARGET_MEMORIES)
    if (memory->HoldsAddress(address))
      return static_cast<long>(memory->imageOffset + (address - memory->targetBase));
  return -1;
}

std::string Range(const TargetMemory& memory) {
  return Hex(memory.targetBase, 6) + ".." + Hex(memory.TargetEnd() - 1, 6);
}

// The S-record types: how many address bytes each carries.
int AddressBytes(char type) {
  switch (type) {
    case '0':
    case '1':
    case '5':
    case '9': return 2;
    case '2':
    case '6':
    case '8': return 3;
    case '3':
    case '7': return 4;
    default: return -1;
  }
}

struct SRecordReader {
  std::uint8_t* image;
  FirmwareError* error;
  FirmwareStats& stats;
  std::uint32_t lineNumber = 0;
  bool ended = false;

  // One line without its line ending, trailing blanks removed.
  int Line(const std::uint8_t* line, std::size_t length) {
    if (length == 0) return 1;
    if (ended) return Fail(error, lineNumber, false, 0, "record after the end record");
    if (line[0] != 'S' || length < 2) return Fail(error, lineNumber, false, 0, "not an S-record");
    const char type = static_cast<char>(line[1]);
    const int addressBytes = AddressBytes(type);
    if (addressBytes < 0)
      return Fail(error, lineNumber, false, 0, std::string("unknown record type S") + type);

    const std::size_t hexLength = length - 2;
    if (hexLength % 2 != 0) return Fail(error, lineNumber, false, 0, "odd number of hex digits");
    std::uint8_t bytes[256];
    const std::size_t byteCount = hexLength / 2;
    if (byteCount > sizeof bytes) return Fail(error, lineNumber, false, 0, "line too long");
    for (std::size_t i = 0; i < byteCount; ++i) {
      const int high = HexDigit(line[2 + 2 * i]);
      const int low = HexDigit(line[3 + 2 * i]);
      if (high < 0 || low < 0) return Fail(error, lineNumber, false, 0, "not a hex digit");
      bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    // Count byte, then the address, the data and the checksum that the count covers.
    // The address is named in every fault from here on where the line holds one.
    const bool hasAddress = byteCount >= static_cast<std::size_t>(1 + addressBytes);
    std::uint32_t address = 0;
    for (int i = 0; hasAddress && i < addressBytes; ++i) address = address << 8 | bytes[1 + i];
    if (byteCount < 1 || bytes[0] != byteCount - 1)
      return Fail(error, lineNumber, hasAddress, address,
                  "byte count " + Hex(byteCount < 1 ? 0 : bytes[0], 2) + " does not match the " +
                      std::to_string(byteCount > 0 ? byteCount - 1 : 0) + " bytes on the line");
    if (byteCount < static_cast<std::size_t>(1 + addressBytes + 1))
      return Fail(error, lineNumber, hasAddress, address, "record too short for its address");
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i + 1 < byteCount; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
    const std::uint8_t expected = static_cast<std::uint8_t>(~sum);
    if (bytes[byteCount - 1] != expected)
      return Fail(error, lineNumber, true, address,
                  "checksum " + Hex(bytes[byteCount - 1], 2) + " does not match " + Hex(expected, 2));

    const std::uint8_t* data = bytes + 1 + addressBytes;
    const std::uint32_t dataLength = static_cast<std::uint32_t>(byteCount - 2 - addressBytes);
    switch (type) {
      case '1':
      case '2':
      case '3': return Data(address, data, dataLength);
      case '5':
      case '6':
        // The count of data records so far: a mismatch means records went missing.
        if (address != (stats.dataRecords & (type == '5' ? 0xFFFFu : 0xFFFFFFu)))
          return Fail(error, lineNumber, false, 0,
                      "record count " + std::to_string(address) + " but " +
                          std::to_string(stats.dataRecords) + " data records were read");
        return 1;
      case '7':
      case '8':
      case '9': ended = true; return 1;
      default: return 1;  // S0: a header, nothing to place
    }
  }

  int Data(std::uint32_t address, const std::uint8_t* data, std::uint32_t length) {
    ++stats.dataRecords;
    for (std::uint32_t i = 0; i < length; ++i) {
      const long offset = ImageOffset(address + i);
      if (offset < 0)
        return Fail(
            error, lineNumber, true, address + i,
            "address outside flash (" + Range(TARGET_FLASH) + ") and EEPROM (" + Range(TARGET_EEPROM) + ")");
      image[offset] = data[i];
    }
    stats.dataBytes += length;
    return 1;
  }
};

}  // namespace

std::string DescribeFirmwareError(const FirmwareError& error) {
  std::string text;
  if (error.line != 0) text += "line " + std::to_string(error.line);
  if (error.hasAddress) text += (text.empty() ? "" : ", ") + std::string("address ") + Hex(error.address, 6);
  if (!text.empty()) text += ": ";
  return text + error.text;
}

bool IsText(const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t c = data[i];
    if (!((c >= 0x20 && c < 0x7F) || c == '\r' || c == '\n' || c == '\t')) return false;
  }
  return true;
}

bool LooksLikeSRecords(const std::uint8_t* data, std::size_t size) {
  const std::size_t skip = TextStart(data, size);
  std::size_t i = skip;
  while (i < size && (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n')) ++i;
  if (size - i < 2 || data[i] != 'S' || data[i + 1] < '0' || data[i + 1] > '9') return false;
  return IsText(data + skip, size - skip);
}

int ReadSRecords(const std::uint8_t* text, std::size_t size, std::uint8_t* image, FirmwareError* error,
                 FirmwareStats* stats) {
  FirmwareStats local;
  FirmwareStats& s = stats != nullptr ? *stats : local;
  s = FirmwareStats{};
  s.sRecords = true;
  SRecordReader reader{image, error, s};
  std::size_t start = TextStart(text, size);
  while (start < size) {
    std::size_t end = start;
    while (end < size && text[end] != '\n') ++end;
    // Blanks around a record are no part of it.
    while (start < end && (text[start] == ' ' || text[start] == '\t')) ++start;
    std::size_t length = end - start;
    while (length > 0 && (text[start + length - 1] == '\r' || text[start + length - 1] == ' ' ||
                          text[start + length - 1] == '\t'))
      --length;
    ++reader.lineNumber;
    if (!reader.Line(text + start, length)) return 0;
    start = end + 1;
  }
  // Without its end record a file may have been cut short.
  if (!reader.ended)
    return Fail(error, 0, false, 0, "no end record (S7, S8 or S9): the file may be cut short");
  return 1;
}

int ReadBinary(const std::uint8_t* data, std::size_t size, const TargetMemory& memory, std::uint8_t* image,
               FirmwareError* error, FirmwareStats* stats) {
  FirmwareStats local;
  FirmwareStats& s = stats != nullptr ? *stats : local;
  s = FirmwareStats{};
  if (size > memory.size)
    return Fail(error, 0, false, 0,
                std::to_string(size) + " bytes do not fit the " +
                    (&memory == &TARGET_FLASH ? "flash" : "EEPROM") + " (" + std::to_string(memory.size) +
                    " bytes)");
  if (size > 0) std::memcpy(image + memory.imageOffset, data, size);
  s.dataBytes = static_cast<std::uint32_t>(size);
  return 1;
}

int ReadFirmware(const std::uint8_t* data, std::size_t size, const TargetMemory& memory, std::uint8_t* image,
                 FirmwareError* error, FirmwareStats* stats) {
  if (LooksLikeSRecords(data, size)) return ReadSRecords(data, size, image, error, stats);
  return ReadBinary(data, size, memory, image, error, stats);
}

}  // namespace image
