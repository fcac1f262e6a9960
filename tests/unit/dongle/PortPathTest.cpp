// The port path of a device from sysfs, against a sysfs tree made in the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "dongle/PortPath.h"
#include "support/TempDir.h"

namespace {

void Device(const std::filesystem::path& root, const std::string& name, const std::string& busnum,
            const std::string& devnum) {
  const std::filesystem::path folder = root / "bus/usb/devices" / name;
  std::filesystem::create_directories(folder);
  if (!busnum.empty()) testsupport::WriteBytes((folder / "busnum").string(), {busnum.begin(), busnum.end()});
  if (!devnum.empty()) testsupport::WriteBytes((folder / "devnum").string(), {devnum.begin(), devnum.end()});
}

}  // namespace

#ifdef __linux__
TEST(PortPath, TheSysfsEntryWithTheBusAndDeviceNumbers) {
  testsupport::TempDir dir;
  const std::filesystem::path root = dir.path();
  Device(root, "usb1", "1\n", "1\n");
  Device(root, "1-1", "1\n", "2\n");
  Device(root, "1-1.4", "1\n", "13\n");
  Device(root, "1-1.4:1.0", "1\n", "13\n");  // an interface: no numbers of its own in reality
  Device(root, "2-3", "2\n", "2\n");
  Device(root, "3-1", "3\n", "");  // no devnum
  struct Case {
    const char* busDev;
    const char* port;
  } cases[] = {
      {"001:002", "1-1"}, {"001:013", "1-1.4"},
      {"002:002", "2-3"}, {"1:13", "1-1.4"},
      {"001:001", ""},  // the root hub is no port
      {"003:001", ""},    {"002:003", ""},
      {"001", ""},        {"bus-0:\\\\.\\libusb0-0002--0x28e9-0x0002", ""},
      {"x:2", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(dongle::PortPathOf(c.busDev, root.string()), c.port) << c.busDev;
  // No sysfs at all.
  EXPECT_EQ(dongle::PortPathOf("001:002", (root / "none").string()), "");
}
#else
TEST(PortPath, NoneWithoutSysfs) {
  testsupport::TempDir dir;
  Device(dir.path(), "1-1", "1\n", "2\n");
  EXPECT_EQ(dongle::PortPathOf("001:002", dir.path().string()), "");
}
#endif
