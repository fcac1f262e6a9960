// The simulated USB library: the 36 libusb-0.1 entry points, the buses and devices they
// walk, and the sim_* control functions. One lock guards all of it.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "Protocol.h"
#include "SimUsb.h"

#if defined(_WIN32)
#define SIM_EXPORT extern "C"
#else
// C linkage keeps the plain libusb-0.1 names, and default visibility keeps them exported even when
// the library is built with hidden symbols.
#define SIM_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#ifndef SIM_DONGLE_IDENTITY
#error "SIM_DONGLE_IDENTITY must name the dongle's identity text"
#endif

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

// A device with the libusb-0.1 records a client walks: record points to config, that to interface,
// altsetting and endpoints, all inside this object. It must therefore stay at one address, and it
// lives in State::everyDevice behind a unique_ptr. FindDevice maps a client's record pointer back
// to it.
struct SimDevice {
  usb_device record{};
  usb_config_descriptor config{};
  usb_interface interface {};
  usb_interface_descriptor altsetting{};
  usb_endpoint_descriptor endpoints[2]{};
  bool isDongle = false;
  bool gone = false;
  // Whether the last scan linked it; LinkDevices compares this with gone to count arrivals and
  // departures.
  bool listed = false;
  int busNumber = 0;
  int deviceNumber = 0;
  DongleProtocol protocol;
  // The handle that holds interface 0, or null. It matches usb_dev_handle::claimed: a handle is
  // claimed exactly when its device's claimedBy points to it, so claim, release and close change
  // both together.
  struct usb_dev_handle* claimedBy = nullptr;
};

// Keeps gone devices in its list too; the list the client sees is the one LinkDevices threads
// through the records.
struct SimBus {
  usb_bus record{};
  std::vector<SimDevice*> devices;
};

// What usb_open gives out. Closing only clears open: the object stays in State::everyHandle, so
// that later calls can still look at it and report the misuse.
struct usb_dev_handle {
  int id = 0;
  SimDevice* device = nullptr;
  bool open = true;
  bool claimed = false;
  int configuration = 0;
};

// One asynchronous transfer. The client owns it from usb_bulk_setup_async to usb_free_async;
// submit only stores bytes and size, and reap does the moving.
struct AsyncContext {
  usb_dev_handle* handle = nullptr;
  int endpoint = 0;
  char* bytes = nullptr;
  int size = 0;
};

// buses and devices are the current layout, and point into everyBus and everyDevice, which own the
// objects. The exported functions reach the state through Call, that is, under the lock.
struct State {
  World world;
  std::vector<SimBus*> buses;
  std::vector<SimDevice*> devices;
  bool busesFound = false;
  // Every handle and record ever given out stays allocated, so that a client holding a stale
  // one gets a clear answer rather than freed memory.
  std::vector<std::unique_ptr<SimBus>> everyBus;
  std::vector<std::unique_ptr<SimDevice>> everyDevice;
  std::vector<std::unique_ptr<usb_dev_handle>> everyHandle;
  // Looked up before a client's pointer is dereferenced, so an unknown pointer is reported instead
  // of read. Closed handles stay in it.
  std::unordered_set<const void*> handles;
  std::unordered_set<const void*> contexts;
  int nextHandleId = 1;
  long transfers = 0;
  std::string lastError = "no error";
  std::string traceCopy;
};

// The mutex is allocated on first use and left allocated, so it still works while static objects
// are destroyed, when ExitWriter locks it.
std::mutex& Mutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

State* theState = nullptr;

std::string DeviceName(const SimDevice* d) {
  return std::to_string(d->busNumber) + "/" + std::to_string(d->deviceNumber);
}

// For the trace: null, ? for a pointer that was not given out, else the handle's number. The
// lookup has to come before the pointer is read.
std::string HandleName(const State& s, const void* h) {
  if (!h) return "null";
  if (!s.handles.count(h)) return "?";
  return std::to_string(static_cast<const usb_dev_handle*>(h)->id);
}

void SetName(char* field, const std::string& text) {
  std::strncpy(field, text.c_str(), USB_NAME_SIZE - 1);
  field[USB_NAME_SIZE - 1] = '\0';
}

// Builds a device with its descriptors and adds it to bus, not yet listed: clients see it after
// LinkDevices. The device that is no dongle reports no endpoints and no string indexes.
SimDevice* MakeDevice(State& s, SimBus* bus, int busNumber, int deviceNumber, std::uint16_t vendor,
                      std::uint16_t product, bool isDongle) {
  s.everyDevice.push_back(std::make_unique<SimDevice>());
  SimDevice* d = s.everyDevice.back().get();
  d->isDongle = isDongle;
  d->busNumber = busNumber;
  d->deviceNumber = deviceNumber;
#if defined(_WIN32)
  char name[64];
  // Bus 1, device 2 gives 1 * 16 + 2 = 18, so libusb0-0018; numbers stay distinct while a bus has
  // fewer than 16 devices.
  std::snprintf(name, sizeof name, "\\\\.\\libusb0-%04d--0x%04x-0x%04x", busNumber * 16 + deviceNumber,
                vendor, product);
  SetName(d->record.filename, name);
#else
  char name[16];
  std::snprintf(name, sizeof name, "%03d", deviceNumber);
  SetName(d->record.filename, name);
#endif
  d->record.bus = &bus->record;
  usb_device_descriptor& desc = d->record.descriptor;
  desc.bLength = 18;
  desc.bDescriptorType = 0x01;
  desc.bcdUSB = 0x0200;
  desc.bDeviceClass = isDongle ? 0xFF : 0x09;
  desc.bMaxPacketSize0 = 64;
  desc.idVendor = vendor;
  desc.idProduct = product;
  desc.bcdDevice = 0x0100;
  // Indexes into the texts of Descriptor: 1, 2 and 3 must stay in the order of its TEXTS; 0 means
  // no string.
  desc.iManufacturer = isDongle ? 1 : 0;
  desc.iProduct = isDongle ? 2 : 0;
  desc.iSerialNumber = isDongle ? 3 : 0;
  desc.bNumConfigurations = 1;
  for (int i = 0; i < 2; ++i) {
    usb_endpoint_descriptor& ep = d->endpoints[i];
    ep.bLength = 7;
    ep.bDescriptorType = 0x05;
    ep.bEndpointAddress = i == 0 ? EP_BULK_OUT : EP_BULK_IN;
    ep.bmAttributes = 0x02;
    ep.wMaxPacketSize = PACKET_BYTES;
  }
  d->altsetting.bLength = 9;
  d->altsetting.bDescriptorType = 0x04;
  d->altsetting.bNumEndpoints = isDongle ? 2 : 0;
  d->altsetting.bInterfaceClass = 0xFF;
  d->altsetting.endpoint = isDongle ? d->endpoints : nullptr;
  d->interface.altsetting = &d->altsetting;
  d->interface.num_altsetting = 1;
  d->config.bLength = 9;
  d->config.bDescriptorType = 0x02;
  // Length of the whole block that Descriptor builds: configuration 9, interface 9 and two
  // endpoints of 7, so 32 for the dongle and 18 for the other device.
  d->config.wTotalLength = static_cast<std::uint16_t>(9 + 9 + (isDongle ? 14 : 0));
  d->config.bNumInterfaces = 1;
  d->config.bConfigurationValue = 1;
  d->config.bmAttributes = 0x80;
  d->config.MaxPower = 50;
  d->config.interface = &d->interface;
  d->record.config = &d->config;
  d->record.devnum = static_cast<std::uint8_t>(deviceNumber);
  bus->devices.push_back(d);
  return d;
}

