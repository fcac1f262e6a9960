#pragma once
// Several inputs into one image: each read into a placement of its own first, then merged
// in the order given. A later input may give an address the same byte an earlier one gave;
// a different byte is refused with both inputs and, for text, both lines.
#include <cstdint>
#include <string>

#include "image/FirmwareReader.h"

namespace image {

// One input as its messages name it ("--flash fw.s19") and what it placed.
struct MergeSource {
  std::string name;
  const FirmwarePlacement* placement = nullptr;
};

// Where two inputs give one address different bytes.
struct MergeConflict {
  std::uint32_t address = 0;  // global target address
  std::uint8_t value = 0;     // the later input's byte
  std::uint8_t earlierValue = 0;
};

// Copies every byte that source placed into image (IMAGE_CAPACITY bytes). 0 with conflict
// filled in (and image unchanged from that byte on) when earlier placed another byte there.
int MergeFirmware(const MergeSource& source, const MergeSource* earlier, std::uint8_t* image,
                  MergeConflict* conflict);

// "--eeprom b.s19 line 1 gives address 0x100000 0x01 where --flash a.s19 line 2 gave 0x02".
std::string DescribeMergeConflict(const MergeSource& source, const MergeSource& earlier,
                                  const MergeConflict& conflict);

}  // namespace image
