#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "SimClient.h"

namespace simtest {

constexpr std::uint32_t PFLASH = 0x7E0000;
constexpr std::uint32_t DFLASH = 0x100000;

inline std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sets or (for "") removes a variable of this process, where the simulator's getenv sees it
// (under Windows the C runtime's copy, which SetEnvironmentVariable would not change).
inline void SetEnv(const char* name, const std::string& value) {
#if defined(_WIN32)
  _putenv_s(name, value.c_str());
#else
  if (value.empty())
    unsetenv(name);
  else
    setenv(name, value.c_str(), 1);
#endif
}

// A test name from a fault text: letters and digits kept, the rest as '_'.
inline std::string Identifier(const std::string& text) {
  std::string out;
  for (char c : text) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

// One library per test process, brought back to its fresh state before every test.
class SimTest : public ::testing::Test {
 protected:
  static SimClient& Client() {
    static SimClient* client = [] {
      auto* c = new SimClient;
      if (!c->Load()) c->usb_init = nullptr;
      return c;
    }();
    return *client;
  }
  void SetUp() override {
    ASSERT_NE(Client().usb_init, nullptr) << "cannot load " << LibraryPath();
    sim.sim_reset();
  }
  // Opens the dongle and checks its identity, as every session starts.
  SimClient::Handle Connect() {
    SimClient::Handle h = sim.Open();
    if (!h) return nullptr;
    EXPECT_GE(sim.Command(h, {0x00}), 0);
    EXPECT_EQ(IdentityAnswer(), SIM_TEST_IDENTITY);
    return h;
  }
  std::string IdentityAnswer() {
    return std::string(sim.lastResponse.begin(),
                       std::find(sim.lastResponse.begin(), sim.lastResponse.end(), 0));
  }
  int Violations() { return static_cast<int>(sim.Counter("violations")); }

  SimClient& sim = Client();
};

}  // namespace simtest