SimBus* MakeBus(State& s, int number) {
  s.everyBus.push_back(std::make_unique<SimBus>());
  SimBus* bus = s.everyBus.back().get();
#if defined(_WIN32)
  SetName(bus->record.dirname, "bus-" + std::to_string(number - 1));
#else
  char name[16];
  std::snprintf(name, sizeof name, "%03d", number);
  SetName(bus->record.dirname, name);
#endif
  bus->record.location = static_cast<std::uint32_t>(number);
  return bus;
}

// A new set of buses; the old records stay allocated (see State).
void BuildBuses(State& s) {
  // Afterwards the client has to scan again from usb_find_busses; device records from before are
  // no longer found by usb_open, though handles already open keep their old device.
  s.buses.clear();
  s.devices.clear();
  s.busesFound = false;
  SimBus* first = MakeBus(s, 1);
  s.buses.push_back(first);
  MakeDevice(s, first, 1, 1, OTHER_VENDOR, OTHER_PRODUCT, false);
  if (s.world.faults.buses != BusLayout::NO_DONGLE)
    MakeDevice(s, first, 1, 2, DONGLE_VENDOR, DONGLE_PRODUCT, true);
  if (s.world.faults.buses == BusLayout::TWO_DONGLES) {
    SimBus* second = MakeBus(s, 2);
    s.buses.push_back(second);
    MakeDevice(s, second, 2, 1, DONGLE_VENDOR, DONGLE_PRODUCT, true);
  }
  for (SimBus* bus : s.buses)
    for (SimDevice* d : bus->devices) s.devices.push_back(d);
}

// Compares addresses only and does not read through record, so a pointer from elsewhere just gives
// null.
SimDevice* FindDevice(State& s, const usb_device* record) {
  for (SimDevice* d : s.devices)
    if (&d->record == record) return d;
  return nullptr;
}

// Links the device lists as a fresh scan would find them: a device that has gone is left
// out. Returns how many devices came or went since the last scan.
int LinkDevices(State& s) {
  int changes = 0;
  for (SimBus* bus : s.buses) {
    usb_device* previous = nullptr;
    bus->record.devices = nullptr;
    for (SimDevice* d : bus->devices) {
      // Equal means changed: listed and gone is a departure, neither is an arrival. With one
      // dongle the first scan counts 2, the scan after an unplug 1, the next 0.
      if (d->listed == d->gone) ++changes;
      d->listed = !d->gone;
      if (d->gone) continue;
      d->record.prev = previous;
      d->record.next = nullptr;
      if (previous)
        previous->next = &d->record;
      else
        bus->record.devices = &d->record;
      previous = &d->record;
    }
  }
  return changes;
}

// Used for the environment's text; a bad one leaves the faults as they were, and the run goes on
// after a message on stderr and in the recorder.
void Configure(State& s, const char* faults) {
  std::string error;
  if (faults && *faults && !ParseFaults(faults, s.world.faults, error)) {
    std::fprintf(stderr, "corvanta-sim: CORVANTA_SIM_FAULTS: %s\n", error.c_str());
    s.world.recorder.Error("CORVANTA_SIM_FAULTS: " + error);
  }
}

// Leaves buses, handles and contexts alone, so the caller must run BuildBuses afterwards to make
// the layout fit the cleared faults. The identity's length comes from sizeof, so its closing NUL
// belongs to the answer.
void ResetWorld(State& s) {
  s.world.target.Erase();
  s.world.faults = Faults();
  s.world.identity.assign(SIM_DONGLE_IDENTITY, SIM_DONGLE_IDENTITY + sizeof SIM_DONGLE_IDENTITY);
  s.world.lastParam = -1;
  s.world.answered = 0;
  s.transfers = 0;
  s.nextHandleId = 1;
  s.lastError = "no error";
}

// What the environment says: where to write, what to answer, what to break, what the
// target holds at start.
void ApplyEnvironment(State& s) {
  Recorder& rec = s.world.recorder;
  const char* out = std::getenv("CORVANTA_SIM_OUT");
  // The folder is set before the first line is recorded, and BuildBuses comes last because the
  // faults choose the layout.
  rec.SetFolder(out ? out : "");
  rec.Line("SIM start identity=\"" + std::string(SIM_DONGLE_IDENTITY) + "\"");
  std::string error;
  if (const char* identity = std::getenv("CORVANTA_SIM_IDENTITY")) {
    if (!ParseIdentity(identity, s.world.identity, error)) {
      std::fprintf(stderr, "corvanta-sim: CORVANTA_SIM_IDENTITY: %s\n", error.c_str());
      rec.Error("CORVANTA_SIM_IDENTITY: " + error);
    } else {
      rec.Note(std::string("SIM identity from CORVANTA_SIM_IDENTITY: ") + identity);
    }
  }
  if (const char* faults = std::getenv("CORVANTA_SIM_FAULTS")) {
    Configure(s, faults);
    rec.Note(std::string("SIM faults from CORVANTA_SIM_FAULTS: ") + faults);
  }
  const char* loads[][2] = {{"CORVANTA_SIM_PFLASH", "P-Flash"}, {"CORVANTA_SIM_DFLASH", "D-Flash"}};
  for (int i = 0; i < 2; ++i) {
    if (const char* path = std::getenv(loads[i][0])) {
      Memory memory = i == 0 ? Memory::PFLASH : Memory::DFLASH;
      if (s.world.target.Load(memory, path, error)) {
        rec.Note(std::string("SIM ") + loads[i][1] + " loaded from " + path);
      } else {
        std::fprintf(stderr, "corvanta-sim: %s: %s\n", loads[i][0], error.c_str());
        rec.Error(std::string(loads[i][0]) + ": " + error);
      }
    }
  }
  rec.FlushNotes();
  BuildBuses(s);
}

