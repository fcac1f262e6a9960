/*
 * Hands out consecutive serial numbers from a counter file that several stations may share.
 * BeginRound locks, reads and checks the counter, the units take first, first + 1 and so on, and
 * FinishRound stores the new value and unlocks. The lock handle also marks that a round is open,
 * so FinishRound needs a successful BeginRound before it.
 */
#include "cli/UnitSerial.h"

#include <vector>

#include "cli/Files.h"
#include "platform/SharedFile.h"

namespace cli {

bool ParseUnitSerial(const std::string& text, std::uint64_t& number) {
  std::size_t end = text.size();
  if (end > 0 && text[end - 1] == '\n') --end;
  if (end > 0 && text[end - 1] == '\r') --end;
  // The text 42 with CR LF arrives here with end at 2. Ten digits are enough for the largest
  // number and cannot overflow value.
  if (end == 0 || end > 10) return false;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  // 4294967296 passes: FinishRound stores it after unit 4294967295, and BeginRound then refuses a
  // round of one or more units.
  if (value > MAX_UNIT_SERIAL + 1) return false;
  number = value;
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
  count = units;
  lock = platform::OpenLockFile((path + ".lock").c_str());
  if (lock == platform::INVALID_FILE) {
    error = "cannot open the lock file " + path + ".lock";
    return false;
  }
  // The first try does not wait, so that onWait can tell the user before the second one does.
  if (!platform::LockExclusive(lock, 0)) {
    if (onWait) onWait();
    if (!platform::LockExclusive(lock, 1)) {
      Release();
      error = "cannot lock " + path + ".lock";
      return false;
    }
  }
  std::vector<std::uint8_t> bytes;
  std::string readError;
  if (!ReadWholeFile(path, bytes, readError)) {
    Release();
    error = "cannot read the unit serial file " + path;
    return false;
  }
  if (!ParseUnitSerial(std::string(bytes.begin(), bytes.end()), first)) {
    Release();
    error = "the unit serial file " + path + " does not hold a number from 0 to 4294967295";
    return false;
  }
  // With first at 4294967295 one unit fits and two do not. Without the test for zero units, 0 + 0
  // - 1 would wrap to a huge number.
  if (units > 0 && first + units - 1 > MAX_UNIT_SERIAL) {
    Release();
    error = "the unit serial file " + path + " has no numbers left for " + std::to_string(units) +
            (units == 1 ? " unit" : " units") + " (4 bytes end at 4294967295)";
    return false;
  }
  return true;
}

bool UnitSerialCounter::FinishRound(const std::vector<bool>& passed, std::string& error) {
  if (lock == platform::INVALID_FILE) {
    error = "no round of unit serial numbers is open";
    return false;
  }
  std::uint64_t next = first;
  // With first at 100 and the results pass, fail, pass, fail, next becomes 103: 101 is skipped and
  // 103 is given out again.
  for (unsigned i = 0; i < count && i < passed.size(); ++i)
    if (passed[i]) next = first + i + 1;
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
