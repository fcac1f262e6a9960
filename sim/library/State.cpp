/*
 * Keeps the one simulator state of the process and turns the core's devices into the bus and
 * device records a libusb-0.1 client walks. A Call takes the library's mutex, and the first one
 * also creates the state. BuildBuses makes the records, but they become linked lists only when
 * LinkDevices runs after it. Transfer drops the mutex before the core does the work and takes it
 * again just to store an error. At exit a static object writes the closing trace line and the
 * files.
 */
#include "State.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace sim {
namespace {

std::mutex& Mutex() {
  // Allocated and never deleted, so the mutex still exists when exitWriter's destructor locks it
  // during static destruction.
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

State* theState = nullptr;

void SetName(char* field, const std::string& text) {
  // strncpy adds no terminator when the text fills the count, hence the explicit one; longer text
  // is cut.
  std::strncpy(field, text.c_str(), USB_NAME_SIZE - 1);
  field[USB_NAME_SIZE - 1] = '\0';
}

// The records of one core device, from its descriptors.
SimDevice* AddDevice(State& s, SimBus* bus, std::unique_ptr<Device> device) {
  // Each record has its own allocation, so the pointers into it set below stay valid when
  // everyDevice grows.
  s.everyDevice.push_back(std::make_unique<SimDevice>());
  SimDevice* d = s.everyDevice.back().get();
  d->device = std::move(device);
  const Device& core = *d->device;
#if defined(_WIN32)
  char name[64];
  // Bus 1, device 2 gives 1 * 16 + 2, printed in decimal as 0018.
  std::snprintf(name, sizeof name, "\\\\.\\libusb0-%04d--0x%04x-0x%04x", core.bus * 16 + core.number,
                core.vendor, core.product);
  SetName(d->record.filename, name);
#else
  char name[16];
  std::snprintf(name, sizeof name, "%03d", core.number);
  SetName(d->record.filename, name);
#endif
  d->record.bus = &bus->record;
  std::vector<std::uint8_t> bytes;
  DescriptorBytes(core, 0x01, 0, 0, bytes);
  std::memcpy(&d->record.descriptor, bytes.data(), sizeof d->record.descriptor);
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
  d->altsetting.bNumEndpoints = core.isDongle ? 2 : 0;
  d->altsetting.bInterfaceClass = 0xFF;
  d->altsetting.endpoint = core.isDongle ? d->endpoints : nullptr;
  d->interface.altsetting = &d->altsetting;
  d->interface.num_altsetting = 1;
  d->config.bLength = 9;
  d->config.bDescriptorType = 0x02;
  // Configuration 9, interface 9 and two endpoints of 7 each: 32 bytes for a dongle, 18 for any
  // other device.
  d->config.wTotalLength = static_cast<std::uint16_t>(9 + 9 + (core.isDongle ? 14 : 0));
  d->config.bNumInterfaces = 1;
  d->config.bConfigurationValue = 1;
  d->config.bmAttributes = 0x80;
  d->config.MaxPower = 50;
  d->config.interface = &d->interface;
  d->record.config = &d->config;
  d->record.devnum = static_cast<std::uint8_t>(core.number);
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
  // BuildBuses compares this number with the next device's bus to decide whether a new bus starts.
  bus->record.location = static_cast<std::uint32_t>(number);
  return bus;
}

// Final files at exit, also when a client thread still holds the lock (a process that ends
// during a run): the lock is waited for only briefly.
struct ExitWriter {
  ~ExitWriter() {
    if (!theState) return;
    std::unique_lock<std::mutex> lock(Mutex(), std::defer_lock);
    // Gives up after 50 tries 2 ms apart, about 100 ms, and goes on without the lock.
    for (int i = 0; i < 50 && !lock.try_lock(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    theState->sim.world.recorder.FlushNotes();
    theState->sim.world.recorder.Line("SIM exit");
    theState->sim.WriteFiles(true);
  }
} exitWriter;

// First use in a process.
State& StateLocked() {
  // The caller must hold Mutex(), or two first calls could each create a state.
  if (theState) return *theState;
  State& s = *(theState = new State);
  ResetState(s);
  ApplyEnvironment(s);
  return s;
}

}  // namespace

// Relies on lock being declared before s in the class: members initialise in that order, so the
// mutex is held when StateLocked runs.
Call::Call() : lock(Mutex()), s(StateLocked()) {}

void Call::Enter(SimDevice* device, const std::string& handleName) {
  // Only the first device entered counts; a second Enter in the same call returns here instead of
  // locking a unit mutex again.
  if (unit) return;
  unit = &s.sim.UnitOf(*device->device);
  unitLock = std::unique_lock<std::mutex>(unit->mutex);
  unit->log.SetCaller(handleName, device->device->dongle);
}

std::string Call::Who(const void* h) {
  if (unit) return unit->log.Who();
  return "h=" + HandleName(s, h);
}

std::string HandleName(const State& s, const void* h) {
  if (!h) return "null";
  // The address is looked up before it is dereferenced, so an unknown pointer is never read.
  if (!s.handles.count(h)) return "?";
  return std::to_string(static_cast<const usb_dev_handle*>(h)->id);
}

void BuildBuses(State& s) {
  s.buses.clear();
  s.devices.clear();
  s.busesFound = false;
  for (std::unique_ptr<Device>& device : MakeDevices(s.sim.world)) {
    // Only the last bus is compared, so devices must come grouped by bus: 1, 1, 2 makes two buses,
    // but 1, 2, 1 would make three.
    if (s.buses.empty() || static_cast<int>(s.buses.back()->record.location) != device->bus)
      s.buses.push_back(MakeBus(s, device->bus));
    AddDevice(s, s.buses.back(), std::move(device));
  }
  for (SimBus* bus : s.buses)
    for (SimDevice* d : bus->devices) s.devices.push_back(d);
}

SimDevice* FindDevice(State& s, const usb_device* record) {
  // Matches by address among the current devices, so a record from before the last BuildBuses
  // gives null.
  for (SimDevice* d : s.devices)
    if (&d->record == record) return d;
  return nullptr;
}

int LinkDevices(State& s) {
  int changes = 0;
  for (SimBus* bus : s.buses) {
    usb_device* previous = nullptr;
    bus->record.devices = nullptr;
    for (SimDevice* d : bus->devices) {
      const bool gone = d->device->gone;
      // Equal flags mean a change: listed and now gone, or unlisted and now present. With three
      // devices present, the first scan returns 3 and the next 0.
      if (d->listed == gone) ++changes;
      d->listed = !gone;
      if (gone) continue;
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

void ResetState(State& s) {
  // Leaves the bus lists and the handles alone; the lists are replaced when ApplyEnvironment calls
  // BuildBuses.
  s.sim.Reset();
  s.nextHandleId = 1;
  s.lastError = "no error";
}

void ApplyEnvironment(State& s) {
  s.sim.ApplyEnvironment();
  BuildBuses(s);
}

int Descriptor(const SimDevice* d, int type, int index, int langid, unsigned char* buffer, int size) {
  std::vector<std::uint8_t> bytes;
  if (!DescriptorBytes(*d->device, type, index, langid, bytes)) return -ERR_PIPE;
  // An 18-byte descriptor read with size 8 gives 8 bytes. A negative size copies nothing and
  // returns 0.
  int count = size < static_cast<int>(bytes.size()) ? size : static_cast<int>(bytes.size());
  if (count > 0 && buffer) std::memcpy(buffer, bytes.data(), static_cast<std::size_t>(count));
  return count < 0 ? 0 : count;
}

int CheckHandle(Call& call, const void* h, const char* what, usb_dev_handle*& handle) {
  State& s = call.state();
  handle = nullptr;
  if (!h || !s.handles.count(h)) {
    call.log().Violation(std::string(what) + " on a handle this library never gave out");
    return -ERR_INVAL;
  }
  handle = const_cast<usb_dev_handle*>(static_cast<const usb_dev_handle*>(h));
  // Entered before the open check, so a use after close is recorded in the device's own log; an
  // unknown handle has no unit and goes to the process log.
  call.Enter(handle->device, std::to_string(handle->id));
  if (!handle->open) {
    call.log().Violation(std::string(what) + " after usb_close on that handle");
    return -ERR_INVAL;
  }
  if (handle->device->device->gone) return -ERR_NODEV;
  return 0;
}

int Transfer(const char* name, const void* h, int endpoint, char* bytes, int size, int timeout,
             bool isWrite) {
  TransferRequest request;
  request.name = name;
  request.endpoint = endpoint;
  request.bytes = reinterpret_cast<std::uint8_t*>(bytes);
  request.size = size;
  request.timeout = timeout;
  request.isWrite = isWrite;
  Device nowhere;  // for a handle never given out: the line alone, as for any refused transfer
  Device* device = &nowhere;
  State* state = nullptr;
  {
    // The library's lock for the handle alone; the transfer runs under its unit's lock.
    Call call;
    State& s = *(state = &call.state());
    request.handle = HandleName(s, h);
    if (!h || !s.handles.count(h)) {
      request.linkError = -ERR_INVAL;
      request.linkViolation = std::string(name) + " on a handle this library never gave out";
    } else {
      const usb_dev_handle* handle = static_cast<const usb_dev_handle*>(h);
      // Used after the lock is released, which works because everyDevice keeps the device
      // allocated.
      device = handle->device->device.get();
      request.claimed = handle->claimed;
      if (!handle->open) {
        // A refused transfer still goes through the core, carrying its error and violation text in
        // the request.
        request.linkError = -ERR_INVAL;
        request.linkViolation = std::string(name) + " after usb_close on that handle";
      }
    }
  }
  const TransferOutcome out = state->sim.Transfer(*device, request);
  if (out.result < 0) {
    Call call;
    call.state().lastError = std::string(name) + ": error " + std::to_string(out.result);
  }
  // Both Call scopes have ended, so other threads can use the library during this wait.
  ModelledWait(out.busyUs);
  return out.result;
}

}  // namespace sim
