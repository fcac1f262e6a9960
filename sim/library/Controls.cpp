// The sim_* control functions (SimControl.h) for tests that load the library.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "State.h"

#if defined(_WIN32)
#define SIM_EXPORT extern "C"
#else
// C linkage keeps the plain function names for lookup at run time, and default visibility keeps
// them exported when the build hides symbols.
#define SIM_EXPORT extern "C" __attribute__((visibility("default")))
#endif

using sim::Call;
using sim::State;
namespace S = sim;

// The state is reset before the buses are built, so they are built from the reset state.
// sim_restart begins the same way but hands over to ApplyEnvironment and adds no line of its own.
SIM_EXPORT void sim_reset(void) {
  Call call;
  State& s = call.state();
  S::ResetState(s);
  call.rec().Restart();
  S::BuildBuses(s);
  call.Line("SIM reset");
}

SIM_EXPORT void sim_restart(void) {
  Call call;
  State& s = call.state();
  S::ResetState(s);
  call.rec().Restart();
  S::ApplyEnvironment(s);
}

SIM_EXPORT int sim_configure(const char* faults) {
  Call call;
  State& s = call.state();
  std::string error;
  // This has to be a copy: AddFaults works on the same world, and the reference taken afterwards
  // would otherwise be compared with itself.
  const S::Faults before = s.sim.world.faults.common;
  bool ok = s.sim.AddFaults(faults ? faults : "", error);
  if (!ok) call.rec().Error("sim_configure: " + error);
  const S::Faults& after = s.sim.world.faults.common;
  // Buses are rebuilt only when the bus count, dongle count or serials differ, so switching other
  // faults leaves the existing device records alone.
  if (ok &&
      (after.buses != before.buses || after.dongles != before.dongles || after.serials != before.serials))
    S::BuildBuses(s);
  call.Line(std::string("SIM configure ") + (faults ? faults : "") + (ok ? "" : " (refused)"));
  return ok ? 1 : 0;
}

SIM_EXPORT int sim_set_identity(const char* text) {
  Call call;
  std::string error;
  std::vector<std::uint8_t> bytes;
  // Null text is refused before parsing, and error then stays empty, which is why the message
  // below supplies its own words.
  bool ok = text && S::ParseIdentity(text, bytes, error);
  if (ok) call.state().sim.SetIdentity(bytes);
  if (!ok) call.rec().Error("sim_set_identity: " + (text ? error : std::string("no text")));
  call.Line(std::string("SIM identity ") + (text ? text : "null") + (ok ? "" : " (refused)"));
  return ok ? 1 : 0;
}

SIM_EXPORT int sim_set_identity_bytes(const void* bytes, int length) {
  Call call;
  // Length 0 with a non-null pointer is accepted and sets an empty identity; a length above
  // PACKET_BYTES is refused and leaves the identity unchanged.
  bool ok = bytes && length >= 0 && length <= S::PACKET_BYTES;
  if (ok) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    call.state().sim.SetIdentity(std::vector<std::uint8_t>(p, p + length));
  }
  call.Line("SIM identity bytes " +
            (ok ? S::HexBytes(static_cast<const std::uint8_t*>(bytes), length) : std::string("(refused)")));
  return ok ? 1 : 0;
}

SIM_EXPORT int sim_set_output_folder(const char* folder) {
  Call call;
  call.rec().SetFolder(folder ? folder : "");
  // Null and the empty string both count as no folder.
  call.Line(std::string("SIM output folder ") + (folder && *folder ? folder : "(none)"));
  return 1;
}

SIM_EXPORT long long sim_get_counter(const char* name) {
  Call call;
  // A null name answers -1 without a lookup.
  return name ? call.state().sim.Counter(name) : -1;
}

SIM_EXPORT long long sim_get_dongle_counter(int dongle, const char* name) {
  Call call;
  return name ? call.state().sim.UnitCounter(dongle, name) : -1;
}

namespace {

// Target bytes of dongle k's unit, read or set under its lock; false outside the memories.
bool Memory(int k, unsigned int address, void* bytes, unsigned int length, bool set) {
  Call call;
  // Dongles are numbered from 1 to MAX_DONGLES. A null buffer is refused even for length 0.
  if (k < 1 || k > S::MAX_DONGLES || !bytes) return false;
  S::Unit& unit = call.state().sim.world.Dongle(k);
  {
    // The unit's lock is taken after the one Call holds, and is let go before the trace line is
    // written. Code that needs both has to keep this order.
    std::lock_guard<std::mutex> hold(unit.mutex);
    S::Target& target = unit.target;
    // A range that runs past the end of a memory is refused as a whole, so nothing is copied in
    // part.
    if (target.Find(address, length) == S::Memory::NONE) return false;
    // Length 0 succeeds without calling At, which would otherwise fill an erased memory with
    // storage just to copy nothing.
    if (length && set) std::memcpy(target.At(address), bytes, length);
    if (length && !set) std::memcpy(bytes, target.At(address), length);
  }
  if (set)
    call.Line("SIM memory set at 0x" + S::Hex(address, 6) + " len=" + std::to_string(length) +
              (k > 1 ? " dongle=" + std::to_string(k) : ""));
  return true;
}

}  // namespace

SIM_EXPORT int sim_read_memory(unsigned int address, void* destination, unsigned int length) {
  return Memory(1, address, destination, length, false) ? 1 : 0;
}

SIM_EXPORT int sim_write_memory(unsigned int address, const void* source, unsigned int length) {
  // The cast only fits the shared signature: with set true, Memory reads from the buffer and does
  // not write to it.
  return Memory(1, address, const_cast<void*>(source), length, true) ? 1 : 0;
}

SIM_EXPORT int sim_read_dongle_memory(int dongle, unsigned int address, void* destination,
                                      unsigned int length) {
  return Memory(dongle, address, destination, length, false) ? 1 : 0;
}

SIM_EXPORT int sim_write_dongle_memory(int dongle, unsigned int address, const void* source,
                                       unsigned int length) {
  return Memory(dongle, address, const_cast<void*>(source), length, true) ? 1 : 0;
}

SIM_EXPORT const char* sim_trace_text(void) {
  Call call;
  // The text is kept in the state so that the returned pointer outlives this call. The next
  // sim_trace_text replaces it, so a caller that needs the text longer has to copy it.
  call.state().traceCopy = call.rec().Text();
  return call.state().traceCopy.c_str();
}

SIM_EXPORT void sim_keep_trace(int keep) {
  Call call;
  call.rec().KeepInMemory(keep != 0);
}

SIM_EXPORT int sim_write_files(void) {
  Call call;
  return call.state().sim.WriteFiles() ? 1 : 0;
}

SIM_EXPORT int sim_last_param(void) {
  Call call;
  return call.state().sim.world.lastParam;
}

SIM_EXPORT int sim_dongle_count(void) {
  Call call;
  return call.state().sim.world.faults.DongleCount();
}