// First use in a process.
State& StateLocked() {
  // The caller holds the lock, which makes the creation happen once even when two threads make the
  // first call. Later calls skip the environment, so changes to the variables need sim_restart.
  if (theState) return *theState;
  State& s = *(theState = new State);
  ResetWorld(s);
  ApplyEnvironment(s);
  return s;
}

bool WriteFiles(State& s) {
  return s.world.recorder.WriteFiles({{"pflash.bin", &s.world.target.Bytes(Memory::PFLASH)},
                                      {"dflash.bin", &s.world.target.Bytes(Memory::DFLASH)}});
}

// Holds the lock for one call; the call's notes follow its own trace line.
class Call {
 public:
  // Members are initialised in declaration order, so lock must stay declared before s: StateLocked
  // may only run with the mutex held. The mutex is not recursive, so code inside a Call must not
  // make another or call an exported function.
  Call() : lock(Mutex()), s(StateLocked()) {}
  State& state() { return s; }
  Recorder& rec() { return s.world.recorder; }
  void Line(const std::string& text) {
    rec().Line(text);
    rec().FlushNotes();
  }
  // Counts the call and writes its line.
  void Done(const char* name, const std::string& text) {
    rec().Count(name);
    Line(text);
  }

 private:
  std::lock_guard<std::mutex> lock;
  State& s;
};

