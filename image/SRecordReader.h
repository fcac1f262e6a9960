#pragma once
// Motorola S-records: S1/S2/S3 data at the target's global addresses; S0 (header) and
// S7/S8/S9 (start address, the end) read and skipped; S5/S6 counts checked.
#include "image/FirmwareReader.h"

namespace image {

class SRecordReader final : public FirmwareFormatReader {
 public:
  FirmwareFormat Format() const override { return FirmwareFormat::SRecords; }
  int Read(const std::uint8_t* data, std::size_t size, FirmwarePlacement& placement, FirmwareError* error,
           FirmwareStats& stats) const override;
};

}  // namespace image
