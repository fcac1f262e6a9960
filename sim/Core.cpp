/*
 * Simulates USB buses with dongles and the targets behind them: it makes the devices, answers
 * descriptor requests, carries out transfers with the faults asked for, and writes memories and
 * counters to files. Transfer moves bytes to and from the device's protocol object and returns,
 * with the result, the time the transfer should take; ModelledWait can spend such a time. Each
 * unit has its own mutex, which its transfers hold; faults and identity, shared by all units, are
 * changed under AllUnits, which holds every one of these locks. A device only points at its unit,
 * so two devices can drive one target.
 */
#include "Core.h"

#include <algorithm>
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

// The packets a read of `size` bytes took that delivered `delivered`: whole ones, then a
// short one (perhaps empty) unless it ended on a whole packet with all it asked for.
int InPackets(int size, int delivered) {
  // With packets of P bytes, a read of 2P that delivered P took two packets, the second one empty;
  // one that delivered all 2P also took two, and a read of size 0 counts as one.
  const int whole = delivered / PACKET_BYTES;
  if (delivered < size) return whole + 1;
  return delivered % PACKET_BYTES ? whole + 1 : std::max(whole, 1);
}

std::uint8_t Low(unsigned value) {
  return static_cast<std::uint8_t>(value & 0xFF);
}
std::uint8_t High(unsigned value) {
  return static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

}  // namespace

std::vector<std::unique_ptr<Device>> MakeDevices(World& world) {
  const FaultSet& faults = world.faults;
  std::vector<std::unique_ptr<Device>> devices;
  // This device, which is not a dongle, is there in every layout and takes number 1 on bus 1, so
  // the dongles of that bus start at number 2.
  devices.push_back(NewDevice(1, 1, OTHER_VENDOR, OTHER_PRODUCT, false, ""));
  // The device keeps a pointer to its unit, so the unit must outlive it.
  auto dongle = [&](int bus, int number, int k, Unit& unit, const std::string& serial) {
    devices.push_back(NewDevice(bus, number, DONGLE_VENDOR, DONGLE_PRODUCT, true, serial.c_str()));
    devices.back()->dongle = k;
    devices.back()->unit = &unit;
  };
  switch (faults.common.buses) {
    case BusLayout::NO_DONGLE: break;
    case BusLayout::ONE_DONGLE: dongle(1, 2, 1, world.Dongle(1), faults.Serial(1)); break;
    case BusLayout::TWO_DONGLES:
      // Both drive the one target; without serials= both answer the first's serial number.
      dongle(1, 2, 1, world.Dongle(1), faults.Serial(1));
      dongle(2, 1, 2, world.Dongle(1), faults.Serial(faults.common.serials.size() >= 2 ? 2 : 1));
      break;
    case BusLayout::SEVERAL_DONGLES: {
      // Without oneBus the first half, rounded up, goes to bus 1: of 5 dongles, 1 to 3 become
      // devices 2 to 4 of bus 1, and 4 and 5 become devices 1 and 2 of bus 2.
      const int n = faults.common.dongles, onBus1 = faults.common.oneBus ? n : (n + 1) / 2;
      for (int k = 1; k <= n; ++k) {
        if (k <= onBus1)
          dongle(1, k + 1, k, world.Dongle(k), faults.Serial(k));
        else
          dongle(2, k - onBus1, k, world.Dongle(k), faults.Serial(k));
      }
      break;
    }
  }
  return devices;
}

