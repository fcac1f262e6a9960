/*
 * Finds the memory that holds an address or an offset, returning a pointer to the shared map
 * object, and counts a memory's non-blank blocks.
 */
#include "image/TargetMap.h"

#include "image/Blocks.h"

namespace image {

std::uint32_t TargetMemory::NonBlankBlocks(const std::uint8_t* imageBuffer) const {
  return CountNonBlankBlocks(imageBuffer + imageOffset, BlockCount());
}

const TargetMemory* MemoryHoldingAddress(std::uint32_t address) {
  for (const TargetMemory* memory : TARGET_MEMORIES)
    if (memory->HoldsAddress(address)) return memory;
  return nullptr;
}

const TargetMemory* MemoryHoldingOffset(std::uint32_t offset) {
  // Offsets from 0x22000 on belong to neither memory, although the image buffer reaches 0x25305.
  for (const TargetMemory* memory : TARGET_MEMORIES)
    if (memory->HoldsOffset(offset)) return memory;
  return nullptr;
}

}  // namespace image
