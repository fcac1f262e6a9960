#pragma once
// Signs that a data file which decodes is not the file that was made. The format's checksum
// covers only a record's data: one flipped bit in a record's type can make it an end record
// (the rest of the firmware is then never read), and one in its address moves its block.
// A run decodes such a file as the format says; the command line looks further first.
#include <cstdint>
#include <string>

#include "image/DataFile.h"

namespace image {

// raw[0..rawSize) decoded with success, its end record at endOffset (DecodeStats). True with
// the reason when
// - what follows the end record decodes as further data records up to an end record of
//   their own, the way a file goes on behind a data record whose type became the end's
//   (a file made by the data-file writer holds 0xFF there; one made otherwise holds
//   whatever its maker left, which almost never forms such a chain), or
// - two records give one image byte different values.
bool LooksDamaged(const std::uint8_t* raw, std::uint32_t rawSize, std::uint32_t endOffset,
                  std::string& reason);

}  // namespace image
