// Any input through ReadFirmware as pack calls it: the first byte picks the memory, the
// format (sniffed or named), banked addresses and whether a base follows in the next three bytes; the rest
// is the file. Every reader is reached, binaries and their bases included, and every
// refusal is explained. Whatever is read must be where it may be, and must come back the
// same through the S-record writer and reader.
#include <cstdlib>
#include <cstring>
#include <string>

#include "image/FirmwareReader.h"
#include "image/FirmwareWriter.h"
#include "image/ImageLayout.h"
#include "image/TargetMap.h"

using namespace image;

namespace {

std::uint8_t placed[IMAGE_CAPACITY];
std::uint8_t again[IMAGE_CAPACITY];

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static FirmwarePlacement placement(placed);
  static FirmwarePlacement second(again);
  FirmwareInput input;
  input.memory = (data[0] & 1) != 0 ? FirmwareMemory::Eeprom : FirmwareMemory::Flash;
  input.format = static_cast<FirmwareFormat>((data[0] >> 1) & 3);
  input.hasBase = (data[0] & 8) != 0;
  input.addresses = (data[0] & 16) != 0 ? FirmwareAddresses::Banked : FirmwareAddresses::Global;
  std::size_t skip = 1;
  if (input.hasBase) {
    if (size < 4) return 0;
    input.base =
        static_cast<std::uint32_t>(data[1]) << 16 | static_cast<std::uint32_t>(data[2]) << 8 | data[3];
    skip = 4;
  }
  const std::uint8_t* file = data + skip;
  const std::size_t fileSize = size - skip;

  std::memset(placed, BLANK_BYTE, sizeof placed);
  placement.Clear();
  FirmwareError error;
  FirmwareStats stats;
  const int result = ReadFirmware(file, fileSize, input, placement, &error, &stats);
  if (result == 0) {
    Check(!error.text.empty());
    Check(!DescribeFirmwareError(error).empty());
  }
  for (std::uint32_t i = EEPROM_IMAGE_OFFSET + EEPROM_PROGRAM_SIZE; i < IMAGE_CAPACITY; ++i)
    Check(placed[i] == BLANK_BYTE);
  if (result == 0) return 0;
  Check(stats.dataBytes > 0 && stats.dataBytes == placement.PlacedBytes());

  if (stats.format == FirmwareFormat::Binary) {
    // All of the file, in its memory, from its base.
    const std::uint32_t start =
        input.memory == FirmwareMemory::Flash ? TARGET_FLASH.targetBase : TARGET_EEPROM.targetBase;
    const std::uint32_t offset =
        (input.memory == FirmwareMemory::Flash ? FLASH_IMAGE_OFFSET : EEPROM_IMAGE_OFFSET) +
        ((input.hasBase ? input.base : start) - start);
    Check(stats.dataBytes == fileSize);
    Check(std::memcmp(placed + offset, file, fileSize) == 0);
  }

  const std::string text =
      FormatSRecords({{TARGET_FLASH.targetBase, placed, FLASH_IMAGE_SIZE},
                      {TARGET_EEPROM.targetBase, placed + EEPROM_IMAGE_OFFSET, EEPROM_PROGRAM_SIZE}});
  std::memset(again, BLANK_BYTE, sizeof again);
  second.Clear();
  const int back =
      ReadFirmware(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), {}, second, &error);
  // An input of nothing but blank bytes leaves no records to read back.
  Check(back == 1 || error.text == "holds no data");
  Check(std::memcmp(placed, again, sizeof again) == 0);
  return 0;
}
