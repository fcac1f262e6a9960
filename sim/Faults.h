#pragma once
// The faults and bus layouts the simulator can be told to show, and the one text form in
// which both CORVANTA_SIM_FAULTS and sim_configure() give them (see README.md).
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sim {

// Most dongles a layout can show.
constexpr int MAX_DONGLES = 16;

// ONE_DONGLE: the foreign device and one dongle on bus 1. TWO_DONGLES: a second dongle alone
// on bus 2, both driving one target. SEVERAL_DONGLES: `dongles` dongles over buses 1 and 2,
// each with a target, counters and transfer numbers of its own.
enum class BusLayout { ONE_DONGLE, NO_DONGLE, TWO_DONGLES, SEVERAL_DONGLES };

enum class ShortKind { ANY, READ_ONLY, WRITE_ONLY };

struct ShortTransfer {
  ShortKind kind = ShortKind::ANY;
  int bytes = 0;
};

struct Corruption {
  std::uint32_t address = 0;
  std::uint8_t mask = 0x01;
};

struct Faults {
  BusLayout buses = BusLayout::ONE_DONGLE;
  int dongles = 1;      // with SEVERAL_DONGLES
  bool oneBus = false;  // one-bus: all of them on bus 1
  // Serial number strings by dongle (the first for dongle 1); an empty one: no serial
  // number string. Dongles beyond the list are SIM-0001, SIM-0002, ...
  std::vector<std::string> serials;
  bool openFails = false;
  bool configRefused = false;
  bool claimRefused = false;
  // Identity requests left unanswered: the n-th (from 1), or every one when it holds 0.
  std::vector<long> noIdentity;
  // (command code, n-th command of that code or 0 for every one) -> status answered.
  std::map<std::pair<int, long>, int> statuses;
  // Transfer number (from 1, counting every bulk read and write) -> bytes really moved.
  std::map<long, ShortTransfer> shortTransfers;
  // The device is gone after this transfer; -1: never.
  long unplugAfter = -1;
  // The device goes while this transfer is under way: it is taken, nothing moves, and the
  // transfer ends without data; -1: never.
  long unplugDuring = -1;
  long latencyUs = 0;
  long blockLatencyUs = 0;
  // The dongle's own time for every command packet it takes.
  long commandUs = 0;
  // usb=full-speed: transfers go in the 1 ms frames of a full-speed bus (Timing.h).
  bool fullSpeed = false;
  std::vector<Corruption> corruptions;

  bool NoIdentity(long n) const;
  // The status to answer for the n-th command of this code; -1 when no fault applies.
  int Status(int code, long n) const;
};

// The faults of a process: the items given for every dongle (and the layout), and for each
// dongle those items together with the ones addressed to it (`@K:item`).
struct FaultSet {
  Faults common;
  std::array<Faults, MAX_DONGLES> dongle;

  // The dongles of the layout, and the serial number string of dongle k (from 1).
  int DongleCount() const;
  std::string Serial(int k) const;
};

// Adds the comma- or semicolon-separated items to faults. On a bad item returns false, leaves faults as they
// were and says why in error.
bool ParseFaults(const std::string& items, FaultSet& faults, std::string& error);

// Identity text with \xHH and \\ escapes, so that bytes after the NUL can be given too.
bool ParseIdentity(const std::string& text, std::vector<std::uint8_t>& bytes, std::string& error);

}  // namespace sim
