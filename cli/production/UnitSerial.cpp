/*
 * Turns a unit's serial number into image bytes and keeps the shared file the numbers come from.
 * The first functions hold no state: they check format, size and address, then write the number in
 * that form. The rest keeps the file as a SerialState, and SerialFile changes it through Update,
 * which locks, parses, applies one change, normalises and writes back. Reserve moves a number from
 * next or returned into reserved; Use then removes it for good, while Return, or ReturnDead for a
 * holder that is gone, makes it available again. A layout has to pass ParseUnitSerialAddress
 * before PlaceUnitSerial uses it.
 */
#include "cli/production/UnitSerial.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "cli/production/Files.h"
#include "image/ImageLayout.h"
#include "image/TargetMap.h"
#include "platform/AtomicFile.h"
#include "platform/File.h"
#include "platform/SharedFile.h"
#include "platform/Text.h"

namespace cli {

namespace {

using Json = nlohmann::ordered_json;

// Wraps on overflow: PowerOf(256, 8) would come out as 0, which is why MaxUnitSerial does not call
// it for 8 binary bytes.
std::uint64_t PowerOf(std::uint64_t base, unsigned exponent) {
  std::uint64_t value = 1;
  for (unsigned i = 0; i < exponent; ++i) value *= base;
  return value;
}

}  // namespace

// The match is exact, and format is written only on a match: BE or an empty text leaves the
// caller's value as it was.
bool ParseSerialFormat(const std::string& text, SerialFormat& format) {
  static const std::pair<const char*, SerialFormat> NAMES[] = {{"be", SerialFormat::BigEndian},
                                                               {"le", SerialFormat::LittleEndian},
                                                               {"ascii", SerialFormat::Ascii},
                                                               {"bcd", SerialFormat::Bcd}};
  for (const auto& name : NAMES) {
    if (text == name.first) {
      format = name.second;
      return true;
    }
  }
  return false;
}

std::uint64_t MaxUnitSerial(unsigned size, SerialFormat format) {
  // One below the largest 64-bit value: a file advanced past the last number must say so.
  constexpr std::uint64_t CEILING = std::numeric_limits<std::uint64_t>::max() - 1;
  // With 4 bytes the binary forms reach 4294967295, ASCII 9999 and BCD, at two digits a byte,
  // 99999999.
  switch (format) {
    case SerialFormat::BigEndian:
    case SerialFormat::LittleEndian: return size >= 8 ? CEILING : PowerOf(256, size) - 1;
    case SerialFormat::Ascii: return PowerOf(10, size) - 1;
    case SerialFormat::Bcd: return PowerOf(10, 2 * size) - 1;
  }
  return 0;
}

std::string UnitSerialCapacityText(unsigned size, SerialFormat format) {
  // Indexed by the enumerator's value, so the order here has to follow SerialFormat's and a new
  // format needs its entry.
  static const char* const KINDS[] = {"big-endian", "little-endian", "of ASCII digits", "of BCD"};
  return std::to_string(size) + (size == 1 ? " byte " : " bytes ") + KINDS[static_cast<int>(format)] +
         (size == 1 ? " ends at " : " end at ") + std::to_string(MaxUnitSerial(size, format));
}

bool ParseUnitSerialAddress(const std::string& text, unsigned size, std::uint32_t& address,
                            std::string& error) {
  std::uint64_t value = 0;
  if (!platform::ParseAddress(text, value)) {
    error = "--unit-serial " + text + ": not an address (0x and hexadecimal digits, or decimal digits)";
    return false;
  }
  // The range is tested while the value still has 64 bits: cast first, 0x100000000 would turn into
  // address 0.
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
  // Blocks are counted from the memory's own base. A 4-byte number at offset 62 needs 62 + 4 = 66
  // bytes and is refused; offset 60 ends exactly at 64 and is the last that fits, shown in the
  // message as 3C, 7C, BC or FC.
  const std::uint32_t inBlock = (at - memory->targetBase) % image::BLOCK_SIZE;
  if (inBlock + size > image::BLOCK_SIZE) {
    // The last offset a number of this size may start at, in each quarter of 256.
    const unsigned last = image::BLOCK_SIZE - size;
    error = platform::Format(
        "--unit-serial 0x%06X: the %u %s would cross the %s block boundary at 0x%06X; "
        "choose an address whose last two hexadecimal digits are at most %02X, %02X, %02X or %02X",
        static_cast<unsigned>(at), size, size == 1 ? "byte" : "bytes", memory->name,
        static_cast<unsigned>(at - inBlock + image::BLOCK_SIZE), last, last + 64, last + 128, last + 192);
    return false;
  }
  address = at;
  return true;
}

// In 4 bytes, 258 becomes 00 00 01 02 big-endian, 02 01 00 00 little-endian, the characters 0258
// in ASCII and 00 00 02 58 in BCD. Digits are taken from the low end, so a number above
// MaxUnitSerial would silently lose its high ones. An address in no memory leaves the image
// unchanged.
void PlaceUnitSerial(std::uint8_t* imageBuffer, const UnitSerialLayout& layout, std::uint64_t number) {
  const image::TargetMemory* memory = image::MemoryHoldingAddress(layout.address);
  if (memory == nullptr) return;
  std::uint8_t* at = imageBuffer + memory->ImageOffsetOf(layout.address);
  const unsigned n = layout.size;
  for (unsigned i = 0; i < n; ++i) {
    switch (layout.format) {
      case SerialFormat::BigEndian: at[n - 1 - i] = static_cast<std::uint8_t>(number >> (8 * i)); break;
      case SerialFormat::LittleEndian: at[i] = static_cast<std::uint8_t>(number >> (8 * i)); break;
      case SerialFormat::Ascii:
        at[n - 1 - i] = static_cast<std::uint8_t>('0' + number % 10);
        number /= 10;
        break;
      case SerialFormat::Bcd: {
        // For 258 the first pass stores 0x58 in the last byte and leaves 2; the next stores 0x02
        // before it.
        const unsigned low = static_cast<unsigned>(number % 10);
        const unsigned high = static_cast<unsigned>(number / 10 % 10);
        at[n - 1 - i] = static_cast<std::uint8_t>(high << 4 | low);
        number /= 100;
        break;
      }
    }
  }
}

bool UnitSerialBytesErased(const std::uint8_t* imageBuffer, const UnitSerialLayout& layout) {
  const image::TargetMemory* memory = image::MemoryHoldingAddress(layout.address);
  // An address in no memory counts as not erased, so a caller that asks first refuses it.
  if (memory == nullptr) return false;
  const std::uint8_t* at = imageBuffer + memory->ImageOffsetOf(layout.address);
  return std::all_of(at, at + layout.size, [](std::uint8_t byte) { return byte == 0xFF; });
}

bool ParseUnitSerial(const std::string& text, std::uint64_t& number) {
  std::size_t end = text.size();
  // The line feed goes before the carriage return, so a CR LF pair is removed whole; a second line
  // end stays and fails the digit test.
  if (end > 0 && text[end - 1] == '\n') --end;
  if (end > 0 && text[end - 1] == '\r') --end;
  if (end == 0 || end > 20) return false;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
    // Tests for overflow before multiplying. With 1844674407370955161 read so far, a last digit 5
    // gives the largest 64-bit value and passes, while for 6 the limit drops to
    // 1844674407370955160 and the text is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  number = value;
  return true;
}

namespace {

// Returned numbers rising and once each; those just below next make next smaller again, so
// that a file whose last unit failed reads as it did before.
void Normalise(SerialState& state) {
  // Sorting comes first: unique removes only neighbours, and the loop below needs the largest
  // number at the back.
  std::sort(state.returned.begin(), state.returned.end());
  state.returned.erase(std::unique(state.returned.begin(), state.returned.end()), state.returned.end());
  // With next 8 and returned 3, 6, 7 this ends at next 6 and returned 3. A number still reserved
  // or already used is not in returned, so it stops the descent and next never falls to or below
  // it.
  while (!state.returned.empty() && state.returned.back() + 1 == state.next) {
    state.returned.pop_back();
    --state.next;
  }
}

// The text has no subject, because ReadState puts the file's name in front of it. Returning false
// lets a caller report and fail in one statement.
bool Damaged(const std::string& why, std::string& error) {
  error = "is damaged (" + why + ")";
  return false;
}

}  // namespace

// On failure state may be partly filled and must not be used. Keys other than the three read here
// are ignored, and are lost when the state is next written.
bool ParseSerialState(const std::string& text, SerialState& state, std::string& error) {
  state = SerialState();
  if (ParseUnitSerial(text, state.next)) return true;
  // With exceptions off, text that does not parse comes back as a discarded value. A bare JSON
  // number with spaces around it parses but is no object, so it is refused as well.
  const Json object = Json::parse(text, nullptr, false);
  if (object.is_discarded() || !object.is_object())
    return Damaged("neither a decimal number nor the JSON state of the numbers", error);
  const auto number = [](const Json& value) { return value.is_number_unsigned(); };
  // The contains test has to come first: object is const, and operator[] on a missing key of a
  // const object is undefined. The unsigned test keeps out negative numbers and fractions.
  if (!object.contains("next") || !number(object["next"])) return Damaged("no next number", error);
  state.next = object["next"].get<std::uint64_t>();
  if (object.contains("returned")) {
    if (!object["returned"].is_array()) return Damaged("returned is not a list", error);
    for (const Json& value : object["returned"]) {
      if (!number(value) || value.get<std::uint64_t>() >= state.next)
        return Damaged("a returned number that was never handed out", error);
      state.returned.push_back(value.get<std::uint64_t>());
    }
  }
  if (object.contains("reserved")) {
    if (!object["reserved"].is_array()) return Damaged("reserved is not a list", error);
    for (const Json& value : object["reserved"]) {
      // The type of each field is checked before its get, which would throw on a wrong one, and
      // the process id's range before it is cut to 32 bits.
      if (!value.is_object() || !value.contains("number") || !number(value["number"]) ||
          value["number"].get<std::uint64_t>() >= state.next || !value.contains("pid") ||
          !number(value["pid"]) || value["pid"].get<std::uint64_t>() > 0xFFFFFFFFu ||
          !value.contains("host") || !value["host"].is_string() || !value.contains("started") ||
          !value["started"].is_string())
        return Damaged("a reservation without its number, process id, host and start", error);
      SerialReservation reservation;
      reservation.number = value["number"].get<std::uint64_t>();
      reservation.pid = static_cast<std::uint32_t>(value["pid"].get<std::uint64_t>());
      reservation.host = value["host"].get<std::string>();
      reservation.started = value["started"].get<std::string>();
      state.reserved.push_back(reservation);
    }
  }
  // Duplicates are looked for before Normalise, which would quietly merge a number returned twice.
  // A number in both lists could be handed to a second unit while the first still holds it.
  std::vector<std::uint64_t> all = state.returned;
  for (const SerialReservation& reservation : state.reserved) all.push_back(reservation.number);
  std::sort(all.begin(), all.end());
  if (std::adjacent_find(all.begin(), all.end()) != all.end())
    return Damaged("a number both returned and reserved, or twice", error);
  Normalise(state);
  return true;
}

std::string SerialStateText(const SerialState& state) {
  if (state.returned.empty() && state.reserved.empty()) return std::to_string(state.next);
  Json object;
  object["next"] = state.next;
  object["returned"] = state.returned;
  Json reserved = Json::array();
  for (const SerialReservation& reservation : state.reserved)
    reserved.push_back(Json{{"number", reservation.number},
                            {"pid", reservation.pid},
                            {"host", reservation.host},
                            {"started", reservation.started}});
  object["reserved"] = reserved;
  // The replace handler puts a substitute character where a host name is not valid UTF-8; the
  // default handler would throw and leave the change unwritten.
  return object.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

SerialOwner SerialOwner::ThisProcess() {
  SerialOwner owner;
  owner.pid = platform::ProcessId();
  owner.host = platform::HostName();
  owner.started = platform::ProcessStartMark(owner.pid);
  return owner;
}

bool ReservationHolderAlive(const SerialReservation& reservation, const std::string& thisHost) {
  if (reservation.host != thisHost) return true;
  const std::string mark = platform::ProcessStartMark(reservation.pid);
  // An empty mark means that no such process runs. A "?" on either side leaves the start unknown
  // and counts as alive, since returning a number too early could put it on two boards.
  if (mark.empty()) return false;
  return mark == "?" || reservation.started == "?" || mark == reservation.started;
}

namespace {

// With next 10 and dead reservations of 8 and 9, both pass through returned and Normalise brings
// next back to 8. The count is therefore kept apart, as returned may end up empty.
unsigned ReturnDead(SerialState& state, const std::string& thisHost) {
  unsigned recovered = 0;
  std::vector<SerialReservation> kept;
  for (const SerialReservation& reservation : state.reserved) {
    if (ReservationHolderAlive(reservation, thisHost)) {
      kept.push_back(reservation);
    } else {
      state.returned.push_back(reservation.number);
      ++recovered;
    }
  }
  state.reserved = kept;
  Normalise(state);
  return recovered;
}

}  // namespace

SerialFile::SerialFile(const std::string& path, std::uint64_t maxNumber, SerialOwner owner,
                       std::function<void()> onWait)
    // A link shared by stations names one file: its lock and its replacement are the file's
    // own, in its folder, never a private copy where the link was.
    : path(platform::FollowLinks(path)),
      maxNumber(maxNumber),
      owner(std::move(owner)),
      onWait(std::move(onWait)) {}

namespace {

bool ReadState(const std::string& path, SerialState& state, std::string& error) {
  std::vector<std::uint8_t> bytes;
  std::string readError;
  if (!ReadWholeFile(path, bytes, readError)) {
    error = "cannot read the unit serial file " + path + " (" + readError + ")";
    return false;
  }
  std::string why;
  if (!ParseSerialState(std::string(bytes.begin(), bytes.end()), state, why)) {
    error = "the unit serial file " + path + " " + why;
    return false;
  }
  return true;
}

}  // namespace

bool SerialFile::Check(std::string& error) const {
  SerialState state;
  if (!ReadState(path, state, error)) return false;
  // Parsing has sorted returned, so its front is the lowest; if that one is too large for the
  // unit's bytes, they all are. The answer is only a snapshot, and Reserve tests again under the
  // lock.
  const bool returnedFits = !state.returned.empty() && state.returned.front() <= maxNumber;
  if (state.next > maxNumber && !returnedFits) {
    error = "the unit serial file " + path + " has no numbers left (its next is " +
            std::to_string(state.next) + ", and " + std::to_string(maxNumber) +
            " is the largest the unit's bytes hold)";
    return false;
  }
  return true;
}

bool SerialFile::Update(const std::function<bool(SerialState&, std::string&)>& change, std::string& error) {
  // The lock sits on a file of its own because the serial file is replaced on each write: a lock
  // on it would stay with the old file while another station opened the new one.
  const std::string lockPath = path + ".lock";
  platform::FileHandle lock = platform::OpenLockFile(lockPath.c_str());
  if (lock == platform::INVALID_FILE) {
    error = "cannot open the lock file " + lockPath;
    return false;
  }
  // The first try tells whether another station holds the lock, so onWait is called only when
  // there is a wait to announce.
  if (!platform::LockExclusive(lock, 0)) {
    if (onWait) onWait();
    if (!platform::LockExclusive(lock, 1)) {
      platform::CloseFile(lock);
      error = "cannot lock " + lockPath;
      return false;
    }
  }
  // Read only once the lock is held; two stations reading earlier could both see the same next and
  // hand it out twice.
  SerialState state;
  bool ok = ReadState(path, state, error);
  const std::string before = ok ? SerialStateText(state) : std::string();
  if (ok) ok = change(state, error);
  if (ok) {
    Normalise(state);
    const std::string text = SerialStateText(state);
    // Both texts come from SerialStateText, so a change that alters nothing leaves the file alone,
    // even if its spacing or order differs from what would be written.
    if (text != before) {
      platform::AtomicFile out(path);
      std::string reason;
      if (!out.Open(reason) || !out.Write(text.data(), text.size(), reason) || !out.Commit(reason)) {
        error = "cannot write the unit serial file " + path + " (" + reason + ")";
        ok = false;
      }
    }
  }
  // Closed only after the commit, so the next station to get the lock reads the new state.
  // Failures after locking come through here too.
  platform::CloseFile(lock);
  return ok;
}

bool SerialFile::Read(SerialState& state, std::string& error) {
  return Update(
      [&state](SerialState& current, std::string&) {
        state = current;
        return true;
      },
      error);
}

bool SerialFile::RecoverDead(unsigned& recovered, std::string& error) {
  recovered = 0;
  // recovered is set before the file is written, so it counts only when this returns true.
  return Update(
      [this, &recovered](SerialState& state, std::string&) {
        recovered = ReturnDead(state, owner.host);
        return true;
      },
      error);
}

bool SerialFile::Reserve(unsigned count, std::vector<std::uint64_t>& numbers, std::string& error) {
  numbers.clear();
  std::vector<std::uint64_t> taken;
  const bool ok = Update(
      [this, count, &taken](SerialState& state, std::string& why) {
        // Comes first so that dead stations' numbers can be taken in this same call. If the
        // reservation is then refused, nothing is written and they stay reserved in the file.
        ReturnDead(state, owner.host);
        std::vector<std::uint64_t> left;
        for (std::uint64_t number : state.returned) {
          // With next 10, returned 3 and 5 and a count of 3, the unit numbers are 3, 5 and 10, and
          // next becomes 11. A returned number above maxNumber, possible when units with more
          // bytes share the file, stays for them.
          if (taken.size() < count && number <= maxNumber)
            taken.push_back(number);
          else
            left.push_back(number);
        }
        const std::uint64_t fresh = count - taken.size();
        // Written as a subtraction so that nothing overflows, with next tested first so that it
        // cannot wrap. For a maximum of 255 and next 254, two fresh numbers fit (1 is not below 1)
        // and three do not.
        if (fresh > 0 && (state.next > maxNumber || maxNumber - state.next < fresh - 1)) {
          why = "the unit serial file " + path + " has no numbers left for " + std::to_string(fresh) +
                (fresh == 1 ? " unit" : " units") + " (its next is " + std::to_string(state.next) + ", and " +
                std::to_string(maxNumber) + " is the largest the unit's bytes hold)";
          taken.clear();
          return false;
        }
        for (std::uint64_t i = 0; i < fresh; ++i) taken.push_back(state.next++);
        state.returned = left;
        for (std::uint64_t number : taken)
          state.reserved.push_back(SerialReservation{number, owner.pid, owner.host, owner.started});
        return true;
      },
      error);
  // Handed over only after the file holds the reservations; numbers from a failed write could be
  // given to another station as well.
  if (ok) numbers = taken;
  return ok;
}

namespace {

// Takes this owner's reservation of number out of state; false when it holds none.
bool Unreserve(SerialState& state, std::uint64_t number) {
  // Found by number alone, which is enough because ParseSerialState refuses a state that holds a
  // number twice.
  const auto found = std::find_if(state.reserved.begin(), state.reserved.end(),
                                  [number](const SerialReservation& r) { return r.number == number; });
  if (found == state.reserved.end()) return false;
  state.reserved.erase(found);
  return true;
}

}  // namespace

bool SerialFile::Use(std::uint64_t number, std::string& error) {
  return Update(
      [this, number](SerialState& state, std::string& why) {
        // The number goes into no list and next stays above it, so it is never handed out again.
        if (Unreserve(state, number)) return true;
        why = "unit serial " + std::to_string(number) + " is no longer reserved in " + path +
              " (another station returned it); it may be given to another unit";
        return false;
      },
      error);
}

bool SerialFile::Return(std::uint64_t number, std::string& error) {
  return Update(
      [this, number](SerialState& state, std::string& why) {
        if (!Unreserve(state, number)) {
          why = "unit serial " + std::to_string(number) + " is no longer reserved in " + path;
          return false;
        }
        // Update normalises afterwards: returning 7 while next is 8 makes next 7 again, and with
        // no other entries the file is back to plain text.
        state.returned.push_back(number);
        return true;
      },
      error);
}

}  // namespace cli
