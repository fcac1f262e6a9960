#pragma once
// The serial number of each unit a line programs, kept in a file as decimal text (the
// whole content of the file: the number the next unit gets).
//
// A round takes the counter's lock (FILE.lock beside it, which every station waits for),
// reads the next number, gives the round's units consecutive numbers in their order and,
// when the round is over, advances the file past the last unit that succeeded, replacing
// it whole, and releases the lock. A failed unit's number is so given again to the next
// unit, and a station that stops half-way leaves the file as it was.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/File.h"

namespace cli {

// The largest number that fits the 4 bytes a unit holds.
constexpr std::uint64_t MAX_UNIT_SERIAL = 0xFFFFFFFFu;

// Decimal digits, optionally followed by one line end. False when text is anything else or
// the number is larger than MAX_UNIT_SERIAL + 1 (a file advanced past the last number).
bool ParseUnitSerial(const std::string& text, std::uint64_t& number);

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
  // The number of the round's unit i (0 for the first).
  std::uint32_t NumberOf(unsigned unit) const { return static_cast<std::uint32_t>(first + unit); }
  // Ends the round: passed[i] tells whether unit i succeeded. The file is advanced past the
  // last unit that did (and left alone when none did); numbers of failed units before it
  // are not used again, so no two units share a number. The lock is released either way.
  bool FinishRound(const std::vector<bool>& passed, std::string& error);

 private:
  void Release();

  platform::FileHandle lock = platform::INVALID_FILE;
  std::string path;
  std::uint64_t first = 0;
  unsigned count = 0;
};

}  // namespace cli
