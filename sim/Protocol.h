#pragma once
// The dongle's side of the command protocol: 64-byte command packets in on endpoint 0x01,
// 64-byte responses and data out on 0x81, and the target's flash driven in the order that
// a real dongle needs (sync, init flash, erase, then programming).
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Faults.h"
#include "Recorder.h"
#include "Target.h"
#include "Timing.h"

namespace sim {

constexpr int PACKET_BYTES = 64;
constexpr std::uint8_t STATUS_OK = 0x01;
constexpr std::uint8_t STATUS_FAILED = 0x00;
// Longest data run the dongle takes in or hands out in one go.
constexpr std::uint32_t DATA_LIMIT = 0x20000;

constexpr std::uint8_t CMD_IDENTIFY = 0x00;
constexpr std::uint8_t CMD_SYNC = 0x10;
constexpr std::uint8_t CMD_END = 0x11;
constexpr std::uint8_t CMD_INIT_FLASH = 0x12;
constexpr std::uint8_t CMD_ERASE = 0x13;
constexpr std::uint8_t CMD_PROGRAM = 0x14;
constexpr std::uint8_t CMD_READ = 0x15;
constexpr std::uint8_t CMD_PARAM = 0x17;
constexpr std::uint8_t CMD_PROGRAM_PHRASE = 0x18;
constexpr std::uint8_t CMD_DATA_OUT = 0x20;
constexpr std::uint8_t CMD_DATA_IN = 0x21;

constexpr std::uint8_t FLASH_CMD_PFLASH = 0x06;
constexpr std::uint8_t FLASH_CMD_DFLASH = 0x11;

const char* CommandName(int code);

struct World;

// One dongle's world: its target, its faults, its counters and the numbers of its transfers
// and answers, under a lock of its own. Dongle k of a layout of several is unit k; the two
// dongles of buses=two share unit 1 (one target), as do the other vendor's device and calls
// on handles the library never gave out.
struct Unit {
  int number = 0;  // from 1
  World* world = nullptr;
  std::mutex mutex;
  Target target;
  Log log;
  long transfers = 0;
  unsigned answered = 0;
  // With usb=full-speed: when the dongle is done with what it was last sent (Buses::Now).
  long long readyNs = 0;

  const Faults& faults() const;
};

// Everything of a process: the units, the faults, the record, the identity.
struct World {
  World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  FaultSet faults;
  Recorder recorder;
  std::vector<std::uint8_t> identity;
  std::atomic<int> lastParam{-1};
  std::array<Unit, MAX_DONGLES> units;
  Buses buses;

  Unit& Dongle(int k) { return units[static_cast<std::size_t>(k - 1)]; }
};

inline const Faults& Unit::faults() const {
  return world->faults.dongle[static_cast<std::size_t>(number - 1)];
}

class DongleProtocol {
 public:
  // The host wrote `offered` bytes on 0x01 in one transfer, of which `arrived` really
  // reached the dongle. The dongle takes them as the 64-byte packets they cross the wire in
  // (the last one short), one after the other. Returns the microseconds the dongle is busy
  // afterwards (its time for the commands, programming time); PacketBusyUs() has them by
  // packet.
  long Receive(Unit& unit, const std::uint8_t* bytes, int offered, int arrived);
  const std::vector<long>& PacketBusyUs() const { return packetBusyUs; }
  bool HasPending() const { return !pending.empty(); }
  // Hands out up to `size` bytes of what waits on 0x81, fewer when `limit` is lower.
  int Deliver(Unit& unit, std::uint8_t* destination, int size, int limit);
  // True once after an identity request the fault left unanswered.
  bool TakeSilence();
  // The host let go of the device: the target session and any half-done exchange end.
  void EndSession();

 private:
  enum class Stage { IDLE, SYNCED, FLASH_READY, ERASED };

  // One packet of a transfer: `offered` bytes at most 64, of which `arrived` came.
  void Packet(Unit& unit, const std::uint8_t* bytes, int offered, int arrived);
  void TakeData(Unit& unit, const std::uint8_t* bytes, int arrived);
  void EndData(Unit& unit);
  void Command(Unit& unit, const std::uint8_t* packet);
  // Counts the command and answers it: refusal null means the target accepts it, and then
  // `perform` runs unless a status fault of 0 stops it.
  template <typename Perform>
  void Answer(Unit& unit, std::uint8_t code, const std::string& what, const char* refusal, Perform perform);
  void Respond(Unit& unit, std::uint8_t code, std::uint8_t status);
  const char* CheckProgram(Unit& unit, std::uint8_t flashCommand, std::uint32_t address, std::uint32_t length,
                           std::string& detail);
  void Program(Unit& unit, std::uint32_t address, const std::uint8_t* bytes, std::uint32_t length);

  Stage stage = Stage::IDLE;
  std::vector<std::uint8_t> pending;
  std::string pendingWhat;
  bool silenced = false;
  bool expectingData = false;
  // A data run that has begun in this transfer and may go on in its next packet.
  bool collectingData = false;
  std::uint32_t announcedLength = 0;
  bool haveData = false;
  std::vector<std::uint8_t> data;
  bool readReady = false;
  std::uint32_t readAddress = 0;
  std::uint32_t readLength = 0;
  long busyUs = 0;
  std::vector<long> packetBusyUs;
};

}  // namespace sim
