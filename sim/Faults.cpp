/*
 * Turns the text form of the faults into a FaultSet and answers the simulator's questions about
 * it. ParseFaults cuts the text into items and hands each one to ParseItem, which checks it and
 * writes one setting into a Faults. A plain item goes into the common set and into the set of each
 * dongle, an @K: item into dongle K's alone, and where two items set the same value, the later one
 * wins. Work goes on in a copy that replaces the caller's set only when the whole text was good.
 * ParseIdentity separately parses the identity answer.
 */
#include "Faults.h"

#include <cstdio>
#include <cstdlib>

namespace sim {
namespace {

struct StatusCommand {
  const char* name;
  int code;
};

// The code is the first half of the key in Faults::statuses: erase#2=0x01 is stored as
// statuses[{0x13, 2}] = 1.
const StatusCommand STATUS_COMMANDS[] = {
    {"sync", 0x10}, {"init", 0x12},  {"erase", 0x13},  {"program", 0x14},
    {"read", 0x15}, {"param", 0x17}, {"phrase", 0x18},
};

// A string descriptor holds at most 126 UTF-16 characters.
constexpr std::size_t MAX_SERIAL_CHARACTERS = 126;

std::string Trim(const std::string& s) {
  std::size_t begin = s.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  std::size_t end = s.find_last_not_of(" \t\r\n");
  return s.substr(begin, end - begin + 1);
}

// Decimal, or hexadecimal after 0x; the whole text must be the number.
bool ParseNumber(const std::string& text, unsigned long long max, unsigned long long& value) {
  if (text.empty()) return false;
  int base = 10;
  std::string digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits = digits.substr(2);
  }
  // strtoull would accept a sign and wrap -1 round to a huge value, so signs are refused first. An
  // overflowing number comes back as the largest unsigned long long, which the check against max
  // then rejects.
  if (digits.empty() || digits[0] == '-' || digits[0] == '+') return false;
  char* end = nullptr;
  value = std::strtoull(digits.c_str(), &end, base);
  return end && *end == '\0' && value <= max;
}

// Splits name#index=value, the last two parts optional, then tries the names in turn. Each branch
// checks its arguments before it writes to f, so a refused item leaves f alone. Whether an item is
// accepted does not depend on what f holds; ParseFaults relies on this.
bool ParseItem(const std::string& item, Faults& f, std::string& error) {
  std::string key = item, value;
  bool hasValue = false;
  if (std::size_t eq = item.find('='); eq != std::string::npos) {
    key = Trim(item.substr(0, eq));
    value = Trim(item.substr(eq + 1));
    hasValue = true;
  }
  std::string name = key, index;
  bool hasIndex = false;
  if (std::size_t hash = key.find('#'); hash != std::string::npos) {
    name = key.substr(0, hash);
    index = key.substr(hash + 1);
    hasIndex = true;
  }
  unsigned long long n = 0, v = 0;
  auto bad = [&](const char* why) {
    error = "'" + item + "': " + why;
    return false;
  };
  auto noArgs = [&]() { return !hasValue && !hasIndex; };

  if (name == "buses" && !hasIndex) {
    if (value == "one")
      f.buses = BusLayout::ONE_DONGLE;
    else if (value == "none")
      f.buses = BusLayout::NO_DONGLE;
    else if (value == "two")
      f.buses = BusLayout::TWO_DONGLES;
    else
      return bad("buses must be one, none or two");
    // Takes back an earlier dongles=N, so the later of the two items decides the layout.
    f.dongles = 1;
    return true;
  }
  if (name == "dongles" && !hasIndex) {
    if (!hasValue || !ParseNumber(value, MAX_DONGLES, v) || v == 0) return bad("needs =N, 1 to 16");
    f.dongles = static_cast<int>(v);
    f.buses = v == 1 ? BusLayout::ONE_DONGLE : BusLayout::SEVERAL_DONGLES;
    return true;
  }
  if (name == "serials" && !hasIndex && hasValue) {
    std::vector<std::string> serials;
    std::size_t start = 0;
    // An empty part is kept, since it means no serial number string: A||C gives dongle 2 none, and
    // dongle 4 falls back to SIM-0004.
    while (true) {
      std::size_t bar = value.find('|', start);
      std::string serial =
          Trim(value.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
      // 126 characters make a descriptor of 2 + 2 * 126 = 254 bytes; one more would need 256,
      // which its one-byte length cannot hold.
      if (serial.size() > MAX_SERIAL_CHARACTERS) return bad("a serial number has at most 126 characters");
      for (char c : serial)
        if (c < 0x20 || c > 0x7E) return bad("a serial number is printable ASCII");
      serials.push_back(serial);
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    if (serials.size() > static_cast<std::size_t>(MAX_DONGLES)) return bad("at most 16 serial numbers");
    f.serials = serials;
    return true;
  }
  // The assignment yields true, which also tells the caller that the item was accepted.
  if (name == "one-bus" && noArgs()) return f.oneBus = true;
  if (name == "open-fails" && noArgs()) return f.openFails = true;
  if (name == "config-refused" && noArgs()) return f.configRefused = true;
  if (name == "claim-refused" && noArgs()) return f.claimRefused = true;
  if (name == "no-identity" && !hasValue) {
    // Without an index n stays 0, which stands for every request; a written #0 is refused.
    if (hasIndex && (!ParseNumber(index, 1u << 30, n) || n == 0))
      return bad("the request number counts from 1");
    f.noIdentity.push_back(static_cast<long>(n));
    return true;
  }
  for (const StatusCommand& command : STATUS_COMMANDS) {
    if (name != command.name) continue;
    if (!hasValue || !ParseNumber(value, 255, v)) return bad("the status must be a number from 0 to 255");
    if (hasIndex && (!ParseNumber(index, 1u << 30, n) || n == 0))
      return bad("the command number counts from 1");
    f.statuses[{command.code, static_cast<long>(n)}] = static_cast<int>(v);
    return true;
  }
  if (name == "short" || name == "short-read" || name == "short-write") {
    // The 2^30 ceiling keeps the casts below within a 32-bit int or long.
    if (!hasIndex || !ParseNumber(index, 1u << 30, n) || n == 0)
      return bad("needs #TRANSFER, counting from 1");
    if (!hasValue || !ParseNumber(value, 1u << 30, v)) return bad("needs =BYTES");
    ShortTransfer s;
    s.kind = name == "short"        ? ShortKind::ANY
             : name == "short-read" ? ShortKind::READ_ONLY
                                    : ShortKind::WRITE_ONLY;
    s.bytes = static_cast<int>(v);
    f.shortTransfers[static_cast<long>(n)] = s;
    return true;
  }
  if (name == "unplug" && !hasValue) {
    if (!hasIndex || !ParseNumber(index, 1u << 30, n)) return bad("needs #TRANSFER (0: before the first)");
    f.unplugAfter = static_cast<long>(n);
    return true;
  }
  if (name == "unplug-during" && !hasValue) {
    if (!hasIndex || !ParseNumber(index, 1u << 30, n) || n == 0)
      return bad("needs #TRANSFER, counting from 1");
    f.unplugDuring = static_cast<long>(n);
    return true;
  }
  if ((name == "latency" || name == "block-latency" || name == "command-time") && !hasIndex) {
    if (!hasValue || !ParseNumber(value, 60000000, v)) return bad("needs =MICROSECONDS, at most 60 s");
    (name == "latency"         ? f.latencyUs
     : name == "block-latency" ? f.blockLatencyUs
                               : f.commandUs) = static_cast<long>(v);
    return true;
  }
  if (name == "usb" && !hasIndex) {
    if (value == "full-speed")
      f.fullSpeed = true;
    else if (value == "instant")
      f.fullSpeed = false;
    else
      return bad("usb must be full-speed or instant");
    return true;
  }
  if (name == "corrupt" && !hasIndex && hasValue) {
    Corruption c;
    std::string address = value, mask;
    if (std::size_t colon = value.find(':'); colon != std::string::npos) {
      address = value.substr(0, colon);
      mask = value.substr(colon + 1);
    }
    if (!ParseNumber(address, 0xFFFFFF, n)) return bad("needs =ADDRESS[:MASK], a 24-bit global address");
    // An absent or empty mask leaves Corruption's default of 0x01.
    if (!mask.empty() && (!ParseNumber(mask, 255, v) || v == 0)) return bad("the mask must be 1 to 255");
    c.address = static_cast<std::uint32_t>(n);
    if (!mask.empty()) c.mask = static_cast<std::uint8_t>(v);
    f.corruptions.push_back(c);
    return true;
  }
  return bad("unknown fault");
}

}  // namespace

bool Faults::NoIdentity(long n) const {
  for (long which : noIdentity)
    if (which == 0 || which == n) return true;
  return false;
}

// The exact command wins over the entry for all of them: with erase=1,erase#3=0 the third erase
// answers 0 and the others 1.
int Faults::Status(int code, long n) const {
  if (auto it = statuses.find({code, n}); it != statuses.end()) return it->second;
  if (auto it = statuses.find({code, 0}); it != statuses.end()) return it->second;
  return -1;
}

int FaultSet::DongleCount() const {
  switch (common.buses) {
    case BusLayout::NO_DONGLE: return 0;
    case BusLayout::TWO_DONGLES: return 2;
    case BusLayout::SEVERAL_DONGLES: return common.dongles;
    default: return 1;
  }
}

// An empty entry in the list is returned as it is and means no serial number; only dongles past
// its end get a generated one.
std::string FaultSet::Serial(int k) const {
  if (k >= 1 && static_cast<std::size_t>(k) <= common.serials.size())
    return common.serials[static_cast<std::size_t>(k - 1)];
  char text[16];
  std::snprintf(text, sizeof text, "SIM-%04d", k);
  return text;
}

bool ParseFaults(const std::string& items, FaultSet& faults, std::string& error) {
  FaultSet result = faults;
  std::size_t start = 0;
  // The <= lets a trailing separator or empty text give one last empty item, which is skipped;
  // start then passes the end and the loop stops.
  while (start <= items.size()) {
    std::size_t end = items.find_first_of(",;", start);
    if (end == std::string::npos) end = items.size();
    std::string item = Trim(items.substr(start, end - start));
    start = end + 1;
    if (item.empty()) continue;
    if (item[0] != '@') {
      if (!ParseItem(item, result.common, error)) return false;
      // The same item was just accepted for the common set, so the result needs no check here.
      for (Faults& one : result.dongle) ParseItem(item, one, error);
      continue;
    }
    // @K:item, for dongle K alone.
    const std::size_t colon = item.find(':');
    unsigned long long k = 0;
    // For @3:erase=1 the colon is at 2, so substr(1, 1) is the 3. Only the first colon counts; a
    // later one, as in corrupt=ADDRESS:MASK, stays in the item.
    if (colon == std::string::npos || !ParseNumber(Trim(item.substr(1, colon - 1)), MAX_DONGLES, k) ||
        k == 0) {
      error = "'" + item + "': @K: names a dongle from 1 to 16";
      return false;
    }
    const std::string rest = Trim(item.substr(colon + 1));
    const std::string key = Trim(rest.substr(0, rest.find_first_of("=#")));
    if (key == "buses" || key == "dongles" || key == "serials" || key == "usb" || key == "one-bus") {
      error = "'" + item + "': the layout and the bus are given for every dongle, without @K:";
      return false;
    }
    if (rest.empty() || !ParseItem(rest, result.dongle[static_cast<std::size_t>(k - 1)], error)) {
      if (rest.empty()) error = "'" + item + "': nothing after @K:";
      return false;
    }
  }
  faults = result;
  return true;
}

// AB\x00C becomes A, B, 0, C and the closing 0, five bytes. That closing NUL counts toward the
// limit of 64, so 63 bytes can be given. bytes is written only on success.
bool ParseIdentity(const std::string& text, std::vector<std::uint8_t>& bytes, std::string& error) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(static_cast<std::uint8_t>(text[i]));
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '\\') {
      out.push_back('\\');
      ++i;
      continue;
    }
    unsigned long long value = 0;
    if (i + 3 < text.size() && text[i + 1] == 'x' && ParseNumber("0x" + text.substr(i + 2, 2), 255, value)) {
      out.push_back(static_cast<std::uint8_t>(value));
      i += 3;
      continue;
    }
    error = "bad escape in identity text (use \\xHH or \\\\)";
    return false;
  }
  out.push_back(0);
  if (out.size() > 64) {
    error = "identity answer longer than 64 bytes";
    return false;
  }
  bytes = out;
  return true;
}

}  // namespace sim
