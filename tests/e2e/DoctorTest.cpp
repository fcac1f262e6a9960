// doctor against the simulated dongle: OK when a dongle can be used, and for each fault a
// newcomer meets, the check that fails and the fix it names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "e2e/CorvantaRun.h"

namespace e2e {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

constexpr const char* IDENTITY = CORVANTA_DONGLE_IDENTITY;

// Where the simulator shows its dongles (dongles=2: the second alone on bus 2), as each
// system's library names them.
#ifdef _WIN32
#define FIRST_DONGLE "bus-0:\\\\.\\libusb0-0018--0x28e9-0x0002"
#define SECOND_BUS_DONGLE "bus-1:\\\\.\\libusb0-0033--0x28e9-0x0002"
#else
#define FIRST_DONGLE "001:002"
#define SECOND_BUS_DONGLE "002:001"
#endif

struct DoctorCase {
  const char* name;
  Environment env;
  bool useSimulator;    // else the library named below, or the system's
  const char* library;  // --usb-library, relative to the test's folder; null: none given
  int status;
  const char* failed;  // the start of the FAIL line
  const char* fix;     // in the fix under it
};

class Doctor : public CorvantaRun, public testing::WithParamInterface<DoctorCase> {};

TEST_F(CorvantaRun, DoctorSaysOkForAUsableDongle) {
  const ProcessResult r = Run({"doctor"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_THAT(lines[0], StartsWith("OK   USB library: "));
  EXPECT_THAT(lines[0], HasSubstr("(the simulated dongle's library)"));
  EXPECT_EQ(lines[1], "OK   USB buses: 1 bus, 2 devices");
  EXPECT_EQ(lines[2], std::string("OK   dongle " FIRST_DONGLE " SIM-0001: firmware ") + IDENTITY);
  // It asked, and touched no target.
  EXPECT_EQ(Counter("CMD_SYNC"), 0);
}

TEST_F(CorvantaRun, DoctorJsonHasEveryCheckAndTheVerdict) {
  const ProcessResult r = Run({"doctor", "--json"}, {{"CORVANTA_SIM_FAULTS", "dongles=2,@2:no-identity"}});
  EXPECT_EQ(r.status, 0) << r.err;
  const nlohmann::json doctor = nlohmann::json::parse(r.out);
  EXPECT_TRUE(doctor["usable"].get<bool>());
  const nlohmann::json& checks = doctor["checks"];
  ASSERT_EQ(checks.size(), 4u) << r.out;
  EXPECT_EQ(checks[2]["check"], "dongle " FIRST_DONGLE " SIM-0001");
  EXPECT_TRUE(checks[2]["ok"].get<bool>());
  EXPECT_TRUE(checks[2]["fix"].is_null());
  // One dongle of two that does not answer: the run can use the other.
  EXPECT_EQ(checks[3]["check"], "dongle " SECOND_BUS_DONGLE " SIM-0002");
  EXPECT_FALSE(checks[3]["ok"].get<bool>());
  EXPECT_THAT(checks[3]["fix"].get<std::string>(), HasSubstr("plug it in again"));
}

TEST_P(Doctor, NamesTheFix) {
  const DoctorCase& c = GetParam();
#ifndef _WIN32
  if (c.library == nullptr && !c.useSimulator && std::filesystem::exists("/dev/bus/usb"))
    GTEST_SKIP() << "this machine has USB buses";
#else
  if (c.library == nullptr && !c.useSimulator) GTEST_SKIP() << "the buses of the system's libusb-win32";
#endif
  std::vector<std::string> args{"doctor"};
  if (c.library != nullptr) args.insert(args.end(), {"--usb-library", dir.File(c.library)});
  const ProcessResult r = Run(args, c.env, c.useSimulator);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  std::size_t at = 0;
  while (at < lines.size() && lines[at].rfind("FAIL ", 0) != 0) ++at;
  ASSERT_LT(at + 1, lines.size()) << r.out;
  EXPECT_THAT(lines[at], StartsWith(c.failed));
  EXPECT_THAT(lines[at + 1], StartsWith("     fix: "));
  EXPECT_THAT(lines[at + 1], HasSubstr(c.fix));
  // Everything before the failure passed.
  for (std::size_t i = 0; i < at; ++i) EXPECT_THAT(lines[i], StartsWith("OK   "));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Doctor,
    testing::Values(
        DoctorCase{"NoLibrary", {}, false, "missing-libusb.so", 3, "FAIL USB library: ", "libusb"},
        DoctorCase{
            "NoBus", {}, false, nullptr, 3, "FAIL USB buses: none: /dev/bus/usb is missing", "/dev/bus/usb"},
        DoctorCase{"NoDongle",
                   {{"CORVANTA_SIM_FAULTS", "buses=none"}},
                   true,
                   nullptr,
                   3,
                   "FAIL dongle: no USB device 28e9:0002",
                   "plug the dongle in"},
        DoctorCase{"NoAccess",
                   {{"CORVANTA_SIM_FAULTS", "open-fails"}},
                   true,
                   nullptr,
                   3,
                   "FAIL dongle " FIRST_DONGLE ": no access: the system would not open it",
#ifdef _WIN32
                   "libusb-win32 driver"
#else
                   "udev rule"
#endif
        },
        DoctorCase{"Busy",
                   {{"CORVANTA_SIM_FAULTS", "claim-refused"}},
                   true,
                   nullptr,
                   3,
                   "FAIL dongle " FIRST_DONGLE " SIM-0001: busy",
                   "close the other program"},
        DoctorCase{"WrongFirmware",
                   {{"CORVANTA_SIM_IDENTITY", "CORVANTA-BDM FW 0.99.0"}},
                   true,
                   nullptr,
                   4,
                   "FAIL dongle " FIRST_DONGLE " SIM-0001: firmware \"CORVANTA-BDM FW 0.99.0\"",
                   "update the dongle's firmware to CORVANTA-BDM FW 1.00.0"}),
    [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// Through the system's libusb 0.1 and an emulated usbfs: the device node's owner and mode.
class DoctorRealStack : public CorvantaRun {
 protected:
  DoctorRealStack() { throughUsbfs = true; }
};

TEST_F(DoctorRealStack, NamesTheLibraryAndTheDeviceNode) {
  if (!std::filesystem::exists(testsupport::BinPath("sim/corvanta-usbfs-sim")))
    GTEST_SKIP() << "no usbfs runner";
  const ProcessResult r = Run({"doctor"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("OK   USB library: "));
  EXPECT_THAT(r.out, testing::ContainsRegex("\\((the original libusb 0.1|libusb-compat over libusb-1.0)\\)"));
  EXPECT_THAT(r.out, HasSubstr(std::string("OK   dongle 001:002 SIM-0001: firmware ") + IDENTITY));
  EXPECT_THAT(r.out,
              testing::ContainsRegex("OK   access /dev/bus/usb/001/002: [^ ]+:[^ ]+ 0[0-7]{3}, readable "
                                     "and writable by you"));
}
#endif

}  // namespace
}  // namespace e2e
