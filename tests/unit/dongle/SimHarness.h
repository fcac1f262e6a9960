#pragma once
// The simulated USB library in this test's own process (support/SimulatedLibrary.h), and
// its wire trace read back as transfers. The client binds it through the ordinary binding
// (SetUsbLibraryName); the test loads the same file to reach the sim_* functions.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/SimulatedLibrary.h"

namespace dongletest {

using testsupport::SimLibraryPath;
using SimLibrary = testsupport::SimulatedLibrary;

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

// The packets the transfers put on the wire, in order: a write cut into its 64-byte packets
// (the last one short), a read as the packets it delivered; "out" or "in", then the bytes.
inline std::vector<std::string> PacketsOf(const std::vector<Transfer>& transfers) {
  std::vector<std::string> packets;
  for (const Transfer& t : transfers) {
    const std::size_t moved = t.write ? static_cast<std::size_t>(std::max(t.result, 0)) : t.bytes.size();
    std::size_t at = 0;
    do {
      const std::size_t end = std::min(moved, at + 64);
      std::string packet = t.write ? "out" : "in";
      char hex[4];
      for (std::size_t i = at; i < end; ++i) {
        std::snprintf(hex, sizeof hex, " %02X", t.bytes[i]);
        packet += hex;
      }
      packets.push_back(packet);
      at = end;
    } while (at < moved);
  }
  return packets;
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

}  // namespace dongletest
