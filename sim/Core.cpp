#include "Core.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#ifndef SIM_DONGLE_IDENTITY
#error "SIM_DONGLE_IDENTITY must name the dongle's identity text"
#endif

namespace sim {
namespace {

const char* const MANUFACTURER = "Corvanta simulator";
const char* const PRODUCT = "Simulated BDM Dongle";

std::unique_ptr<Device> NewDevice(int bus, int number, std::uint16_t vendor, std::uint16_t product,
                                  bool isDongle, const char* serial) {
  auto d = std::make_unique<Device>();
  d->bus = bus;
  d->number = number;
  d->vendor = vendor;
  d->product = product;
  d->isDongle = isDongle;
  d->serial = serial;
  return d;
}

std::uint8_t Low(unsigned value) {
  return static_cast<std::uint8_t>(value & 0xFF);
}
std::uint8_t High(unsigned value) {
  return static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

}  // namespace

std::vector<std::unique_ptr<Device>> MakeDevices(BusLayout layout) {
  std::vector<std::unique_ptr<Device>> devices;
  devices.push_back(NewDevice(1, 1, OTHER_VENDOR, OTHER_PRODUCT, false, ""));
  if (layout != BusLayout::NO_DONGLE)
    devices.push_back(NewDevice(1, 2, DONGLE_VENDOR, DONGLE_PRODUCT, true, "SIM-0001"));
  if (layout == BusLayout::TWO_DONGLES)
    devices.push_back(NewDevice(2, 1, DONGLE_VENDOR, DONGLE_PRODUCT, true, "SIM-0001"));
  return devices;
}

bool DescriptorBytes(const Device& d, int type, int index, int langid, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  if (type == 0x01 && index == 0) {
    bytes = {18,
             0x01,
             0x00,
             0x02,
             static_cast<std::uint8_t>(d.isDongle ? 0xFF : 0x09),
             0,
             0,
             PACKET_BYTES,
             Low(d.vendor),
             High(d.vendor),
             Low(d.product),
             High(d.product),
             0x00,
             0x01,
             static_cast<std::uint8_t>(d.isDongle ? 1 : 0),
             static_cast<std::uint8_t>(d.isDongle ? 2 : 0),
             static_cast<std::uint8_t>(d.isDongle ? 3 : 0),
             1};
  } else if (type == 0x02 && index == 0) {
    const unsigned endpoints = d.isDongle ? 2 : 0;
    const unsigned total = 9 + 9 + 7 * endpoints;
    bytes = {9,          0x02,
             Low(total), High(total),
             1,          1,
             0,          0x80,
             50,         9,
             0x04,       0,
             0,          static_cast<std::uint8_t>(endpoints),
             0xFF,       0,
             0,          0};
    for (std::uint8_t address : {EP_BULK_OUT, EP_BULK_IN})
      if (d.isDongle)
        bytes.insert(bytes.end(), {7, 0x05, address, 0x02, Low(PACKET_BYTES), High(PACKET_BYTES), 0});
  } else if (type == 0x03 && index == 0) {
    bytes = {4, 0x03, 0x09, 0x04};
  } else if (type == 0x03 && d.isDongle && index >= 1 && index <= 3 && (langid == 0x0409 || langid == 0)) {
    const std::string text = index == 1 ? MANUFACTURER : index == 2 ? PRODUCT : d.serial;
    bytes = {static_cast<std::uint8_t>(2 + 2 * text.size()), 0x03};
    for (char c : text) bytes.insert(bytes.end(), {static_cast<std::uint8_t>(c), 0});
  } else {
    return false;
  }
  return true;
}

void Simulation::Reset() {
  world.target.Erase();
  world.faults = Faults();
  world.identity.assign(SIM_DONGLE_IDENTITY, SIM_DONGLE_IDENTITY + sizeof SIM_DONGLE_IDENTITY);
  world.lastParam = -1;
  world.answered = 0;
  transfers = 0;
}

void Simulation::Configure(const char* faults) {
  std::string error;
  if (faults && *faults && !ParseFaults(faults, world.faults, error)) {
    std::fprintf(stderr, "corvanta-sim: CORVANTA_SIM_FAULTS: %s\n", error.c_str());
    world.recorder.Error("CORVANTA_SIM_FAULTS: " + error);
  }
}

// What the environment says: where to write, what to answer, what to break, what the
// target holds at start.
void Simulation::ApplyEnvironment() {
  Recorder& rec = world.recorder;
  const char* out = std::getenv("CORVANTA_SIM_OUT");
  rec.SetFolder(out ? out : "");
  rec.Line("SIM start identity=\"" + std::string(SIM_DONGLE_IDENTITY) + "\"");
  std::string error;
  if (const char* identity = std::getenv("CORVANTA_SIM_IDENTITY")) {
    if (!ParseIdentity(identity, world.identity, error)) {
      std::fprintf(stderr, "corvanta-sim: CORVANTA_SIM_IDENTITY: %s\n", error.c_str());
      rec.Error("CORVANTA_SIM_IDENTITY: " + error);
    } else {
      rec.Note(std::string("SIM identity from CORVANTA_SIM_IDENTITY: ") + identity);
    }
  }
  if (const char* faults = std::getenv("CORVANTA_SIM_FAULTS")) {
    Configure(faults);
    rec.Note(std::string("SIM faults from CORVANTA_SIM_FAULTS: ") + faults);
  }
  const char* loads[][2] = {{"CORVANTA_SIM_PFLASH", "P-Flash"}, {"CORVANTA_SIM_DFLASH", "D-Flash"}};
  for (int i = 0; i < 2; ++i) {
    if (const char* path = std::getenv(loads[i][0])) {
      Memory memory = i == 0 ? Memory::PFLASH : Memory::DFLASH;
      if (world.target.Load(memory, path, error)) {
        rec.Note(std::string("SIM ") + loads[i][1] + " loaded from " + path);
      } else {
        std::fprintf(stderr, "corvanta-sim: %s: %s\n", loads[i][0], error.c_str());
        rec.Error(std::string(loads[i][0]) + ": " + error);
      }
    }
  }
  rec.FlushNotes();
}

bool Simulation::WriteFiles() {
  return world.recorder.WriteFiles({{"pflash.bin", &world.target.Bytes(Memory::PFLASH)},
                                    {"dflash.bin", &world.target.Bytes(Memory::DFLASH)}});
}

long Simulation::NumberTransfer() {
  world.recorder.Count("transfers");
  return ++transfers;
}

void Simulation::Unplug(Device& device, const std::string& when) {
  if (device.gone) return;
  device.gone = true;
  world.recorder.Fault("unplug: device " + device.Name() + " is gone " + when);
}

TransferOutcome Simulation::Transfer(Device& device, const TransferRequest& r, long number) {
  Recorder& rec = world.recorder;
  const Faults& faults = world.faults;
  TransferOutcome out;
  int result = r.linkError;
  if (result == 0 && faults.unplugAfter >= 0 && number > faults.unplugAfter) {
    Unplug(device, "after transfer " + std::to_string(faults.unplugAfter));
    result = -ERR_NODEV;
  }
  const int wantedEndpoint = r.isWrite ? EP_BULK_OUT : EP_BULK_IN;
  if (result == 0 && !r.claimed) {
    rec.Violation(std::string(r.name) + " before usb_claim_interface (or after usb_release_interface)");
    result = -ERR_INVAL;
  } else if (result == 0 && !device.isDongle) {
    rec.Violation(std::string(r.name) + " to device " + device.Name() + ", which is not the dongle");
    result = -ERR_IO;
  } else if (result == 0 && r.endpoint != wantedEndpoint) {
    rec.Violation(std::string(r.name) + " on endpoint 0x" + Hex(static_cast<unsigned>(r.endpoint) & 0xFF) +
                  "; the dongle has only 0x01 (out) and 0x81 (in)");
    result = -ERR_INVAL;
  } else if (result == 0 && (r.size < 0 || (r.size > 0 && !r.bytes))) {
    rec.Violation(std::string(r.name) + " with size " + std::to_string(r.size) +
                  (r.bytes ? "" : " and no buffer"));
    result = -ERR_INVAL;
  }
  DongleProtocol& dongle = device.protocol;
  const bool during = result == 0 && number == faults.unplugDuring;
  if (result == 0 && !r.isWrite && !during && r.mayWait && !r.expire && !dongle.HasPending()) {
    out.waiting = true;
    return out;
  }
  int limit = r.size;
  if (during) {
    Unplug(device, "during transfer " + std::to_string(number));
    out.unplugged = true;
    limit = 0;
  } else if (result == 0) {
    if (auto it = faults.shortTransfers.find(number); it != faults.shortTransfers.end()) {
      const ShortTransfer& f = it->second;
      if ((f.kind == ShortKind::READ_ONLY && r.isWrite) || (f.kind == ShortKind::WRITE_ONLY && !r.isWrite)) {
        rec.Note(std::string("FAULT not applied: transfer ") + std::to_string(number) + " is a " +
                 (r.isWrite ? "write" : "read"));
      } else if (f.bytes < r.size) {
        limit = f.bytes;
        rec.Fault("short transfer " + std::to_string(number) + ": " + std::to_string(limit) + " of " +
                  std::to_string(r.size) + " bytes");
      }
    }
  }
  if (during) {
    result = 0;
  } else if (result == 0 && r.isWrite) {
    out.dongleBusyUs = dongle.Receive(world, r.bytes, r.size, limit);
    out.busyUs += out.dongleBusyUs;
    result = limit;
    rec.Count("bytes_out", result);
  } else if (result == 0) {
    if (r.expire && dongle.HasPending()) {
      // The host gave up while the dongle was still at work; its answer stays for later.
      rec.Note("FAULT time-out: the dongle was still busy when the read gave up");
      result = -ERR_TIMEDOUT;
    } else if (!dongle.HasPending()) {
      if (dongle.TakeSilence())
        rec.Note("FAULT time-out: the identity request was never answered");
      else
        rec.Violation(std::string(r.name) + " with nothing to read (a real dongle would time out)");
      result = -ERR_TIMEDOUT;
    } else {
      result = dongle.Deliver(world, r.bytes, r.size, limit);
      rec.Count("bytes_in", result);
    }
  }
  if (result >= 0 && faults.unplugAfter >= 0 && number >= faults.unplugAfter)
    Unplug(device, "after transfer " + std::to_string(faults.unplugAfter));
  rec.Count(r.name);
  // Formatting the packet costs more than the rest of the transfer: only for a trace.
  if (rec.Tracing()) {
    std::string hex;
    if (r.isWrite && r.bytes && r.size > 0) hex = HexBytes(r.bytes, r.size);
    if (!r.isWrite && result > 0) hex = HexBytes(r.bytes, result);
    std::string line = std::string(r.name) + " h=" + r.handle + " ep=0x" +
                       Hex(static_cast<unsigned>(r.endpoint) & 0xFF) + " size=" + std::to_string(r.size);
    if (r.timeout >= 0) line += " timeout=" + std::to_string(r.timeout);
    line += " xfer=" + std::to_string(number) + " -> " + std::to_string(result);
    if (!hex.empty()) line += " | " + hex;
    rec.Line(line);
  }
  rec.FlushNotes();
  out.result = result;
  out.busyUs += faults.latencyUs;
  return out;
}

// The system's sleep wakes late: tens of microseconds on a quiet Linux machine, hundreds
// on a busy one, a millisecond and more on Windows; over thousands of transfers that would
// swamp the model. So sleep until a margin before the end and spin the rest on the
// monotonic clock, without giving the processor away (a yield can cost a whole time slice
// on a busy machine).
void ModelledWait(long us) {
  if (us <= 0) return;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::microseconds(us);
#if defined(_WIN32)
  constexpr std::chrono::microseconds SLEEP_MARGIN(2000);
#else
  constexpr std::chrono::microseconds SLEEP_MARGIN(500);
#endif
  const Clock::duration sleep = deadline - SLEEP_MARGIN - Clock::now();
  if (sleep > Clock::duration::zero()) std::this_thread::sleep_for(sleep);
  while (Clock::now() < deadline) {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
  }
}

}  // namespace sim
