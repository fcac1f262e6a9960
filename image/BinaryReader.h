#pragma once
// A raw binary: the bytes of one memory, the first at a base address (by default the
// memory's start). All of it must fit the memory.
#include "image/FirmwareReader.h"

namespace image {

class BinaryReader final : public FirmwareFormatReader {
 public:
  BinaryReader(FirmwareMemory memory, std::uint32_t base) : memory(memory), base(base) {}
  FirmwareFormat Format() const override { return FirmwareFormat::Binary; }
  int Read(const std::uint8_t* data, std::size_t size, FirmwarePlacement& placement, FirmwareError* error,
           FirmwareStats& stats) const override;

  // Where each memory starts and how much of it is programmed.
  static std::uint32_t Start(FirmwareMemory memory);
  static std::uint32_t Size(FirmwareMemory memory);

 private:
  FirmwareMemory memory;
  std::uint32_t base;
};

}  // namespace image
