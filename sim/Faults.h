#pragma once
// The faults and bus layouts the simulator can be told to show, and the one text form in
// which both CORVANTA_SIM_FAULTS and sim_configure() give them (see README.md).
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sim {

enum class BusLayout { ONE_DONGLE, NO_DONGLE, TWO_DONGLES };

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
  std::vector<Corruption> corruptions;

  bool NoIdentity(long n) const;
  // The status to answer for the n-th command of this code; -1 when no fault applies.
  int Status(int code, long n) const;
};

// Adds the comma- or semicolon-separated items to faults. On a bad item returns false, leaves faults as they
// were and says why in error.
bool ParseFaults(const std::string& items, Faults& faults, std::string& error);

// Identity text with \xHH and \\ escapes, so that bytes after the NUL can be given too.
bool ParseIdentity(const std::string& text, std::vector<std::uint8_t>& bytes, std::string& error);

}  // namespace sim
