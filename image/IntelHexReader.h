#pragma once
// Intel HEX: data (00), end of file (01), extended segment (02) and extended linear (04)
// addresses; start addresses (03, 05) read and ignored. Addresses are the target's global
// addresses.
#include "image/FirmwareReader.h"

namespace image {

class IntelHexReader final : public FirmwareFormatReader {
 public:
  FirmwareFormat Format() const override { return FirmwareFormat::IntelHex; }
  int Read(const std::uint8_t* data, std::size_t size, FirmwarePlacement& placement, FirmwareError* error,
           FirmwareStats& stats) const override;
};

}  // namespace image
