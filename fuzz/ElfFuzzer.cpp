// Any input through ReadFirmware as an ELF file: the first byte says whether its addresses
// are banked, the rest is the file. Every refusal is explained; whatever is read lies in
// the memories, is as many bytes as were placed, and comes back the same through the
// S-record writer and reader. The same bytes are never taken for a raw binary.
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
  input.format = (data[0] & 2) != 0 ? FirmwareFormat::Elf : FirmwareFormat::Auto;
  input.addresses = (data[0] & 1) != 0 ? FirmwareAddresses::Banked : FirmwareAddresses::Global;
  const std::uint8_t* file = data + 1;
  const std::size_t fileSize = size - 1;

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
  const bool magic = fileSize >= 4 && std::memcmp(file,
                                                  "\x7F"
                                                  "ELF",
                                                  4) == 0;
  if (magic) Check(stats.format == FirmwareFormat::Elf);
  if (magic) {
    FirmwareInput binary;
    binary.format = FirmwareFormat::Binary;
    std::memset(again, BLANK_BYTE, sizeof again);
    second.Clear();
    Check(ReadFirmware(file, fileSize, binary, second, &error) == 0 && second.PlacedBytes() == 0);
  }
  if (result == 0) return 0;
  Check(stats.format == FirmwareFormat::Elf || input.format == FirmwareFormat::Auto);
  Check(stats.dataBytes > 0 && stats.dataBytes == placement.PlacedBytes());
  if (stats.format == FirmwareFormat::Elf) Check(!stats.note.empty());

  const std::string text =
      FormatSRecords({{TARGET_FLASH.targetBase, placed, FLASH_IMAGE_SIZE},
                      {TARGET_EEPROM.targetBase, placed + EEPROM_IMAGE_OFFSET, EEPROM_PROGRAM_SIZE}});
  std::memset(again, BLANK_BYTE, sizeof again);
  second.Clear();
  const int back =
      ReadFirmware(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), {}, second, &error);
  Check(back == 1 || error.text == "holds no data");
  Check(std::memcmp(placed, again, sizeof again) == 0);
  return 0;
}
