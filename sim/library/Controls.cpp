// The sim_* control functions (SimControl.h) for tests that load the library.
#include <cstring>
#include <string>

#include "State.h"

#if defined(_WIN32)
#define SIM_EXPORT extern "C"
#else
#define SIM_EXPORT extern "C" __attribute__((visibility("default")))
#endif

using sim::Call;
using sim::State;
namespace S = sim;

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
  S::BusLayout before = s.sim.world.faults.buses;
  bool ok = S::ParseFaults(faults ? faults : "", s.sim.world.faults, error);
  if (!ok) call.rec().Error("sim_configure: " + error);
  if (ok && s.sim.world.faults.buses != before) S::BuildBuses(s);
  call.Line(std::string("SIM configure ") + (faults ? faults : "") + (ok ? "" : " (refused)"));
  return ok ? 1 : 0;
}

SIM_EXPORT int sim_set_identity(const char* text) {
  Call call;
  std::string error;
  bool ok = text && S::ParseIdentity(text, call.state().sim.world.identity, error);
  if (!ok) call.rec().Error("sim_set_identity: " + (text ? error : std::string("no text")));
  call.Line(std::string("SIM identity ") + (text ? text : "null") + (ok ? "" : " (refused)"));
  return ok ? 1 : 0;
}

SIM_EXPORT int sim_set_identity_bytes(const void* bytes, int length) {
  Call call;
  bool ok = bytes && length >= 0 && length <= S::PACKET_BYTES;
  if (ok) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    call.state().sim.world.identity.assign(p, p + length);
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
  S::Target& target = call.state().sim.world.target;
  if (!destination || target.Find(address, length) == S::Memory::NONE) return 0;
  if (length) std::memcpy(destination, target.At(address), length);
  return 1;
}

SIM_EXPORT int sim_write_memory(unsigned int address, const void* source, unsigned int length) {
  Call call;
  S::Target& target = call.state().sim.world.target;
  if (!source || target.Find(address, length) == S::Memory::NONE) return 0;
  if (length) std::memcpy(target.At(address), source, length);
  call.Line("SIM memory set at 0x" + S::Hex(address, 6) + " len=" + std::to_string(length));
  return 1;
}

SIM_EXPORT const char* sim_trace_text(void) {
  Call call;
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
