#pragma once
// The libusb-0.1 library face of the simulator: the records it hands out for the devices of
// the core, its handles, and the one lock that every call takes.
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "Core.h"
#include "SimUsb.h"

namespace sim {

// A core device with the records the library hands out for it.
struct SimDevice {
  std::unique_ptr<Device> device;
  usb_device record{};
  usb_config_descriptor config{};
  usb_interface interface {};
  usb_interface_descriptor altsetting{};
  usb_endpoint_descriptor endpoints[2]{};
  bool listed = false;
  struct usb_dev_handle* claimedBy = nullptr;
};

struct SimBus {
  usb_bus record{};
  std::vector<SimDevice*> devices;
};

struct usb_dev_handle {
  int id = 0;
  SimDevice* device = nullptr;
  bool open = true;
  bool claimed = false;
  int configuration = 0;
};

struct AsyncContext {
  usb_dev_handle* handle = nullptr;
  int endpoint = 0;
  char* bytes = nullptr;
  int size = 0;
};

struct State {
  Simulation sim;
  std::vector<SimBus*> buses;
  std::vector<SimDevice*> devices;
  bool busesFound = false;
  // Every handle and record ever given out stays allocated, so that a client holding a stale
  // one gets a clear answer rather than freed memory.
  std::vector<std::unique_ptr<SimBus>> everyBus;
  std::vector<std::unique_ptr<SimDevice>> everyDevice;
  std::vector<std::unique_ptr<usb_dev_handle>> everyHandle;
  std::unordered_set<const void*> handles;
  std::unordered_set<const void*> contexts;
  int nextHandleId = 1;
  std::string lastError = "no error";
  std::string traceCopy;
};

// Holds the library's lock for one call; the call's notes follow its own trace line. A
// call that concerns a device also holds its unit's lock (Enter), and counts and writes
// through the unit's log. Transfers take the library's lock only to look up their handle.
class Call {
 public:
  Call();
  State& state() { return s; }
  Recorder& rec() { return s.sim.world.recorder; }
  void Enter(SimDevice* device, const std::string& handleName);
  Log& log() { return unit ? unit->log : rec().Process(); }
  // The faults of the device entered (those for every dongle before that).
  const Faults& faults() const { return unit ? unit->faults() : s.sim.world.faults.common; }
  // "h=1 dongle=2" (or "h=?" for a handle never given out), as the call's line names it.
  std::string Who(const void* h);
  void Line(const std::string& text) { log().Line(text); }
  // Counts the call and writes its line.
  void Done(const char* name, const std::string& text) {
    log().Count(name);
    Line(text);
  }

 private:
  std::unique_lock<std::mutex> lock;
  State& s;
  std::unique_lock<std::mutex> unitLock;
  Unit* unit = nullptr;
};

std::string HandleName(const State& s, const void* h);
// A new set of buses for the faults' layout; the old records stay allocated (see State).
void BuildBuses(State& s);
SimDevice* FindDevice(State& s, const usb_device* record);
// Links the device lists as a fresh scan would find them: a device that has gone is left
// out. Returns how many devices came or went since the last scan.
int LinkDevices(State& s);
// As at start, without the environment; ResetState then ApplyEnvironment for a new process.
void ResetState(State& s);
void ApplyEnvironment(State& s);
// GET_DESCRIPTOR from the core's descriptors, clipped to size.
int Descriptor(const SimDevice* d, int type, int index, int langid, unsigned char* buffer, int size);
// The checks every handle-taking call makes: 0 when the handle may be used, else the
// error to return (and the violation is recorded). A handle given out enters its device.
int CheckHandle(Call& call, const void* h, const char* what, usb_dev_handle*& handle);
// One bulk transfer, the way usb_bulk_write, usb_bulk_read and usb_reap_async all go.
int Transfer(const char* name, const void* h, int endpoint, char* bytes, int size, int timeout, bool isWrite);

}  // namespace sim
