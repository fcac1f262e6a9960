/*
 * Keeps the contents of two flash memories as byte vectors and maps global addresses onto them. An
 * empty vector stands for an erased memory: Erase drops the storage, and Bytes and At fill it with
 * ERASED_BYTE again on the next access. Find does the range checking, while At and IsErased only
 * compare the address with PFLASH_BASE, so a range has to pass Find first.
 */
#include "Target.h"

#include <cstdio>

namespace sim {

const char* MemoryName(Memory memory) {
  switch (memory) {
    case Memory::PFLASH: return "P-Flash";
    case Memory::DFLASH: return "D-Flash";
    default: return "no memory";
  }
}

void Target::Erase() {
  // Swapping with a temporary frees the storage, where clear() would keep the capacity.
  std::vector<std::uint8_t>().swap(pflash);
  std::vector<std::uint8_t>().swap(dflash);
}

const std::vector<std::uint8_t>& Target::Bytes(Memory memory) {
  std::vector<std::uint8_t>& bytes = memory == Memory::PFLASH ? pflash : dflash;
  if (bytes.empty()) bytes.assign(memory == Memory::PFLASH ? PFLASH_SIZE : DFLASH_SIZE, ERASED_BYTE);
  return bytes;
}

Memory Target::Find(std::uint32_t address, std::uint32_t length) const {
  auto inside = [&](std::uint32_t base, std::uint32_t size) {
    // Subtracting instead of adding address + length avoids 32-bit wraparound. At 0x101FFE the
    // D-Flash has 2 bytes left, so length 2 fits and 3 does not.
    return address >= base && address - base <= size && length <= size - (address - base);
  };
  if (inside(PFLASH_BASE, PFLASH_SIZE)) return Memory::PFLASH;
  if (inside(DFLASH_BASE, DFLASH_SIZE)) return Memory::DFLASH;
  return Memory::NONE;
}

std::uint8_t* Target::At(std::uint32_t address) {
  if (address >= PFLASH_BASE) {
    if (pflash.empty()) pflash.assign(PFLASH_SIZE, ERASED_BYTE);
    return pflash.data() + (address - PFLASH_BASE);
  }
  if (dflash.empty()) dflash.assign(DFLASH_SIZE, ERASED_BYTE);
  return dflash.data() + (address - DFLASH_BASE);
}

bool Target::IsErased(std::uint32_t address, std::uint32_t length, std::uint32_t& firstUsed) {
  if ((address >= PFLASH_BASE ? pflash : dflash).empty()) return true;
  const std::uint8_t* bytes = At(address);
  for (std::uint32_t i = 0; i < length; ++i) {
    if (bytes[i] != ERASED_BYTE) {
      // Written only when a used byte is found; on true the caller's value is unchanged.
      firstUsed = address + i;
      return false;
    }
  }
  return true;
}

bool Target::Load(Memory memory, const std::string& path, std::string& error) {
  std::vector<std::uint8_t>& into = memory == Memory::PFLASH ? pflash : dflash;
  const std::size_t size = memory == Memory::PFLASH ? PFLASH_SIZE : DFLASH_SIZE;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = "cannot open " + path;
    return false;
  }
  // The spare byte exposes a file that is too long without reading all of it.
  std::vector<std::uint8_t> bytes(size + 1);
  std::size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  if (got != size) {
    error = path + " holds " + std::to_string(got) + (got > size ? " or more" : "") + " bytes, " +
            MemoryName(memory) + " needs " + std::to_string(size);
    return false;
  }
  bytes.resize(size);
  // Reached only with exactly size bytes, so a failed load leaves the memory as it was.
  into = bytes;
  return true;
}

}  // namespace sim
