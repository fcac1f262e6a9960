#pragma once
// What every face of the simulator shares: the devices on the buses and their descriptors,
// the world they drive (target, faults, trace and counters), and one bulk transfer with its
// numbering, short transfers, unplugging and latency. A front end (the libusb-0.1 library,
// the usbfs device) checks its own link, then hands the transfer to Simulation::Transfer,
// so both write the same trace lines and count the same counters.
#include <cstdint>
#include <memory>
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
  std::string serial;
  bool gone = false;
  DongleProtocol protocol;

  std::string Name() const { return std::to_string(bus) + "/" + std::to_string(number); }
};

// The devices of a bus layout, in bus order: the other vendor's device on bus 1, then the
// dongle(s).
std::vector<std::unique_ptr<Device>> MakeDevices(BusLayout layout);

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
  // The front end's own checks: 0, or the error it found (and recorded as a violation);
  // whether the interface is claimed.
  int linkError = 0;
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

  // As at start: target erased, faults cleared, identity as built, numbering from 1.
  void Reset();
  // The CORVANTA_SIM_* variables: output folder, identity, faults, preloaded memories.
  void ApplyEnvironment();
  // Adds faults given in the CORVANTA_SIM_FAULTS form; a bad text is reported and ignored.
  void Configure(const char* faults);
  // Counters.txt and the memory files.
  bool WriteFiles();

  // The next transfer's number (from 1, over every bulk transfer of every device).
  long NumberTransfer();
  // Runs transfer `number` on `device`: the unplug and short faults, the dongle's side,
  // the trace line. Call with the front end's lock held; sleep busyUs after releasing it.
  TransferOutcome Transfer(Device& device, const TransferRequest& request, long number);

 private:
  void Unplug(Device& device, const std::string& when);

  long transfers = 0;
};

// A modelled wait that ends on time.
void ModelledWait(long us);

}  // namespace sim