// Final files at exit, also when a client thread still holds the lock (a process that ends
// during a run): the lock is waited for only briefly.
struct ExitWriter {
  // 50 tries 2 ms apart, so about 100 ms at most; then the files are written with or without the
  // lock. A process that made no call has no state, and writes nothing.
  ~ExitWriter() {
    if (!theState) return;
    std::unique_lock<std::mutex> lock(Mutex(), std::defer_lock);
    for (int i = 0; i < 50 && !lock.try_lock(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    theState->world.recorder.FlushNotes();
    theState->world.recorder.Line("SIM exit");
    WriteFiles(*theState);
  }
} exitWriter;

// A modelled wait. The system's sleep wakes tens of microseconds late, which over
// thousands of transfers would swamp the model; so sleep short and spin the rest.
void Sleep(long us) {
  if (us <= 0) return;
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed before sleeping, so a late wake shortens the spin instead of adding to
  // the wait. For 1000 us it sleeps 800 and yields through the rest; 200 us or less is spent
  // yielding alone.
  const Clock::time_point deadline = Clock::now() + std::chrono::microseconds(us);
  constexpr long SPIN_US = 200;
  if (us > SPIN_US) std::this_thread::sleep_for(std::chrono::microseconds(us - SPIN_US));
  while (Clock::now() < deadline) std::this_thread::yield();
}

// The checks every handle-taking call makes: 0 when the handle may be used, else the
// error to return (and the violation is recorded).
int CheckHandle(Call& call, const void* h, const char* what, usb_dev_handle*& handle) {
  // handle is null on return for an unknown pointer but set for a closed handle or a gone device;
  // usb_close uses that to close a handle whose device has gone. Only the first two cases are
  // recorded as misuse, unplugging is not.
  State& s = call.state();
  handle = nullptr;
  if (!h || !s.handles.count(h)) {
    call.rec().Violation(std::string(what) + " on a handle this library never gave out");
    return -ERR_INVAL;
  }
  handle = const_cast<usb_dev_handle*>(static_cast<const usb_dev_handle*>(h));
  if (!handle->open) {
    call.rec().Violation(std::string(what) + " after usb_close on that handle");
    return -ERR_INVAL;
  }
  if (handle->device->gone) return -ERR_NODEV;
  return 0;
}

std::string Result(int result) {
  return std::to_string(result);
}

// The unplug fault: the handle's device is gone from now on.
void Unplug(Call& call, usb_dev_handle* handle) {
  // Repeated calls do nothing, so the fault is noted once per device.
  if (handle->device->gone) return;
  handle->device->gone = true;
  call.rec().Fault("unplug: device " + DeviceName(handle->device) + " is gone after transfer " +
                   std::to_string(call.state().world.faults.unplugAfter));
}

// One bulk transfer, the way usb_bulk_write, usb_bulk_read and usb_reap_async all go.
int Transfer(const char* name, const void* h, int endpoint, char* bytes, int size, int timeout,
             bool isWrite) {
  // Summed while the lock is held and slept after it is released, so other threads can call the
  // library while this transfer takes its time.
  long sleepUs = 0;
  int result;
  {
    Call call;
    State& s = call.state();
    Recorder& rec = call.rec();
    // Counted before the checks, so a refused transfer uses up a number too; #TRANSFER in the
    // faults has to be reckoned the same way.
    const long number = ++s.transfers;
    rec.Count("transfers");
    usb_dev_handle* handle = nullptr;
    result = CheckHandle(call, h, name, handle);
    const Faults& faults = s.world.faults;
    // Catches unplug#0, where transfer 1 must already fail. With unplug#5 a successful transfer 5
    // still completes and the device goes at the end of it, so CheckHandle stops number 6; if
    // transfer 5 failed, number 6 is stopped here.
    if (result == 0 && faults.unplugAfter >= 0 && number > faults.unplugAfter) {
      Unplug(call, handle);
      result = -ERR_NODEV;
    }
    const int wantedEndpoint = isWrite ? EP_BULK_OUT : EP_BULK_IN;
    // Each step runs only while result is still 0, so the first problem found decides the error,
    // and only one violation is recorded.
    if (result == 0 && !handle->claimed) {
      rec.Violation(std::string(name) + " before usb_claim_interface (or after usb_release_interface)");
      result = -ERR_INVAL;
    } else if (result == 0 && !handle->device->isDongle) {
      rec.Violation(std::string(name) + " to device " + DeviceName(handle->device) +
                    ", which is not the dongle");
      result = -ERR_IO;
    } else if (result == 0 && endpoint != wantedEndpoint) {
      rec.Violation(std::string(name) + " on endpoint 0x" + Hex(static_cast<unsigned>(endpoint) & 0xFF) +
                    "; the dongle has only 0x01 (out) and 0x81 (in)");
      result = -ERR_INVAL;
    } else if (result == 0 && (size < 0 || (size > 0 && !bytes))) {
      rec.Violation(std::string(name) + " with size " + std::to_string(size) +
                    (bytes ? "" : " and no buffer"));
      result = -ERR_INVAL;
    }
    int limit = size;
    if (result == 0) {
      // The fault moves fewer bytes than asked and is no error: short#3=10 on a 64-byte write as
      // transfer 3 makes the call return 10. A kind that does not fit the direction is only noted,
      // and a count of size or more changes nothing.
      if (auto it = faults.shortTransfers.find(number); it != faults.shortTransfers.end()) {
        const ShortTransfer& f = it->second;
        if ((f.kind == ShortKind::READ_ONLY && isWrite) || (f.kind == ShortKind::WRITE_ONLY && !isWrite)) {
          rec.Note(std::string("FAULT not applied: transfer ") + std::to_string(number) + " is a " +
                   (isWrite ? "write" : "read"));
        } else if (f.bytes < size) {
          limit = f.bytes;
          rec.Fault("short transfer " + std::to_string(number) + ": " + std::to_string(limit) + " of " +
                    std::to_string(size) + " bytes");
        }
      }
    }
    std::string hex;
    if (result == 0 && isWrite) {
      DongleProtocol& dongle = handle->device->protocol;
      // Receive gets the full size as well as the limit, and returns time to add to the wait; the
      // client is told that limit bytes went out.
      sleepUs += dongle.Receive(s.world, reinterpret_cast<const std::uint8_t*>(bytes), size, limit);
      result = limit;
      rec.Count("bytes_out", result);
    } else if (result == 0) {
      DongleProtocol& dongle = handle->device->protocol;
      if (!dongle.HasPending()) {
        // The dongle has nothing to say. After a no-identity fault that is expected and only
        // noted; otherwise the client read out of turn. Neither case waits out timeout, which is
        // used for the trace alone.
        if (dongle.TakeSilence())
          rec.Note("FAULT time-out: the identity request was never answered");
        else
          rec.Violation(std::string(name) + " with nothing to read (a real dongle would time out)");
        result = -ERR_TIMEDOUT;
      } else {
        result = dongle.Deliver(s.world, reinterpret_cast<std::uint8_t*>(bytes), size, limit);
        rec.Count("bytes_in", result);
      }
    }
    // A write is traced in full even when it was refused or cut short, so the trace shows what the
    // client tried to send; a read shows just the bytes delivered.
    if (isWrite && bytes && size > 0) hex = HexBytes(reinterpret_cast<const std::uint8_t*>(bytes), size);
    if (!isWrite && result > 0) hex = HexBytes(reinterpret_cast<const std::uint8_t*>(bytes), result);
    if (result < 0) s.lastError = std::string(name) + ": error " + std::to_string(result);
    if (result >= 0 && faults.unplugAfter >= 0 && number >= faults.unplugAfter) Unplug(call, handle);
    std::string line = std::string(name) + " h=" + HandleName(s, h) + " ep=0x" +
                       Hex(static_cast<unsigned>(endpoint) & 0xFF) + " size=" + std::to_string(size) +
                       " timeout=" + std::to_string(timeout) + " xfer=" + std::to_string(number) + " -> " +
                       Result(result);
    if (!hex.empty()) line += " | " + hex;
    call.Done(name, line);
    sleepUs += faults.latencyUs;
  }
  Sleep(sleepUs);
  return result;
}

}  // namespace sim

using sim::Call;
using sim::State;
using sim::usb_dev_handle;
namespace S = sim;

namespace {

// The common shape of calls that take a handle and only answer: checks, line, count.
template <typename Body>
int HandleCall(const char* name, const void* h, const std::string& args, Body body) {
  // The body runs under the lock and only for an open handle whose device is present, so it can
  // use handle without checks. A negative result becomes the text for usb_strerror. Done comes
  // last, so the line carries the final result and notes made by the body follow it.
  Call call;
  usb_dev_handle* handle = nullptr;
  int result = S::CheckHandle(call, h, name, handle);
  if (result == 0) result = body(call, handle);
  if (result < 0) call.state().lastError = std::string(name) + ": error " + std::to_string(result);
  call.Done(name, std::string(name) + " h=" + S::HandleName(call.state(), h) + args + " -> " +
                      std::to_string(result));
  return result;
}

// Standard descriptors as the device would answer GET_DESCRIPTOR.
int Descriptor(const S::SimDevice* d, int type, int index, int langid, unsigned char* buffer, int size) {
  // Builds the whole descriptor, then copies at most size bytes and returns that count, so a
  // client can read the 9-byte head of the dongle's configuration first and find 32 in its length
  // field. A descriptor the device does not have stalls with -ERR_PIPE. langid 0 is let through
  // for the callers that have no language to give.
  std::vector<std::uint8_t> bytes;
  if (type == 0x01 && index == 0) {
    // The struct's memory is taken as it stands, so its layout and byte order have to match the
    // 18-byte wire form.
    const auto* p = reinterpret_cast<const std::uint8_t*>(&d->record.descriptor);
    bytes.assign(p, p + sizeof d->record.descriptor);
  } else if (type == 0x02 && index == 0) {
    const S::usb_config_descriptor& c = d->config;
    bytes = {c.bLength,
             c.bDescriptorType,
             static_cast<std::uint8_t>(c.wTotalLength & 0xFF),
             static_cast<std::uint8_t>(c.wTotalLength >> 8),
             c.bNumInterfaces,
             c.bConfigurationValue,
             c.iConfiguration,
             c.bmAttributes,
             c.MaxPower};
    const S::usb_interface_descriptor& i = d->altsetting;
    bytes.insert(bytes.end(),
                 {i.bLength, i.bDescriptorType, i.bInterfaceNumber, i.bAlternateSetting, i.bNumEndpoints,
                  i.bInterfaceClass, i.bInterfaceSubClass, i.bInterfaceProtocol, i.iInterface});
    for (int e = 0; e < i.bNumEndpoints; ++e) {
      const S::usb_endpoint_descriptor& ep = d->endpoints[e];
      bytes.insert(bytes.end(), {ep.bLength, ep.bDescriptorType, ep.bEndpointAddress, ep.bmAttributes,
                                 static_cast<std::uint8_t>(ep.wMaxPacketSize & 0xFF),
                                 static_cast<std::uint8_t>(ep.wMaxPacketSize >> 8), ep.bInterval});
    }
  } else if (type == 0x03 && index == 0) {
    // String 0 is the list of languages: one entry, 0x0409, low byte first.
    bytes = {4, 0x03, 0x09, 0x04};
  } else if (type == 0x03 && d->isDongle && index >= 1 && index <= 3 && (langid == 0x0409 || langid == 0)) {
    static const char* const TEXTS[] = {"Corvanta simulator", "Simulated BDM Dongle", "SIM-0001"};
    const char* text = TEXTS[index - 1];
    // Two bytes of header and two per character: SIM-0001 gives 2 + 2 * 8 = 18. The texts must
    // stay ASCII, because each character is sent with a zero high byte.
    bytes = {static_cast<std::uint8_t>(2 + 2 * std::strlen(text)), 0x03};
    for (const char* c = text; *c; ++c) bytes.insert(bytes.end(), {static_cast<std::uint8_t>(*c), 0});
  } else {
    return -S::ERR_PIPE;
  }
  int count = size < static_cast<int>(bytes.size()) ? size : static_cast<int>(bytes.size());
  if (count > 0 && buffer) std::memcpy(buffer, bytes.data(), static_cast<std::size_t>(count));
  return count < 0 ? 0 : count;
}

std::string Args(const std::string& text) {
  return text.empty() ? "" : " " + text;
}

}  // namespace

// ---- libusb-0.1 entry points, in the order of the binding's table ----

SIM_EXPORT usb_dev_handle* usb_open(S::usb_device* dev) {
  // Several handles to one device are allowed; exclusive use begins with usb_claim_interface. A
  // gone device fails without a violation, since the client may hold its record from an earlier
  // scan.
  Call call;
  State& s = call.state();
  S::SimDevice* d = S::FindDevice(s, dev);
  usb_dev_handle* handle = nullptr;
  std::string name = d ? S::DeviceName(d) : "?";
  if (!d) {
    call.rec().Violation("usb_open on a device record that is not on this library's buses");
  } else if (d->gone) {
    s.lastError = "usb_open: no such device";
  } else if (d->isDongle && s.world.faults.openFails) {
    call.rec().Fault("open-fails: usb_open of " + name + " fails");
    s.lastError = "usb_open: access denied";
  } else {
    s.everyHandle.push_back(std::make_unique<usb_dev_handle>());
    handle = s.everyHandle.back().get();
    handle->id = s.nextHandleId++;
    handle->device = d;
    s.handles.insert(handle);
  }
  std::string ids = d ? " (" + S::Hex(d->record.descriptor.idVendor, 4) + ":" +
                            S::Hex(d->record.descriptor.idProduct, 4) + ")"
                      : "";
  call.Done("usb_open",
            "usb_open dev=" + name + ids + " -> " + (handle ? "h=" + std::to_string(handle->id) : "null"));
  return handle;
}

// Ends the dongle's session even if other handles to the device are still open, and writes the
// files after each successful close. Failing to write them adds a line to the trace but does not
// change the result.
SIM_EXPORT int usb_close(usb_dev_handle* h) {
  Call call;
  State& s = call.state();
  usb_dev_handle* handle = nullptr;
  int result = S::CheckHandle(call, h, "usb_close", handle);
  if (result == -S::ERR_NODEV) result = 0;  // a handle to a device that has gone still closes
  if (result == 0) {
    if (handle->claimed) {
      handle->claimed = false;
      if (handle->device->claimedBy == handle) handle->device->claimedBy = nullptr;
    }
    handle->open = false;
    handle->device->protocol.EndSession();
  }
  call.Done("usb_close", "usb_close h=" + S::HandleName(s, h) + " -> " + std::to_string(result));
  if (result == 0 && !S::WriteFiles(s)) call.Line("ERROR cannot write the files into " + call.rec().Folder());
  return result;
}

SIM_EXPORT int usb_get_string(usb_dev_handle* h, int index, int langid, char* buf, size_t buflen) {
  return HandleCall("usb_get_string", h,
                    Args("index=" + std::to_string(index) + " langid=0x" +
                         S::Hex(static_cast<unsigned>(langid), 4) + " buflen=" + std::to_string(buflen)),
                    [&](Call&, usb_dev_handle* handle) {
                      // A string descriptor's length is one byte, so 255 loses nothing, and a huge
                      // size_t cannot turn negative in the cast.
                      int size = buflen > 255 ? 255 : static_cast<int>(buflen);
                      return Descriptor(handle->device, 0x03, index, langid,
                                        reinterpret_cast<unsigned char*>(buf), size);
                    });
}

SIM_EXPORT int usb_get_string_simple(usb_dev_handle* h, int index, char* buf, size_t buflen) {
  return HandleCall("usb_get_string_simple", h,
                    Args("index=" + std::to_string(index) + " buflen=" + std::to_string(buflen)),
                    [&](Call&, usb_dev_handle* handle) {
                      unsigned char raw[256];
                      // Asked first, so a string the device lacks gives -ERR_PIPE even when the
                      // buffer is bad as well.
                      int got = Descriptor(handle->device, 0x03, index, 0x0409, raw, sizeof raw);
                      if (got < 0) return got;
                      if (!buf || buflen == 0 || index == 0) return -S::ERR_INVAL;
                      std::size_t n = 0;
                      // Skips the two header bytes and takes the low byte of each UTF-16 unit,
                      // keeping room for the NUL: SIM-0001 into 4 bytes gives SIM and returns 3.
                      for (int i = 2; i + 1 < got && n + 1 < buflen; i += 2)
                        buf[n++] = raw[i + 1] ? '?' : static_cast<char>(raw[i]);
                      buf[n] = '\0';
                      return static_cast<int>(n);
                    });
}

SIM_EXPORT int usb_get_descriptor_by_endpoint(usb_dev_handle* h, int ep, unsigned char type,
                                              unsigned char index, void* buf, int size) {
  return HandleCall("usb_get_descriptor_by_endpoint", h,
                    Args("ep=0x" + S::Hex(static_cast<unsigned>(ep) & 0xFF) + " type=0x" + S::Hex(type) +
                         " index=" + std::to_string(index) + " size=" + std::to_string(size)),
                    [&](Call&, usb_dev_handle* handle) {
                      if (ep != 0) return -S::ERR_INVAL;
                      return Descriptor(handle->device, type, index, 0, static_cast<unsigned char*>(buf),
                                        size);
                    });
}

SIM_EXPORT int usb_get_descriptor(usb_dev_handle* h, unsigned char type, unsigned char index, void* buf,
                                  int size) {
  return HandleCall(
      "usb_get_descriptor", h,
      Args("type=0x" + S::Hex(type) + " index=" + std::to_string(index) + " size=" + std::to_string(size)),
      [&](Call&, usb_dev_handle* handle) {
        return Descriptor(handle->device, type, index, 0, static_cast<unsigned char*>(buf), size);
      });
}

#ifndef SIM_WITHOUT_USB_BULK_WRITE
SIM_EXPORT int usb_bulk_write(usb_dev_handle* h, int ep, const char* bytes, int size, int timeout) {
  return S::Transfer("usb_bulk_write", h, ep, const_cast<char*>(bytes), size, timeout, true);
}
#endif

SIM_EXPORT int usb_bulk_read(usb_dev_handle* h, int ep, char* bytes, int size, int timeout) {
  return S::Transfer("usb_bulk_read", h, ep, bytes, size, timeout, false);
}

// The dongle has bulk endpoints only.
SIM_EXPORT int usb_interrupt_write(usb_dev_handle* h, int ep, const char*, int size, int timeout) {
  return HandleCall("usb_interrupt_write", h,
                    Args("ep=0x" + S::Hex(static_cast<unsigned>(ep) & 0xFF) +
                         " size=" + std::to_string(size) + " timeout=" + std::to_string(timeout)),
                    [&](Call&, usb_dev_handle*) { return -S::ERR_INVAL; });
}

SIM_EXPORT int usb_interrupt_read(usb_dev_handle* h, int ep, char*, int size, int timeout) {
  return HandleCall("usb_interrupt_read", h,
                    Args("ep=0x" + S::Hex(static_cast<unsigned>(ep) & 0xFF) +
                         " size=" + std::to_string(size) + " timeout=" + std::to_string(timeout)),
                    [&](Call&, usb_dev_handle*) { return -S::ERR_INVAL; });
}

// The high byte of value is the descriptor type, the low byte its index, and index is the
// language: value=0x0302 asks for string 2, Simulated BDM Dongle, which takes 2 + 2 * 20 = 42
// bytes. bytes is filled up to size.
SIM_EXPORT int usb_control_msg(usb_dev_handle* h, int requesttype, int request, int value, int index,
                               char* bytes, int size, int timeout) {
  return HandleCall("usb_control_msg", h,
                    Args("requesttype=0x" + S::Hex(static_cast<unsigned>(requesttype) & 0xFF) +
                         " request=0x" + S::Hex(static_cast<unsigned>(request) & 0xFF) + " value=0x" +
                         S::Hex(static_cast<unsigned>(value) & 0xFFFF, 4) + " index=0x" +
                         S::Hex(static_cast<unsigned>(index) & 0xFFFF, 4) + " size=" + std::to_string(size) +
                         " timeout=" + std::to_string(timeout)),
                    [&](Call&, usb_dev_handle* handle) {
                      // Only GET_DESCRIPTOR to the device; anything else stalls.
                      if ((requesttype & 0xFF) == 0x80 && (request & 0xFF) == 0x06)
                        return Descriptor(handle->device, (value >> 8) & 0xFF, value & 0xFF, index & 0xFFFF,
                                          reinterpret_cast<unsigned char*>(bytes), size);
                      return -S::ERR_PIPE;
                    });
}

SIM_EXPORT int usb_set_configuration(usb_dev_handle* h, int configuration) {
  return HandleCall("usb_set_configuration", h, Args("configuration=" + std::to_string(configuration)),
                    [&](Call& call, usb_dev_handle* handle) {
                      // The configuration descriptor offers value 1 alone, so 0 (unconfigured) is
                      // refused too.
                      if (configuration != 1) return -S::ERR_INVAL;
                      if (handle->device->isDongle && call.state().world.faults.configRefused) {
                        call.rec().Fault("config-refused: configuration 1 refused");
                        return -S::ERR_PIPE;
                      }
                      handle->configuration = configuration;
                      return 0;
                    });
}

SIM_EXPORT int usb_claim_interface(usb_dev_handle* h, int interface) {
  return HandleCall("usb_claim_interface", h, Args("interface=" + std::to_string(interface)),
                    [&](Call& call, usb_dev_handle* handle) {
                      if (interface != 0) return -S::ERR_INVAL;
                      if (handle->device->isDongle && call.state().world.faults.claimRefused) {
                        call.rec().Fault("claim-refused: interface 0 refused");
                        return -S::ERR_BUSY;
                      }
                      // Claiming again through the same handle succeeds; a second handle gets -16
                      // until the first releases or closes.
                      if (handle->device->claimedBy && handle->device->claimedBy != handle)
                        return -S::ERR_BUSY;
                      handle->claimed = true;
                      handle->device->claimedBy = handle;
                      return 0;
                    });
}

SIM_EXPORT int usb_release_interface(usb_dev_handle* h, int interface) {
  return HandleCall("usb_release_interface", h, Args("interface=" + std::to_string(interface)),
                    [&](Call&, usb_dev_handle* handle) {
                      // The check on claimed also protects the other handles: without it,
                      // releasing here would clear a claim held through one of them.
                      if (interface != 0 || !handle->claimed) return -S::ERR_NOENT;
                      handle->claimed = false;
                      handle->device->claimedBy = nullptr;
                      return 0;
                    });
}

SIM_EXPORT int usb_set_altinterface(usb_dev_handle* h, int alternate) {
  return HandleCall(
      "usb_set_altinterface", h, Args("alternate=" + std::to_string(alternate)),
      [&](Call&, usb_dev_handle* handle) { return alternate == 0 && handle->claimed ? 0 : -S::ERR_INVAL; });
}

SIM_EXPORT int usb_resetep(usb_dev_handle* h, unsigned int ep) {
  // There is no halt state here to clear, so the call is only checked, counted and traced.
  return HandleCall("usb_resetep", h, Args("ep=0x" + S::Hex(ep & 0xFF)),
                    [&](Call&, usb_dev_handle*) { return 0; });
}

SIM_EXPORT int usb_clear_halt(usb_dev_handle* h, unsigned int ep) {
  return HandleCall("usb_clear_halt", h, Args("ep=0x" + S::Hex(ep & 0xFF)),
                    [&](Call&, usb_dev_handle*) { return 0; });
}

// A bus reset restarts the dongle: its session and any half-done exchange are lost.
SIM_EXPORT int usb_reset(usb_dev_handle* h) {
  return HandleCall("usb_reset", h, "", [&](Call&, usb_dev_handle* handle) {
    // Only the protocol is told; the handle stays open and keeps its claim.
    handle->device->protocol.EndSession();
    return 0;
  });
}

#ifndef SIM_WITHOUT_USB_RESET_EX
SIM_EXPORT int usb_reset_ex(usb_dev_handle* h, unsigned int reset_type) {
  return HandleCall("usb_reset_ex", h, Args("reset_type=" + std::to_string(reset_type)),
                    [&](Call&, usb_dev_handle* handle) {
                      handle->device->protocol.EndSession();
                      return 0;
                    });
}
#endif

SIM_EXPORT char* usb_strerror(void) {
  static char text[256];
  Call call;
  // text is static, so its last byte stays 0 and the result is terminated. The buffer is shared:
  // the next usb_strerror overwrites what an earlier one returned.
  std::strncpy(text, call.state().lastError.c_str(), sizeof text - 1);
  call.Done("usb_strerror", std::string("usb_strerror -> \"") + text + "\"");
  return text;
}

SIM_EXPORT void usb_init(void) {
  Call call;
  call.Done("usb_init", "usb_init");
}

SIM_EXPORT void usb_set_debug(int level) {
  Call call;
  call.Done("usb_set_debug", "usb_set_debug level=" + std::to_string(level));
}

SIM_EXPORT int usb_find_busses(void) {
  Call call;
  State& s = call.state();
  int found = 0;
  // The result is the number of new buses, so only the first scan after BuildBuses returns more
  // than 0. Until it has run, usb_find_devices links nothing and usb_get_busses returns null.
  if (!s.busesFound) {
    s.busesFound = true;
    S::usb_bus* previous = nullptr;
    for (S::SimBus* bus : s.buses) {
      bus->record.prev = previous;
      bus->record.next = nullptr;
      if (previous) previous->next = &bus->record;
      previous = &bus->record;
      ++found;
    }
  }
  call.Done("usb_find_busses", "usb_find_busses -> " + std::to_string(found));
  return found;
}

SIM_EXPORT int usb_find_devices(void) {
  Call call;
  State& s = call.state();
  int changes = s.busesFound ? S::LinkDevices(s) : 0;
  call.Done("usb_find_devices", "usb_find_devices -> " + std::to_string(changes));
  return changes;
}

// The type is in namespace sim and the function at global scope, which is why the type is written
// S::usb_device. A closed handle or one whose device has gone still gets its record, as records
// are kept.
SIM_EXPORT S::usb_device* usb_device(usb_dev_handle* h) {
  Call call;
  State& s = call.state();
  S::usb_device* record = nullptr;
  if (h && s.handles.count(h))
    record = &h->device->record;
  else
    call.rec().Violation("usb_device on a handle this library never gave out");
  call.Done("usb_device", "usb_device h=" + S::HandleName(s, h) + " -> " +
                              (record ? "dev=" + S::DeviceName(h->device) : "null"));
  return record;
}

SIM_EXPORT S::usb_bus* usb_get_busses(void) {
  Call call;
  State& s = call.state();
  S::usb_bus* first = s.busesFound && !s.buses.empty() ? &s.buses.front()->record : nullptr;
  call.Done("usb_get_busses", std::string("usb_get_busses -> ") + (first ? "bus=1" : "null"));
  return first;
}

// Nothing to install for a simulated device.
SIM_EXPORT int usb_install_service_np(void) {
  Call call;
  call.Done("usb_install_service_np", "usb_install_service_np -> 0");
  return 0;
}

SIM_EXPORT int usb_uninstall_service_np(void) {
  Call call;
  call.Done("usb_uninstall_service_np", "usb_uninstall_service_np -> 0");
  return 0;
}

SIM_EXPORT int usb_install_driver_np(const char* inf_file) {
  Call call;
  int result = inf_file ? 0 : -S::ERR_INVAL;
  call.Done("usb_install_driver_np", std::string("usb_install_driver_np inf_file=") +
                                         (inf_file ? inf_file : "null") + " -> " + std::to_string(result));
  return result;
}

SIM_EXPORT const S::usb_version* usb_get_version(void) {
  // The simulator's own version, for the library and for its "driver".
  static const S::usb_version version = {{1, 0, 0, 0}, {1, 0, 0, 0}};
  Call call;
  call.Done("usb_get_version", "usb_get_version -> 1.0.0.0");
  return &version;
}

SIM_EXPORT int usb_isochronous_setup_async(usb_dev_handle* h, void** context, unsigned char ep, int pktsize) {
  return HandleCall("usb_isochronous_setup_async", h,
                    Args("ep=0x" + S::Hex(ep) + " pktsize=" + std::to_string(pktsize)),
                    [&](Call&, usb_dev_handle*) {
                      // Clears the client's pointer, so a later usb_free_async on it is refused
                      // rather than given a leftover value.
                      if (context) *context = nullptr;
                      return -S::ERR_INVAL;
                    });
}

// The endpoint is not checked here; a wrong one shows up as a violation when usb_reap_async runs
// the transfer. The client must hand the context back through usb_free_async, as usb_close does
// not free it.
SIM_EXPORT int usb_bulk_setup_async(usb_dev_handle* h, void** context, unsigned char ep) {
  return HandleCall("usb_bulk_setup_async", h, Args("ep=0x" + S::Hex(ep)),
                    [&](Call& call, usb_dev_handle* handle) {
                      if (!context) return -S::ERR_INVAL;
                      auto* c = new S::AsyncContext;
                      c->handle = handle;
                      c->endpoint = ep;
                      call.state().contexts.insert(c);
                      *context = c;
                      return 0;
                    });
}

SIM_EXPORT int usb_interrupt_setup_async(usb_dev_handle* h, void** context, unsigned char ep) {
  return HandleCall("usb_interrupt_setup_async", h, Args("ep=0x" + S::Hex(ep)), [&](Call&, usb_dev_handle*) {
    if (context) *context = nullptr;
    return -S::ERR_INVAL;
  });
}

SIM_EXPORT int usb_submit_async(void* context, char* bytes, int size) {
  Call call;
  int result = -S::ERR_INVAL;
  if (context && call.state().contexts.count(context) && size >= 0) {
    auto* c = static_cast<S::AsyncContext*>(context);
    // Nothing moves yet: the buffer has to stay valid until usb_reap_async has returned, and a
    // second submit replaces the first.
    c->bytes = bytes;
    c->size = size;
    result = 0;
  }
  call.Done("usb_submit_async",
            "usb_submit_async size=" + std::to_string(size) + " -> " + std::to_string(result));
  return result;
}

SIM_EXPORT int usb_reap_async(void* context, int timeout) {
  // Copied under the lock, because Transfer takes the same non-recursive mutex and can run only
  // once this Call has ended. Only an unknown context writes its line here; otherwise Transfer
  // writes and counts the call.
  S::AsyncContext c;
  {
    Call call;
    bool known = context && call.state().contexts.count(context);
    if (!known) {
      call.rec().Violation("usb_reap_async on a context this library never gave out");
      call.Done("usb_reap_async", "usb_reap_async -> " + std::to_string(-S::ERR_INVAL));
      return -S::ERR_INVAL;
    }
    c = *static_cast<S::AsyncContext*>(context);
  }
  return S::Transfer("usb_reap_async", c.handle, c.endpoint, c.bytes, c.size, timeout,
                     (c.endpoint & 0x80) == 0);
}

SIM_EXPORT int usb_free_async(void** context) {
  Call call;
  int result = -S::ERR_INVAL;
  if (context && *context && call.state().contexts.count(*context)) {
    // Taken out of the set before it is freed, so that a later use of the old pointer is refused
    // by the lookup.
    call.state().contexts.erase(*context);
    delete static_cast<S::AsyncContext*>(*context);
    *context = nullptr;
    result = 0;
  }
  call.Done("usb_free_async", "usb_free_async -> " + std::to_string(result));
  return result;
}

// ---- control functions for in-process tests (SimControl.h) ----

SIM_EXPORT void sim_reset(void) {
  Call call;
  State& s = call.state();
  // The faults are cleared before BuildBuses reads the layout from them, and the reset line is
  // written after Restart so that it belongs to the new trace. The environment is not read again;
  // sim_restart does that.
  S::ResetWorld(s);
  call.rec().Restart();
  S::BuildBuses(s);
  call.Line("SIM reset");
}

SIM_EXPORT void sim_restart(void) {
  Call call;
  State& s = call.state();
  S::ResetWorld(s);
  call.rec().Restart();
  S::ApplyEnvironment(s);
}

SIM_EXPORT int sim_configure(const char* faults) {
  Call call;
  State& s = call.state();
  std::string error;
  S::BusLayout before = s.world.faults.buses;
  bool ok = S::ParseFaults(faults ? faults : "", s.world.faults, error);
  if (!ok) call.rec().Error("sim_configure: " + error);
  // Rebuilding makes the client scan and open again, so it happens only when the layout changed.
  // Items add to the faults already set; sim_reset clears them.
  if (ok && s.world.faults.buses != before) S::BuildBuses(s);
  call.Line(std::string("SIM configure ") + (faults ? faults : "") + (ok ? "" : " (refused)"));
  return ok ? 1 : 0;
}

SIM_EXPORT int sim_set_identity(const char* text) {
  Call call;
  std::string error;
  // ParseIdentity appends a NUL and leaves the identity alone when the text is bad.
  bool ok = text && S::ParseIdentity(text, call.state().world.identity, error);
  if (!ok) call.rec().Error("sim_set_identity: " + (text ? error : std::string("no text")));
  call.Line(std::string("SIM identity ") + (text ? text : "null") + (ok ? "" : " (refused)"));
  return ok ? 1 : 0;
}

SIM_EXPORT int sim_set_identity_bytes(const void* bytes, int length) {
  Call call;
  // Takes raw bytes, zeros included, and adds no NUL, unlike sim_set_identity. Length 0 is
  // accepted and gives an empty identity, but bytes must still not be null.
  bool ok = bytes && length >= 0 && length <= S::PACKET_BYTES;
  if (ok) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    call.state().world.identity.assign(p, p + length);
  }
  call.Line("SIM identity bytes " +
            (ok ? S::HexBytes(static_cast<const std::uint8_t*>(bytes), length) : std::string("(refused)")));
  return ok ? 1 : 0;
}