// Builds the answer in the layout USB defines: type 1 is the device, 2 the configuration with its
// interface and endpoints, 3 a string. False means that the device has no such descriptor, and
// bytes is then empty. A dongle without a serial number names string 0 for it and refuses string
// 3, so the two answers agree.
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
             static_cast<std::uint8_t>(d.isDongle && !d.serial.empty() ? 3 : 0),
             1};
  } else if (type == 0x02 && index == 0) {
    const unsigned endpoints = d.isDongle ? 2 : 0;
    // The total covers the whole block: 9 bytes of configuration, 9 of interface and 7 for each
    // endpoint, so 32 for a dongle and 18 for the other device.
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
    // String 0 is the list of languages, here the one entry 0x0409, low byte first.
    bytes = {4, 0x03, 0x09, 0x04};
  } else if (type == 0x03 && d.isDongle && index >= 1 && index <= (d.serial.empty() ? 2 : 3) &&
             (langid == 0x0409 || langid == 0)) {
    const std::string text = index == 1 ? MANUFACTURER : index == 2 ? PRODUCT : d.serial;
    // Two header bytes, then two bytes of UTF-16 for each ASCII character. The length has to fit
    // in one byte, which leaves room for 126 characters.
    bytes = {static_cast<std::uint8_t>(2 + 2 * text.size()), 0x03};
    for (char c : text) bytes.insert(bytes.end(), {static_cast<std::uint8_t>(c), 0});
  } else {
    return false;
  }
  return true;
}

// Takes the locks in the order of world.units and keeps them as long as the object lives. The
// fixed order keeps two such holders from blocking each other for good. A thread that already
// holds a unit's mutex must not make one, since a std::mutex cannot be taken twice.
AllUnits::AllUnits(World& world) {
  for (Unit& unit : world.units) locks.emplace_back(unit.mutex);
}

void Simulation::Reset() {
  AllUnits hold(world);
  for (Unit& unit : world.units) {
    unit.target.Erase();
    unit.log.Zero();
    unit.transfers = 0;
    unit.answered = 0;
    unit.readyNs = 0;
  }
  world.buses.Reset();
  world.faults = FaultSet();
  // sizeof takes in the text's closing zero, so the identity ends in a zero byte.
  world.identity.assign(SIM_DONGLE_IDENTITY, SIM_DONGLE_IDENTITY + sizeof SIM_DONGLE_IDENTITY);
  world.lastParam = -1;
}

bool Simulation::AddFaults(const std::string& faults, std::string& error) {
  // All locks are needed, because Transfer reads the faults under its own unit's lock alone.
  AllUnits hold(world);
  return ParseFaults(faults, world.faults, error);
}

void Simulation::SetIdentity(const std::vector<std::uint8_t>& bytes) {
  AllUnits hold(world);
  world.identity = bytes;
}

// Null or empty text changes nothing. Text that is refused is reported on stderr and to the
// recorder; the caller gets no sign of it.
void Simulation::Configure(const char* faults) {
  std::string error;
  if (faults && *faults && !AddFaults(faults, error)) {
    std::fprintf(stderr, "corvanta-sim: CORVANTA_SIM_FAULTS: %s\n", error.c_str());
    world.recorder.Error("CORVANTA_SIM_FAULTS: " + error);
  }
}

