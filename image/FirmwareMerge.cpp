/*
 * Lays the bytes of one input's placement over an image shared by several inputs, and words the
 * message when two of them disagree. MergeFirmware stops at the first differing byte and reports
 * it by target address; DescribeMergeConflict turns that address back into an image offset to look
 * up the line or segment in both placements.
 */
#include "image/FirmwareMerge.h"

#include "image/ImageLayout.h"
#include "image/TargetMap.h"
#include "image/TextRecords.h"

namespace image {

namespace {

// " line 7" for a byte a text record gave, " segment 2" for an ELF's; nothing for a binary's.
std::string LineText(const FirmwarePlacement& placement, std::uint32_t offset) {
  const std::uint32_t line = placement.LineOf(offset);
  if (line == FirmwarePlacement::NO_LINE) return std::string();
  return placement.BySegment() ? " segment " + std::to_string(line - 1) : " line " + std::to_string(line);
}

}  // namespace

int MergeFirmware(const MergeSource& source, const MergeSource* earlier, std::uint8_t* image,
                  MergeConflict* conflict) {
  const FirmwarePlacement& placement = *source.placement;
  for (std::uint32_t offset = 0; offset < IMAGE_CAPACITY; ++offset) {
    if (!placement.IsPlaced(offset)) continue;
    const std::uint8_t value = placement.Image()[offset];
    // The comparison is with image, not with the earlier placement's own bytes, so earlier must
    // have been merged into this image before. Without earlier, bytes already in image are
    // overwritten unchecked.
    if (earlier != nullptr && earlier->placement->IsPlaced(offset) && image[offset] != value) {
      if (conflict != nullptr)
        *conflict = MergeConflict{MemoryHoldingOffset(offset)->AddressOf(offset), value, image[offset]};
      return 0;
    }
    image[offset] = value;
  }
  return 1;
}

std::string DescribeMergeConflict(const MergeSource& source, const MergeSource& earlier,
                                  const MergeConflict& conflict) {
  // The conflict must come from a merge of these two sources: the address is then known to lie in
  // a memory, and the result is used without a null check.
  const std::uint32_t offset = MemoryHoldingAddress(conflict.address)->ImageOffsetOf(conflict.address);
  return source.name + LineText(*source.placement, offset) + " gives address " +
         text::Hex(conflict.address, 6) + " " + text::Hex(conflict.value, 2) + " where " + earlier.name +
         LineText(*earlier.placement, offset) + " gave " + text::Hex(conflict.earlierValue, 2);
}

}  // namespace image