SIM_EXPORT int sim_set_output_folder(const char* folder) {
  Call call;
  call.rec().SetFolder(folder ? folder : "");
  call.Line(std::string("SIM output folder ") + (folder && *folder ? folder : "(none)"));
  return 1;
}

SIM_EXPORT long long sim_get_counter(const char* name) {
  Call call;
  return name ? call.rec().Counter(name) : -1;
}

SIM_EXPORT int sim_read_memory(unsigned int address, void* destination, unsigned int length) {
  Call call;
  S::Target& target = call.state().world.target;
  if (!destination || target.Find(address, length) == S::Memory::NONE) return 0;
  if (length) std::memcpy(destination, target.At(address), length);
  return 1;
}

// Sets the target directly, past the dongle's protocol, so a test can prepare contents without an
// erase or program command. The range is checked first, and a refused one changes nothing and
// writes no line.
SIM_EXPORT int sim_write_memory(unsigned int address, const void* source, unsigned int length) {
  Call call;
  S::Target& target = call.state().world.target;
  if (!source || target.Find(address, length) == S::Memory::NONE) return 0;
  if (length) std::memcpy(target.At(address), source, length);
  call.Line("SIM memory set at 0x" + S::Hex(address, 6) + " len=" + std::to_string(length));
  return 1;
}

SIM_EXPORT const char* sim_trace_text(void) {
  Call call;
  // The copy outlives the lock, so other calls may add to the trace while the caller reads. The
  // pointer holds until the next sim_trace_text, which replaces the copy.
  call.state().traceCopy = call.rec().Text();
  return call.state().traceCopy.c_str();
}

SIM_EXPORT int sim_write_files(void) {
  Call call;
  return S::WriteFiles(call.state()) ? 1 : 0;
}

SIM_EXPORT int sim_last_param(void) {
  Call call;
  return call.state().world.lastParam;
}