// What the environment says: where to write, what to answer, what to break, what the
// targets hold at start.
void Simulation::ApplyEnvironment() {
  Recorder& rec = world.recorder;
  // The folder is set before anything is recorded here. Without the variable it is empty, and
  // WriteFiles then writes nothing and reports success.
  const char* out = std::getenv("CORVANTA_SIM_OUT");
  rec.SetFolder(out ? out : "");
  rec.Line("SIM start identity=\"" + std::string(SIM_DONGLE_IDENTITY) + "\"");
  std::string error;
  if (const char* identity = std::getenv("CORVANTA_SIM_IDENTITY")) {
    std::vector<std::uint8_t> bytes;
    if (!ParseIdentity(identity, bytes, error)) {
      std::fprintf(stderr, "corvanta-sim: CORVANTA_SIM_IDENTITY: %s\n", error.c_str());
      rec.Error("CORVANTA_SIM_IDENTITY: " + error);
    } else {
      SetIdentity(bytes);
      rec.Note(std::string("SIM identity from CORVANTA_SIM_IDENTITY: ") + identity);
    }
  }
  if (const char* faults = std::getenv("CORVANTA_SIM_FAULTS")) {
    Configure(faults);
    rec.Note(std::string("SIM faults from CORVANTA_SIM_FAULTS: ") + faults);
  }
  // CORVANTA_SIM_PFLASH for every dongle's target, CORVANTA_SIM_PFLASH_K for dongle K's.
  const char* loads[][2] = {{"CORVANTA_SIM_PFLASH", "P-Flash"}, {"CORVANTA_SIM_DFLASH", "D-Flash"}};
  // Taken only at this point: SetIdentity and Configure above take the same locks themselves and
  // would block for good if they were already held.
  AllUnits hold(world);
  for (int i = 0; i < 2; ++i) {
    const Memory memory = i == 0 ? Memory::PFLASH : Memory::DFLASH;
    // k = 0 stands for the name without a number and fills every unit. It comes first, so that
    // CORVANTA_SIM_DFLASH_2 can then replace the contents for dongle 2 alone.
    for (int k = 0; k <= MAX_DONGLES; ++k) {
      const std::string variable = std::string(loads[i][0]) + (k ? "_" + std::to_string(k) : "");
      const char* path = std::getenv(variable.c_str());
      if (!path) continue;
      // Loading goes to a separate target first, so a file that is refused leaves the units as
      // they were, and one load serves them all.
      Target loaded;
      if (!loaded.Load(memory, path, error)) {
        std::fprintf(stderr, "corvanta-sim: %s: %s\n", variable.c_str(), error.c_str());
        rec.Error(variable + ": " + error);
        continue;
      }
      for (Unit& unit : world.units)
        if (k == 0 || unit.number == k) unit.target.Replace(memory, loaded.Bytes(memory));
      rec.Note("SIM " + std::string(loads[i][1]) + (k ? " of dongle " + std::to_string(k) : "") +
               " loaded from " + path);
    }
  }
  rec.FlushNotes();
}

