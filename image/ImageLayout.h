#pragma once
// Where things lie in the image buffer and in a data file.
#include <cstdint>

namespace image {

constexpr std::uint32_t DATA_FILE_SIZE = 152326;  // 0x25306, fixed size of every .DAT
constexpr std::uint32_t IMAGE_CAPACITY = DATA_FILE_SIZE;
constexpr std::uint32_t FLASH_IMAGE_OFFSET = 0;
constexpr std::uint32_t FLASH_IMAGE_SIZE = 0x20000;  // 128 KiB of P-Flash
constexpr std::uint32_t EEPROM_IMAGE_OFFSET = 0x20000;
constexpr std::uint32_t EEPROM_IMAGE_SIZE = IMAGE_CAPACITY - EEPROM_IMAGE_OFFSET;  // 0x5306
constexpr std::uint32_t EEPROM_PROGRAM_SIZE = 0x2000;  // the part that reaches D-Flash
constexpr std::uint32_t BLOCK_SIZE = 64;
constexpr std::uint32_t FLASH_BLOCK_COUNT = FLASH_IMAGE_SIZE / BLOCK_SIZE;      // 2048
constexpr std::uint32_t EEPROM_BLOCK_COUNT = EEPROM_PROGRAM_SIZE / BLOCK_SIZE;  // 128
constexpr std::uint8_t BLANK_BYTE = 0xFF;

// Record types, bits 7-6 of a record's decoded second byte.
constexpr std::uint8_t RECORD_TYPE_MASK = 0xC0;
constexpr std::uint8_t RECORD_FLASH = 0x00;
constexpr std::uint8_t RECORD_EEPROM = 0x40;
constexpr std::uint8_t RECORD_END = 0x80;  // 0xC0 ends decoding too
constexpr std::uint8_t RECORD_LENGTH_MASK = 0x3F;
constexpr std::uint32_t RECORD_OVERHEAD = 6;  // key, type/length, 3 address bytes, checksum
constexpr std::uint32_t RECORD_MAX_DATA = 64;

}  // namespace image
