#pragma once
// An ELF file as a linker writes it (ELF32 or ELF64, either byte order): the file bytes of
// every loadable segment at its physical address, or at its virtual one when no segment
// has a physical address. What a segment reserves beyond its file bytes (.bss) is not
// programmed. Faults name the segment by its program header's index, as readelf -l does.
#include "image/FirmwareReader.h"

namespace image {

class ElfReader final : public FirmwareFormatReader {
 public:
  FirmwareFormat Format() const override { return FirmwareFormat::Elf; }
  int Read(const std::uint8_t* data, std::size_t size, FirmwarePlacement& placement, FirmwareError* error,
           FirmwareStats& stats) const override;

  // The four bytes 0x7F 'E' 'L' 'F' at the start.
  static bool HasMagic(const std::uint8_t* data, std::size_t size);
};

}  // namespace image