namespace {

// The unit's lock, or at exit (when a client thread may hold it for good) briefly tried.
std::unique_lock<std::mutex> Hold(std::mutex& mutex, bool briefly) {
  // At exit the lock is tried ten times, 2 ms apart, and may come back not held; the callers go on
  // either way, so a stuck thread delays the exit by some 20 ms a unit instead of blocking it.
  if (!briefly) return std::unique_lock<std::mutex>(mutex);
  std::unique_lock<std::mutex> lock(mutex, std::defer_lock);
  for (int i = 0; i < 10 && !lock.try_lock(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return lock;
}

// Dongle k's file: pflash.bin for the first, pflash-2.bin, ... for the others.
std::string FileOf(const char* stem, int k, const char* extension) {
  return std::string(stem) + (k > 1 ? "-" + std::to_string(k) : "") + extension;
}

}  // namespace

// Takes no lock: the caller sees to the unit's.
bool Simulation::WriteMemoryFiles(Unit& unit) {
  const int k = unit.number;
  const std::vector<std::uint8_t>& pflash = unit.target.Bytes(Memory::PFLASH);
  const std::vector<std::uint8_t>& dflash = unit.target.Bytes(Memory::DFLASH);
  bool ok = world.recorder.WriteFile(FileOf("pflash", k, ".bin"), pflash.data(), pflash.size());
  // The write stands left of && ok, so that it still runs after an earlier one failed.
  ok = world.recorder.WriteFile(FileOf("dflash", k, ".bin"), dflash.data(), dflash.size()) && ok;
  if (world.faults.common.buses == BusLayout::SEVERAL_DONGLES)
    ok = world.recorder.WriteText("counters-" + std::to_string(k) + ".txt",
                                  CountersText(unit.log.Counters())) &&
         ok;
  return ok;
}

// The whole process's counters: its own calls' and every unit's.
bool Simulation::WriteCounterFiles(bool atExit) {
  // The units are locked one after another, so the sum is not of a single instant while transfers
  // run, and the caller must hold no unit's lock.
  CounterMap total = world.recorder.Process().Counters();
  for (Unit& unit : world.units) {
    std::unique_lock<std::mutex> hold = Hold(unit.mutex, atExit);
    for (const auto& [name, value] : unit.log.Counters()) total[name] += value;
  }
  return world.recorder.WriteText("counters.txt", CountersText(total));
}

bool Simulation::WriteFiles(bool atExit) {
  if (world.recorder.Folder().empty()) return true;
  bool ok = WriteCounterFiles(atExit);
  // In the other layouts the dongles, if there are any, drive the first unit, so one set of files
  // is enough.
  const int files = world.faults.common.buses == BusLayout::SEVERAL_DONGLES ? world.faults.common.dongles : 1;
  for (int k = 1; k <= files; ++k) {
    Unit& unit = world.Dongle(k);
    std::unique_lock<std::mutex> hold = Hold(unit.mutex, atExit);
    ok = WriteMemoryFiles(unit) && ok;
  }
  return ok;
}

bool Simulation::WriteFilesOf(Unit& unit) {
  if (world.recorder.Folder().empty()) return true;
  // Comes before the lock below, because WriteCounterFiles locks every unit in turn, this one
  // included.
  bool ok = WriteCounterFiles(false);
  std::lock_guard<std::mutex> hold(unit.mutex);
  return WriteMemoryFiles(unit) && ok;
}

long long Simulation::Counter(const std::string& name) {
  // The process's own log decides whether the name counts: a negative answer there gives -1
  // without asking the units.
  long long total = world.recorder.Process().Counter(name);
  if (total < 0) return -1;
  for (Unit& unit : world.units) {
    std::lock_guard<std::mutex> hold(unit.mutex);
    total += unit.log.Counter(name);
  }
  return total;
}

long long Simulation::UnitCounter(int k, const std::string& name) {
  if (k < 1 || k > MAX_DONGLES) return -1;
  Unit& unit = world.Dongle(k);
  std::lock_guard<std::mutex> hold(unit.mutex);
  return unit.log.Counter(name);
}

// Numbers a transfer ahead of Transfer, which then takes the number as given and does not count it
// again; with 0 or less it does the numbering itself. The numbers run per unit, so two dongles on
// one target share a sequence, and faults are matched against it.
long Simulation::NumberTransfer(Device& device) {
  Unit& unit = UnitOf(device);
  std::lock_guard<std::mutex> hold(unit.mutex);
  unit.log.Count("transfers");
  return ++unit.transfers;
}

// Called with the unit's lock held. A device already gone is left alone, so the fault is not
// logged twice.
void Simulation::Unplug(Unit& unit, Device& device, const std::string& when) {
  if (device.gone) return;
  device.gone = true;
  unit.log.Fault("unplug: device " + device.Name() + " is gone " + when);
}

// Goes through the checks in order: link error, missing device, misuse by the caller, then
// waiting, faults and the exchange itself. result stays 0 until something fails, and each later
// step asks for 0, so the first failure is the one reported; after an exchange it is the number of
// bytes moved. The logging and the modelled time come last.
TransferOutcome Simulation::Transfer(Device& device, const TransferRequest& r, long number) {
  Unit& unit = UnitOf(device);
  std::lock_guard<std::mutex> hold(unit.mutex);
  if (number <= 0) {
    unit.log.Count("transfers");
    number = ++unit.transfers;
  }
  Log& rec = unit.log;
  rec.SetCaller(r.handle, device.dongle);
  const Faults& faults = unit.faults();
  TransferOutcome out;
  int result = r.linkError;
  if (!r.linkViolation.empty()) rec.Violation(r.linkViolation);
  if (result == 0 && device.gone) result = -ERR_NODEV;
  // With unplugAfter 5, transfer 5 still completes and the device goes at its end, further down.
  // This check catches transfer 6 where that did not happen, as when 5 failed; with 0 the very
  // first transfer fails here.
  if (result == 0 && faults.unplugAfter >= 0 && number > faults.unplugAfter) {
    Unplug(unit, device, "after transfer " + std::to_string(faults.unplugAfter));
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
  // A read that may wait and finds nothing pending leaves here without a result, a count under its
  // name or a log line. The next try should bring the same number, as 0 would draw a new one. A
  // transfer due to be unplugged midway does not wait.
  if (result == 0 && !r.isWrite && !during && r.mayWait && !r.expire && !dongle.HasPending()) {
    rec.DropNotes();
    out.waiting = true;
    return out;
  }
  int limit = r.size;
  if (during) {
    Unplug(unit, device, "during transfer " + std::to_string(number));
    out.unplugged = true;
    limit = 0;
  } else if (result == 0) {
    if (auto it = faults.shortTransfers.find(number); it != faults.shortTransfers.end()) {
      // A fault of 10 bytes cuts a transfer of 64 to 10 and leaves one of 8 whole. A fault meant
      // for the other direction is only noted.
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
  // A device unplugged midway moves no bytes: result is 0 and out.unplugged tells it from an empty
  // transfer. The flag also keeps it out of the bus timing below.
  if (during) {
    result = 0;
  } else if (result == 0 && r.isWrite) {
    out.dongleBusyUs = dongle.Receive(unit, r.bytes, r.size, limit);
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
      result = dongle.Deliver(unit, r.bytes, r.size, limit);
      rec.Count("bytes_in", result);
    }
  }
  if (result >= 0 && faults.unplugAfter >= 0 && number >= faults.unplugAfter)
    Unplug(unit, device, "after transfer " + std::to_string(faults.unplugAfter));
  rec.Count(r.name);
  // Formatting the packet costs more than the rest of the transfer: only for a trace.
  if (rec.Tracing()) {
    std::string hex;
    // A write is shown with all the bytes the caller gave, even where a fault cut it short; a read
    // with those delivered.
    if (r.isWrite && r.bytes && r.size > 0) hex = HexBytes(r.bytes, r.size);
    if (!r.isWrite && result > 0) hex = HexBytes(r.bytes, result);
    std::string line = std::string(r.name) + " " + rec.Who() + " ep=0x" +
                       Hex(static_cast<unsigned>(r.endpoint) & 0xFF) + " size=" + std::to_string(r.size);
    if (r.timeout >= 0) line += " timeout=" + std::to_string(r.timeout);
    line += " xfer=" + std::to_string(number) + " -> " + std::to_string(result);
    if (!hex.empty()) line += " | " + hex;
    rec.Line(line);
  } else {
    rec.DropNotes();
  }
  if (result >= 0 && !out.unplugged && device.isDongle && world.faults.common.fullSpeed) {
    // The frames of the bus: the transfer is over at the end of the frame of its last
    // packet, not before the dongle is done with what came before it.
    std::vector<long long> busyNs;
    if (r.isWrite) {
      for (long us : dongle.PacketBusyUs()) busyNs.push_back(us * 1000LL);
    } else {
      busyNs.assign(static_cast<std::size_t>(InPackets(r.size, result)), 0);
    }
    const long long now = world.buses.Now();
    // Booked no earlier than readyNs, up to which an earlier write keeps the dongle at work. Only
    // a write moves that time on; the packets of a read are booked with no work after them.
    const FrameSchedule::Booking booked = world.buses.Book(device.bus, std::max(now, unit.readyNs), busyNs);
    if (r.isWrite) unit.readyNs = booked.readyNs;
    // Rounded up to whole microseconds, 1001 ns to 2, so that the wait does not end before the
    // booking does.
    out.busyUs = static_cast<long>((booked.doneNs - now + 999) / 1000);
    // The dongle's work went into the booking packet by packet, so it is not given a second time.
    out.dongleBusyUs = 0;
  }
  if (result > 0 && !r.isWrite) rec.Count("packets_in", InPackets(r.size, result));
  out.result = result;
  // Added last, because the booking above assigns busyUs and would wipe out the latency.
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
  // With the 500 us margin a wait of 300 us gives a negative sleep and is spun in full, while one
  // of 3000 us sleeps for about 2500 and spins the rest; with 2000 us it sleeps for about 1000.
  const Clock::duration sleep = deadline - SLEEP_MARGIN - Clock::now();
  if (sleep > Clock::duration::zero()) std::this_thread::sleep_for(sleep);
  while (Clock::now() < deadline) {
#if defined(__i386__) || defined(__x86_64__)
    // Tells the processor that this is a spin loop, without a call into the system.
    __builtin_ia32_pause();
#endif
  }
}

}  // namespace sim
