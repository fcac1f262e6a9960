#include "image/BinaryReader.h"

#include "image/ImageLayout.h"
#include "image/TextRecords.h"

namespace image {

std::uint32_t BinaryReader::Start(FirmwareMemory memory) {
  return MemoryOf(memory).targetBase;
}

std::uint32_t BinaryReader::Size(FirmwareMemory memory) {
  return MemoryOf(memory).size;
}

int BinaryReader::Read(const std::uint8_t* data, std::size_t size, FirmwarePlacement& placement,
                       FirmwareError* error, FirmwareStats&) const {
  const std::uint32_t start = Start(memory);
  const std::uint32_t end = start + Size(memory);
  if (base < start || base >= end || size > end - base) {
    const bool flash = memory == FirmwareMemory::Flash;
    return text::Fail(error, 0, false, 0,
                      std::to_string(size) + " bytes from " + text::Hex(base, 6) + " do not fit the " +
                          (flash ? "flash" : "EEPROM") + " (" + text::Hex(start, 6) + ".." +
                          text::Hex(end - 1, 6) + ", " + std::to_string(end - start) + " bytes)");
  }
  for (std::size_t i = 0; i < size; ++i)
    if (!placement.Place(base + static_cast<std::uint32_t>(i), data[i], FirmwarePlacement::NO_LINE, error))
      return 0;
  return 1;
}

}  // namespace image
