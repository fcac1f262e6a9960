#pragma once
// The serial number of each unit a line programs, kept in a file as decimal text (the
// whole content of the file: the number the next unit gets), and its place in the image.
//
// A round takes the counter's lock (FILE.lock beside it, which every station waits for),
// reads the next number, gives the round's units their numbers in their order and, when
// the round is over, advances the file past the last unit that succeeded, replacing it
// whole, and releases the lock. A unit that fails alone, or last, leaves its number in the
// file for the next unit. A failed unit's number that the file has gone past (a later unit
// of the same round succeeded) is kept by this counter and given to the next unit of its
// next round, before any number from the file: no two units ever share a number, and
// within one station's run none is lost. A station that stops half-way leaves the file as
// it was.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/File.h"

namespace cli {

// The largest number that fits the 4 bytes a unit holds.
constexpr std::uint64_t MAX_UNIT_SERIAL = 0xFFFFFFFFu;
constexpr std::uint32_t UNIT_SERIAL_SIZE = 4;

// Decimal digits, optionally followed by one line end. False when text is anything else or
// the number is larger than MAX_UNIT_SERIAL + 1 (a file advanced past the last number).
bool ParseUnitSerial(const std::string& text, std::uint64_t& number);

// --unit-serial's address: 0x and hexadecimal digits, or decimal digits. The 4 bytes must lie
// in the programmed part of the flash or the EEPROM, inside one 64-byte block. False with
// the reason in error.
bool ParseUnitSerialAddress(const std::string& text, std::uint32_t& address, std::string& error);

// The number as 4 bytes, big-endian, at the target address (checked by
// ParseUnitSerialAddress) of an image laid out as a data file decodes.
void PlaceUnitSerial(std::uint8_t* imageBuffer, std::uint32_t address, std::uint32_t number);

// Whether the file holds a number a unit can have, read without the lock: refuses a bad
// file before any dongle is touched. Each round reads it again under the lock.
bool CheckUnitSerialFile(const std::string& path, std::string& error);

class UnitSerialCounter {
 public:
  UnitSerialCounter() = default;
  UnitSerialCounter(const UnitSerialCounter&) = delete;
  UnitSerialCounter& operator=(const UnitSerialCounter&) = delete;
  ~UnitSerialCounter();

  // Takes the lock (calling onWait once before waiting when another program holds it) and
  // reads numbers for count units. False with the reason in error; then nothing is held.
  bool BeginRound(const std::string& path, unsigned count, const std::function<void()>& onWait,
                  std::string& error);
  // The number of the round's unit i (0 for the first); they rise in the units' order.
  std::uint32_t NumberOf(unsigned unit) const { return numbers[unit]; }
  // Ends the round: passed[i] tells whether unit i succeeded. The file is advanced past the
  // last unit that did (and left alone when none did). The lock is released either way.
  // False when the file could not be written: then the numbers of this round's units that
  // passed are still in it, and no further round may be run.
  bool FinishRound(const std::vector<bool>& passed, std::string& error);

 private:
  void Release();

  platform::FileHandle lock = platform::INVALID_FILE;
  std::string path;
  std::uint64_t first = 0;             // the file's number at the start of the round
  std::vector<std::uint32_t> numbers;  // the round's, in the units' order
  unsigned kept = 0;                   // how many of them came from spare
  std::vector<std::uint32_t> spare;    // failed units' numbers the file has gone past, rising
};

}  // namespace cli
