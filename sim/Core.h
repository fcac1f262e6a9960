#pragma once
// What every face of the simulator shares: the devices on the buses and their descriptors,
// the world they drive (target, faults, trace and counters), and one bulk transfer with its
// numbering, short transfers, unplugging and latency. A front end (the libusb-0.1 library,
// the usbfs device) checks its own link, then hands the transfer to Simulation::Transfer,
// so both write the same trace lines and count the same counters.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Protocol.h"

namespace sim {

// The error numbers each platform's library returns, negated.
#if defined(_WIN32)
constexpr int ERR_TIMEDOUT = 116;  // libusb-win32's own value
#else
constexpr int ERR_TIMEDOUT = 110;
#endif
constexpr int ERR_NOENT = 2;
constexpr int ERR_IO = 5;
constexpr int ERR_NODEV = 19;
constexpr int ERR_INVAL = 22;
constexpr int ERR_BUSY = 16;
constexpr int ERR_PIPE = 32;

constexpr std::uint16_t DONGLE_VENDOR = 0x28E9;
constexpr std::uint16_t DONGLE_PRODUCT = 0x0002;
// Listed before the dongle: same product id, other vendor.
constexpr std::uint16_t OTHER_VENDOR = 0x1D6B;
constexpr std::uint16_t OTHER_PRODUCT = 0x0002;
constexpr std::uint8_t EP_BULK_OUT = 0x01;
constexpr std::uint8_t EP_BULK_IN = 0x81;

// One device on the simulated buses. Each keeps its own protocol state, serial number and
// plug state, so that several dongles can sit side by side.
struct Device {
  int bus = 0;
  int number = 0;
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  bool isDongle = false;
  int dongle = 0;      // which dongle (from 1, in bus order); 0 for another device
  std::string serial;  // empty: no serial number string
  // Its world; null (for a device that is not a dongle, or none) stands for unit 1.
  Unit* unit = nullptr;
  // Under the unit's lock, as is the protocol.
  bool gone = false;
  DongleProtocol protocol;

  std::string Name() const { return std::to_string(bus) + "/" + std::to_string(number); }
};

// The devices of the faults' layout, in bus order: the other vendor's device on bus 1, then
// the dongle(s): with several, the first half on bus 1 after it, the rest on bus 2.
std::vector<std::unique_ptr<Device>> MakeDevices(World& world);

// Standard descriptors as the device answers GET_DESCRIPTOR (all of them, unclipped);
// false when it stalls.
bool DescriptorBytes(const Device& device, int type, int index, int langid, std::vector<std::uint8_t>& bytes);

// One bulk transfer as a front end hands it over.
struct TransferRequest {
  const char* name = "";  // the library call it stands for (usb_bulk_write, usb_bulk_read, ...)
  std::string handle;     // the handle as the trace names it
  int endpoint = 0;
  std::uint8_t* bytes = nullptr;
  int size = 0;
  int timeout = -1;  // -1: the device does not see the client's time-out
  bool isWrite = false;
  // The front end's own checks: 0, or the error it found (and the violation, if it was
  // one); whether the interface is claimed.
  int linkError = 0;
  std::string linkViolation;  // how the client misused the link, for the trace
  bool claimed = false;
  // A read the dongle has nothing for may be left waiting (a real bus retries it) rather
  // than failing at once; the front end asks again later, or expires it.
  bool mayWait = false;
  bool expire = false;
};

struct TransferOutcome {
  int result = 0;          // bytes moved, or a negative error
  long busyUs = 0;         // how long the device stays busy afterwards (the latency model)
  long dongleBusyUs = 0;   // of that, the dongle's own work (programming) before it answers
  bool waiting = false;    // left waiting (only with mayWait); nothing was written to the trace
  bool unplugged = false;  // the device went during this transfer
};

// The world of one process: the target, faults, trace and counters, identity, and the
// transfer numbers that the faults count.
class Simulation {
 public:
  World world;

  // As at start: targets erased, faults cleared, identity as built, numbering from 1.
  void Reset();
  // The CORVANTA_SIM_* variables: output folder, identity, faults, preloaded memories.
  void ApplyEnvironment();
  // Adds faults given in the CORVANTA_SIM_FAULTS form; a bad text is reported and ignored.
  void Configure(const char* faults);
  // The same for a control: false (nothing added, error says why) on a bad text.
  bool AddFaults(const std::string& faults, std::string& error);
  // Sets the identity answer; under every unit's lock, as AddFaults.
  void SetIdentity(const std::vector<std::uint8_t>& bytes);
  // counters.txt (the whole process's) and every dongle's memory files (and counters).
  // At exit the units' locks are only tried briefly (a client thread may hold one still).
  bool WriteFiles(bool atExit = false);
  // counters.txt and the files of the dongle of this unit.
  bool WriteFilesOf(Unit& unit);
  // A counter of the whole process (the process's own calls and every unit), or of one
  // dongle's unit; -1 for an unknown name.
  long long Counter(const std::string& name);
  long long UnitCounter(int dongle, const std::string& name);

  // The unit a device's calls go to.
  Unit& UnitOf(const Device& device) { return device.unit ? *device.unit : world.Dongle(1); }
  // The next transfer's number on the device's unit (from 1, over every bulk transfer of
  // the unit's devices).
  long NumberTransfer(Device& device);
  // Runs transfer `number` (0: the next one) on `device`: the unplug and short faults, the
  // dongle's side, the trace line. Takes the unit's lock; sleep busyUs afterwards.
  TransferOutcome Transfer(Device& device, const TransferRequest& request, long number = 0);

 private:
  void Unplug(Unit& unit, Device& device, const std::string& when);
  // Memory files of dongle k (from 1) of the layout; the caller holds its unit's lock.
  bool WriteMemoryFiles(Unit& unit);
  bool WriteCounterFiles(bool atExit);
};

// Holds the lock of every unit (in order), for changes that every unit reads.
class AllUnits {
 public:
  explicit AllUnits(World& world);

 private:
  std::vector<std::unique_lock<std::mutex>> locks;
};

// A modelled wait that ends on time.
void ModelledWait(long us);

}  // namespace sim
