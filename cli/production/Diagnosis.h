#pragma once
// What `doctor` finds out about reaching a dongle from this machine, apart from how it is
// printed: the USB library, the buses, each dongle and the access to it, each as a check
// that passed or failed and, when it failed, what to do about it.
#include <string>
#include <vector>

namespace cli {

struct DiagnosisCheck {
  std::string name;  // "USB library", "USB buses", "dongle 001:002", ...
  bool ok = false;
  std::string detail;  // what was found
  std::string fix;     // what to do; empty when ok
};

struct Diagnosis {
  std::vector<DiagnosisCheck> checks;
  // A dongle with this firmware answered: a run can use it.
  bool usable = false;
  // Of the dongles found, one answered with another firmware (and none was usable).
  bool otherFirmware = false;
};

// Where a Linux system keeps what the checks look at; a test points them elsewhere.
struct DiagnosisPlaces {
  std::string usbDevices = "/dev/bus/usb";
  std::vector<std::string> udevRuleFolders = {"/etc/udev/rules.d", "/run/udev/rules.d",
                                              "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
};

// The name of the dongle's udev rule file.
constexpr const char* UDEV_RULE_NAME = "60-corvanta-bdm-dongle.rules";

// Binds the USB library as a run does (the process-wide name, SetUsbLibraryName), walks
// its buses and opens each dongle to ask its identity; no target is touched.
Diagnosis Diagnose(const DiagnosisPlaces& places);

// The device node's owner, group and mode, and whether this process may read and write
// it; when not, the fix names the udev rule or the group to join.
DiagnosisCheck CheckDeviceNode(const std::string& node, bool ruleInstalled);

// Whether the udev rule is installed in one of folders and matches the dongle.
DiagnosisCheck CheckUdevRule(const std::vector<std::string>& folders);

}  // namespace cli
