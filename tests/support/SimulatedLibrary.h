#pragma once
// The simulated USB library in the caller's own process, for every test and the bench: its
// path in the build, the library loaded, its sim_* controls (sim/SimControl.h) looked up,
// and a few conveniences over them. A client that binds the same path through the
// ordinary binding gets the same module, so the controls act on what the client drives.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Library.h"
#include "sim/SimControl.h"
#include "support/HostPath.h"

namespace testsupport {

#if defined(_WIN32)
inline constexpr const char* SIM_LIBRARY_FILE = "libusb0.dll";
#else
inline constexpr const char* SIM_LIBRARY_FILE = "libusb-0.1.so.4";
#endif

// The simulator in bin/sim, or in one of its variant folders ("no-reset-ex",
// "no-bulk-write"), as this platform's own calls name it.
inline std::string SimLibraryPath(const std::string& variant = "") {
  return HostPath(std::string(CORVANTA_BIN_DIR) + "/sim/" + (variant.empty() ? "" : variant + "/") +
                  SIM_LIBRARY_FILE);
}

class SimulatedLibrary {
 public:
  SimulatedLibrary() = default;
  explicit SimulatedLibrary(const std::string& path) { Load(path); }

  // Loads the library and finds every control; false when the library or one is missing.
  bool Load(const std::string& path = SimLibraryPath()) {
    path_ = path;
    module_ = platform::LoadLibrary(path_.c_str());
    if (module_ == nullptr) return false;
    Find(sim_reset, "sim_reset");
    Find(sim_restart, "sim_restart");
    Find(sim_configure, "sim_configure");
    Find(sim_set_identity, "sim_set_identity");
    Find(sim_set_identity_bytes, "sim_set_identity_bytes");
    Find(sim_set_output_folder, "sim_set_output_folder");
    Find(sim_get_counter, "sim_get_counter");
    Find(sim_read_memory, "sim_read_memory");
    Find(sim_write_memory, "sim_write_memory");
    Find(sim_keep_trace, "sim_keep_trace");
    Find(sim_trace_text, "sim_trace_text");
    Find(sim_write_files, "sim_write_files");
    Find(sim_last_param, "sim_last_param");
    Find(sim_dongle_count, "sim_dongle_count");
    Find(sim_get_dongle_counter, "sim_get_dongle_counter");
    Find(sim_read_dongle_memory, "sim_read_dongle_memory");
    Find(sim_write_dongle_memory, "sim_write_dongle_memory");
    // Tests read the trace; the bench turns this off again.
    if (Loaded()) KeepTrace(true);
    return Loaded();
  }
  bool Loaded() const { return module_ != nullptr && allFound_; }
  const std::string& Path() const { return path_; }
  platform::LibraryHandle Module() const { return module_; }
  void* Symbol(const char* name) const { return platform::FindSymbol(module_, name); }
  // Looks up an entry point into a function pointer of its type; false when missing.
  template <typename Function>
  bool Find(Function& slot, const char* name) {
    slot = reinterpret_cast<Function>(Symbol(name));
    allFound_ = allFound_ && slot != nullptr;
    return slot != nullptr;
  }

  void Reset() { sim_reset(); }
  bool Configure(const char* faults) { return sim_configure(faults) == 1; }
  bool SetIdentity(const char* text) { return sim_set_identity(text) == 1; }
  bool SetIdentityBytes(const void* bytes, int length) { return sim_set_identity_bytes(bytes, length) == 1; }
  long long Counter(const char* name) const { return sim_get_counter(name); }
  bool ReadMemory(unsigned address, void* destination, unsigned length) const {
    return sim_read_memory(address, destination, length) == 1;
  }
  bool WriteMemory(unsigned address, const void* source, unsigned length) {
    return sim_write_memory(address, source, length) == 1;
  }
  // Target bytes by global address; empty when the range lies outside both memories.
  std::vector<std::uint8_t> Memory(std::uint32_t address, std::uint32_t length) const {
    std::vector<std::uint8_t> bytes(length);
    if (!ReadMemory(address, bytes.data(), length)) bytes.clear();
    return bytes;
  }
  int LastParam() const { return sim_last_param(); }
  // Of dongle k (from 1, in bus order) when the simulator shows several (dongles=N).
  long long DongleCounter(int dongle, const char* name) const { return sim_get_dongle_counter(dongle, name); }
  std::vector<std::uint8_t> DongleMemory(int dongle, std::uint32_t address, std::uint32_t length) const {
    std::vector<std::uint8_t> bytes(length);
    if (sim_read_dongle_memory(dongle, address, bytes.data(), length) != 1) bytes.clear();
    return bytes;
  }
  void KeepTrace(bool keep) { sim_keep_trace(keep ? 1 : 0); }
  std::string Trace() const { return sim_trace_text(); }

  SimResetFn sim_reset = nullptr;
  SimRestartFn sim_restart = nullptr;
  SimConfigureFn sim_configure = nullptr;
  SimSetIdentityFn sim_set_identity = nullptr;
  SimSetIdentityBytesFn sim_set_identity_bytes = nullptr;
  SimSetOutputFolderFn sim_set_output_folder = nullptr;
  SimGetCounterFn sim_get_counter = nullptr;
  SimReadMemoryFn sim_read_memory = nullptr;
  SimWriteMemoryFn sim_write_memory = nullptr;
  SimKeepTraceFn sim_keep_trace = nullptr;
  SimTraceTextFn sim_trace_text = nullptr;
  SimWriteFilesFn sim_write_files = nullptr;
  SimLastParamFn sim_last_param = nullptr;
  SimDongleCountFn sim_dongle_count = nullptr;
  SimGetDongleCounterFn sim_get_dongle_counter = nullptr;
  SimReadDongleMemoryFn sim_read_dongle_memory = nullptr;
  SimWriteDongleMemoryFn sim_write_dongle_memory = nullptr;

 private:
  std::string path_;
  platform::LibraryHandle module_ = nullptr;
  bool allFound_ = true;
};

}  // namespace testsupport
