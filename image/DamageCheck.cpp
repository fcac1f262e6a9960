#include "image/DamageCheck.h"

#include <cstdio>
#include <vector>

#include "image/ImageLayout.h"
#include "image/TargetMap.h"

namespace image {

namespace {

struct Record {
  bool end = false;
  std::uint8_t type = 0;
  std::uint32_t address = 0;  // inside the record's region of the image
  std::uint32_t length = 0;
  const std::uint8_t* data = nullptr;  // stored, still XOR key
  std::uint8_t key = 0;
};

// The record at p as the decoder reads it; false when it breaks a limit of the format or
// its checksum does not match.
bool ReadRecord(const std::uint8_t* raw, std::uint32_t rawSize, std::uint32_t p, Record& r) {
  if (rawSize < 2 || p > rawSize - 2) return false;
  r.key = raw[p];
  const std::uint8_t typeLength = raw[p + 1] ^ r.key;
  r.type = typeLength & RECORD_TYPE_MASK;
  r.end = r.type == RECORD_END || r.type == 0xC0;
  if (r.end) return true;
  r.length = (typeLength & RECORD_LENGTH_MASK) + 1u;
  if (rawSize - p < r.length + RECORD_OVERHEAD) return false;
  r.address = static_cast<std::uint32_t>(raw[p + 4] ^ r.key) << 16 |
              static_cast<std::uint32_t>(raw[p + 3] ^ r.key) << 8 |
              static_cast<std::uint32_t>(raw[p + 2] ^ r.key);
  const std::uint32_t regionEnd = r.type == RECORD_FLASH ? FLASH_IMAGE_SIZE : EEPROM_IMAGE_SIZE;
  if (r.address + r.length > regionEnd) return false;
  r.data = raw + p + 5;
  std::uint8_t sum = 0;
  for (std::uint32_t i = 0; i < r.length; ++i) sum = static_cast<std::uint8_t>(sum + r.data[i]);
  return static_cast<std::uint8_t>(sum ^ r.key) == r.data[r.length];
}

// How many data records decode from p on, each valid, up to an end record; 0 when the chain
// breaks before one (or holds no data record).
std::uint32_t ChainToAnEnd(const std::uint8_t* raw, std::uint32_t rawSize, std::uint32_t p,
                           std::uint32_t& end) {
  std::uint32_t records = 0;
  Record r;
  while (ReadRecord(raw, rawSize, p, r)) {
    if (r.end) {
      end = p;
      return records;
    }
    ++records;
    p += r.length + RECORD_OVERHEAD;
  }
  return 0;
}

std::string Hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

// A byte of a record's region as the texts name it: FLASH 0x7E0105, EEPROM 0x100010.
std::string TargetAddress(std::uint8_t type, std::uint32_t address) {
  const TargetMemory& memory = type == RECORD_FLASH ? TARGET_FLASH : TARGET_EEPROM;
  return std::string(memory.name) + " " + Hex(memory.targetBase + address, 6);
}

}  // namespace

bool LooksDamaged(const std::uint8_t* raw, std::uint32_t rawSize, std::uint32_t endOffset,
                  std::string& reason) {
  // Two records for one byte: each byte remembers the record that gave it.
  constexpr std::uint32_t NONE = 0xFFFFFFFFu;
  std::vector<std::uint32_t> givenBy(FLASH_IMAGE_SIZE + EEPROM_IMAGE_SIZE, NONE);
  Record r;
  for (std::uint32_t p = 0; p < endOffset && ReadRecord(raw, rawSize, p, r) && !r.end;
       p += r.length + RECORD_OVERHEAD) {
    const std::uint32_t base = r.type == RECORD_FLASH ? 0 : FLASH_IMAGE_SIZE;
    for (std::uint32_t i = 0; i < r.length; ++i) {
      std::uint32_t& earlier = givenBy[base + r.address + i];
      Record first;
      // The earlier record was read at its offset before, so it reads as a data record again.
      if (earlier != NONE && ReadRecord(raw, rawSize, earlier, first) && !first.end) {
        const std::uint8_t before = first.data[r.address + i - first.address] ^ first.key;
        const std::uint8_t now = r.data[i] ^ r.key;
        if (before != now) {
          reason = "two records give " + TargetAddress(r.type, r.address + i) + " different bytes (" +
                   Hex(before, 2) + " from the record at offset " + Hex(earlier, 5) + ", " + Hex(now, 2) +
                   " from the one at " + Hex(p, 5) + ")";
          return true;
        }
      }
      earlier = p;
    }
  }

  // Behind the end record: where the next record would start if it were a data record whose
  // type bits changed (its length bits still its own), and behind an end record of six bytes.
  Record end;
  if (!ReadRecord(raw, rawSize, endOffset, end) || !end.end) return false;
  const std::uint32_t asData =
      endOffset + ((raw[endOffset + 1] ^ raw[endOffset]) & RECORD_LENGTH_MASK) + 1u + RECORD_OVERHEAD;
  for (std::uint32_t next : {asData, endOffset + RECORD_OVERHEAD}) {
    std::uint32_t chainEnd = 0;
    const std::uint32_t records = ChainToAnEnd(raw, rawSize, next, chainEnd);
    if (records == 0) continue;
    reason = std::to_string(records) + (records == 1 ? " data record follows" : " data records follow") +
             " the end record at offset " + Hex(endOffset, 5) + ", up to an end record at " +
             Hex(chainEnd, 5) +
             ": the end record is probably a damaged data record, and what follows it is never written";
    return true;
  }
  return false;
}

}  // namespace image
