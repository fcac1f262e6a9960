#pragma once
// The target microcontroller's two flash memories, by global address.
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

constexpr std::uint32_t PFLASH_BASE = 0x7E0000;
constexpr std::uint32_t PFLASH_SIZE = 0x20000;
constexpr std::uint32_t DFLASH_BASE = 0x100000;
constexpr std::uint32_t DFLASH_SIZE = 0x2000;
constexpr std::uint8_t ERASED_BYTE = 0xFF;

enum class Memory { NONE, PFLASH, DFLASH };

const char* MemoryName(Memory memory);

// An erased memory holds no bytes of its own until it is next touched (At, Bytes): a
// process keeps sixteen dongles' targets, and only those a run talks to take room.
class Target {
 public:
  Target() = default;

  void Erase();
  // The memory that holds all of [address, address + length), or NONE.
  Memory Find(std::uint32_t address, std::uint32_t length) const;
  // Pointer to the byte at address; the range must lie in one memory (see Find).
  std::uint8_t* At(std::uint32_t address);
  bool IsErased(std::uint32_t address, std::uint32_t length, std::uint32_t& firstUsed);

  const std::vector<std::uint8_t>& Bytes(Memory memory);
  void Replace(Memory memory, const std::vector<std::uint8_t>& bytes) {
    (memory == Memory::PFLASH ? pflash : dflash) = bytes;
  }
  // Replaces a whole memory with a file of exactly its size.
  bool Load(Memory memory, const std::string& path, std::string& error);

 private:
  // Empty while erased.
  std::vector<std::uint8_t> pflash;
  std::vector<std::uint8_t> dflash;
};

}  // namespace sim
