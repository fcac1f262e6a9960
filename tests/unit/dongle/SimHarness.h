#pragma once
// The simulated USB library in this test's own process: its path, its control functions,
// and its wire trace read back as transfers. The client binds it through the ordinary
// binding (SetUsbLibraryName); the test loads the same file to reach the sim_* functions,
// which gives the same module.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "dongle/UsbRecords.h"
#include "platform/Library.h"

namespace dongletest {

// The simulator's file in bin/sim (or one of its variant folders), as this platform names
// it. Under Wine a Unix path is reached through drive Z:.
inline std::string SimLibraryPath(const std::string& variant = "") {
  std::string folder = std::string(CORVANTA_BIN_DIR) + "/sim/";
  if (!variant.empty()) folder += variant + "/";
#if defined(_WIN32)
  if (!folder.empty() && folder[0] == '/') folder = "Z:" + folder;
  return folder + "libusb0.dll";
#else
  return folder + "libusb-0.1.so.4";
#endif
}

// One bulk transfer of the trace.
struct Transfer {
  bool write = false;
  int endpoint = -1;
  int size = -1;
  int result = 0;
  std::vector<std::uint8_t> bytes;  // offered for a write, delivered for a read
};

inline std::vector<std::uint8_t> Hex(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  std::istringstream in(text);
  std::string word;
  while (in >> word) bytes.push_back(static_cast<std::uint8_t>(std::strtoul(word.c_str(), nullptr, 16)));
  return bytes;
}

inline int NumberAfter(const std::string& line, const std::string& key, int base) {
  const auto at = line.find(key);
  if (at == std::string::npos) return -1;
  return static_cast<int>(std::strtol(line.c_str() + at + key.size(), nullptr, base));
}

// The bulk transfers among trace lines.
inline std::vector<Transfer> TransfersIn(const std::string& trace) {
  std::vector<Transfer> transfers;
  std::istringstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    const bool write = line.rfind("usb_bulk_write ", 0) == 0;
    if (!write && line.rfind("usb_bulk_read ", 0) != 0) continue;
    Transfer transfer;
    transfer.write = write;
    transfer.endpoint = NumberAfter(line, " ep=0x", 16);
    transfer.size = NumberAfter(line, " size=", 10);
    transfer.result = NumberAfter(line, " -> ", 10);
    const auto bar = line.find(" | ");
    if (bar != std::string::npos) transfer.bytes = Hex(line.substr(bar + 3));
    transfers.push_back(transfer);
  }
  return transfers;
}

// Trace lines that begin with the word.
inline std::vector<std::string> LinesStarting(const std::string& trace, const std::string& word) {
  std::vector<std::string> lines;
  std::istringstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(word, 0) == 0) lines.push_back(line);
  }
  return lines;
}

class SimLibrary {
 public:
  explicit SimLibrary(const std::string& path) : path_(path) {
    module_ = platform::LoadLibrary(path_.c_str());
    reset_ = Find<ResetFn>("sim_reset");
    configure_ = Find<ConfigureFn>("sim_configure");
    setIdentityBytes_ = Find<SetIdentityBytesFn>("sim_set_identity_bytes");
    getCounter_ = Find<GetCounterFn>("sim_get_counter");
    readMemory_ = Find<ReadMemoryFn>("sim_read_memory");
    writeMemory_ = Find<WriteMemoryFn>("sim_write_memory");
    traceText_ = Find<TraceTextFn>("sim_trace_text");
    // The tests read the trace.
    if (auto keepTrace = Find<KeepTraceFn>("sim_keep_trace")) keepTrace(1);
    lastParam_ = Find<LastParamFn>("sim_last_param");
  }

  bool Loaded() const { return module_ != nullptr && reset_ != nullptr && traceText_ != nullptr; }
  const std::string& Path() const { return path_; }
  void* Symbol(const char* name) const { return platform::FindSymbol(module_, name); }

  void Reset() { reset_(); }
  bool Configure(const char* faults) { return configure_(faults) == 1; }
  bool SetIdentityBytes(const void* bytes, int length) { return setIdentityBytes_(bytes, length) == 1; }
  long long Counter(const char* name) { return getCounter_(name); }
  bool ReadMemory(unsigned address, void* destination, unsigned length) {
    return readMemory_(address, destination, length) == 1;
  }
  bool WriteMemory(unsigned address, const void* source, unsigned length) {
    return writeMemory_(address, source, length) == 1;
  }
  int LastParam() { return lastParam_(); }
  std::string Trace() { return traceText_(); }

 private:
  using ResetFn = void(CORVANTA_USB_CALL*)();
  using ConfigureFn = int(CORVANTA_USB_CALL*)(const char*);
  using SetIdentityBytesFn = int(CORVANTA_USB_CALL*)(const void*, int);
  using GetCounterFn = long long(CORVANTA_USB_CALL*)(const char*);
  using ReadMemoryFn = int(CORVANTA_USB_CALL*)(unsigned int, void*, unsigned int);
  using WriteMemoryFn = int(CORVANTA_USB_CALL*)(unsigned int, const void*, unsigned int);
  using TraceTextFn = const char*(CORVANTA_USB_CALL*)();
  using KeepTraceFn = void(CORVANTA_USB_CALL*)(int);
  using LastParamFn = int(CORVANTA_USB_CALL*)();

  template <typename Function>
  Function Find(const char* name) {
    return reinterpret_cast<Function>(platform::FindSymbol(module_, name));
  }

  std::string path_;
  platform::LibraryHandle module_ = nullptr;
  ResetFn reset_ = nullptr;
  ConfigureFn configure_ = nullptr;
  SetIdentityBytesFn setIdentityBytes_ = nullptr;
  GetCounterFn getCounter_ = nullptr;
  ReadMemoryFn readMemory_ = nullptr;
  WriteMemoryFn writeMemory_ = nullptr;
  TraceTextFn traceText_ = nullptr;
  LastParamFn lastParam_ = nullptr;
};

}  // namespace dongletest
