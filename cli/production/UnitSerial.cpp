#include "cli/production/UnitSerial.h"

#include <algorithm>
#include <vector>

#include "cli/production/Files.h"
#include "image/ImageLayout.h"
#include "image/TargetMap.h"
#include "platform/SharedFile.h"
#include "platform/Text.h"

namespace cli {

bool ParseUnitSerial(const std::string& text, std::uint64_t& number) {
  std::size_t end = text.size();
  if (end > 0 && text[end - 1] == '\n') --end;
  if (end > 0 && text[end - 1] == '\r') --end;
  if (end == 0 || end > 10) return false;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  if (value > MAX_UNIT_SERIAL + 1) return false;
  number = value;
  return true;
}

bool ParseUnitSerialAddress(const std::string& text, std::uint32_t& address, std::string& error) {
  std::uint64_t value = 0;
  if (!platform::ParseAddress(text, value)) {
    error = "--unit-serial " + text + ": not an address (0x and hexadecimal digits, or decimal digits)";
    return false;
  }
  const image::TargetMemory* memory =
      value <= 0xFFFFFFFFu ? image::MemoryHoldingAddress(static_cast<std::uint32_t>(value)) : nullptr;
  if (memory == nullptr) {
    error = platform::Format(
        "--unit-serial 0x%06llX: outside what a run programs (FLASH 0x%06X..0x%06X, EEPROM "
        "0x%06X..0x%06X)",
        static_cast<unsigned long long>(value), image::TARGET_FLASH.targetBase,
        image::TARGET_FLASH.TargetEnd() - 1, image::TARGET_EEPROM.targetBase,
        image::TARGET_EEPROM.TargetEnd() - 1);
    return false;
  }
  const std::uint32_t at = static_cast<std::uint32_t>(value);
  const std::uint32_t inBlock = (at - memory->targetBase) % image::BLOCK_SIZE;
  if (inBlock + UNIT_SERIAL_SIZE > image::BLOCK_SIZE) {
    error = platform::Format(
        "--unit-serial 0x%06X: the 4 bytes would cross the %s block boundary at 0x%06X; "
        "choose an address whose last two hexadecimal digits are at most 3C, 7C, BC or FC",
        static_cast<unsigned>(at), memory->name, static_cast<unsigned>(at - inBlock + image::BLOCK_SIZE));
    return false;
  }
  address = at;
  return true;
}

void PlaceUnitSerial(std::uint8_t* imageBuffer, std::uint32_t address, std::uint32_t number) {
  const image::TargetMemory* memory = image::MemoryHoldingAddress(address);
  if (memory == nullptr) return;
  std::uint8_t* at = imageBuffer + memory->ImageOffsetOf(address);
  for (std::uint32_t i = 0; i < UNIT_SERIAL_SIZE; ++i)
    at[i] = static_cast<std::uint8_t>(number >> (8 * (UNIT_SERIAL_SIZE - 1 - i)));
}

namespace {

bool ReadCounterFile(const std::string& path, std::uint64_t& number, std::string& error) {
  std::vector<std::uint8_t> bytes;
  std::string readError;
  if (!ReadWholeFile(path, bytes, readError)) {
    error = "cannot read the unit serial file " + path + " (" + readError + ")";
    return false;
  }
  if (!ParseUnitSerial(std::string(bytes.begin(), bytes.end()), number)) {
    error = "the unit serial file " + path + " does not hold a number from 0 to 4294967295";
    return false;
  }
  return true;
}

}  // namespace

bool CheckUnitSerialFile(const std::string& path, std::string& error) {
  std::uint64_t number = 0;
  if (!ReadCounterFile(path, number, error)) return false;
  if (number > MAX_UNIT_SERIAL) {
    error = "the unit serial file " + path + " has no numbers left (4 bytes end at 4294967295)";
    return false;
  }
  return true;
}

UnitSerialCounter::~UnitSerialCounter() {
  Release();
}

void UnitSerialCounter::Release() {
  platform::CloseFile(lock);
  lock = platform::INVALID_FILE;
}

bool UnitSerialCounter::BeginRound(const std::string& counterPath, unsigned units,
                                   const std::function<void()>& onWait, std::string& error) {
  Release();
  path = counterPath;
  numbers.clear();
  kept = 0;
  lock = platform::OpenLockFile((path + ".lock").c_str());
  if (lock == platform::INVALID_FILE) {
    error = "cannot open the lock file " + path + ".lock";
    return false;
  }
  if (!platform::LockExclusive(lock, 0)) {
    if (onWait) onWait();
    if (!platform::LockExclusive(lock, 1)) {
      Release();
      error = "cannot lock " + path + ".lock";
      return false;
    }
  }
  if (!ReadCounterFile(path, first, error)) {
    Release();
    return false;
  }
  kept = std::min<unsigned>(units, static_cast<unsigned>(spare.size()));
  const unsigned fresh = units - kept;
  if (fresh > 0 && first + fresh - 1 > MAX_UNIT_SERIAL) {
    Release();
    error = "the unit serial file " + path + " has no numbers left for " + std::to_string(fresh) +
            (fresh == 1 ? " unit" : " units") + " (4 bytes end at 4294967295)";
    return false;
  }
  numbers.assign(spare.begin(), spare.begin() + kept);
  for (unsigned i = 0; i < fresh; ++i) numbers.push_back(static_cast<std::uint32_t>(first + i));
  return true;
}

bool UnitSerialCounter::FinishRound(const std::vector<bool>& passed, std::string& error) {
  if (lock == platform::INVALID_FILE) {
    error = "no round of unit serial numbers is open";
    return false;
  }
  const auto unitPassed = [&passed](std::size_t i) { return i < passed.size() && passed[i]; };
  std::uint64_t next = first;
  for (std::size_t i = kept; i < numbers.size(); ++i)
    if (unitPassed(i)) next = std::uint64_t{numbers[i]} + 1;
  // What stays spare: the kept numbers not used this round, and every failed unit's number
  // that the file no longer holds.
  std::vector<std::uint32_t> left(spare.begin() + kept, spare.end());
  for (std::size_t i = 0; i < numbers.size(); ++i)
    if (!unitPassed(i) && numbers[i] < next) left.push_back(numbers[i]);
  std::sort(left.begin(), left.end());
  spare = left;
  numbers.clear();
  kept = 0;
  bool ok = true;
  if (next != first) {
    const std::string text = std::to_string(next);
    ok = platform::ReplaceFileContents(path.c_str(), text.data(), static_cast<std::uint32_t>(text.size())) !=
         0;
    if (!ok)
      error = "cannot write the unit serial file " + path + " (it still holds " + std::to_string(first) + ")";
  }
  Release();
  return ok;
}

}  // namespace cli
