/*
 * Finds out step by step whether a USB dongle can be used from this machine, recording each step
 * as a check with a fix when it failed. Diagnose walks the buses once, and the LinkReport of that
 * walk feeds both the library and the bus check. A failure of either ends the diagnosis, since the
 * later steps build on them; a failed driver or udev check does not. Each dongle found is then
 * probed by itself. CheckLibrary also tells whether the library is the simulated one, which turns
 * off the checks of drivers, rules and device nodes.
 */
#include "cli/production/Diagnosis.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "dongle/BdmDongle.h"
#include "dongle/DongleList.h"
#include "dongle/LinkReport.h"
#include "dongle/UsbDevice.h"
#include "dongle/UsbLibrary.h"
#include "platform/Library.h"

#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace cli {

namespace {

// The mask keeps the text to four digits, so it fits the buffer with its terminator. The digits
// are lower case with leading zeros, the way udev's idVendor and idProduct attributes are written:
// 0x28E9 gives 28e9 and 2 gives 0002.
std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value & 0xFFFFu);
  return text;
}

// Vendor and product joined by a colon, the form lsusb prints, so the user can look for the same
// text there.
const std::string DONGLE_ID = Hex4(dongle::DONGLE_VENDOR_ID) + ":" + Hex4(dongle::DONGLE_PRODUCT_ID);

// Passed and Failed fill DiagnosisCheck by position (name, ok, detail, fix), so a change in the
// order of its fields must be followed here. Passed leaves the fix empty, which keeps the struct's
// rule.
DiagnosisCheck Passed(const std::string& name, const std::string& detail) {
  return DiagnosisCheck{name, true, detail, ""};
}

DiagnosisCheck Failed(const std::string& name, const std::string& detail, const std::string& fix) {
  return DiagnosisCheck{name, false, detail, fix};
}

#ifdef _WIN32
const char* LIBRARY_FIX =
    "install the libusb-win32 driver for USB 28E9:0002 (it puts libusb0.dll in the system folder), or copy "
    "libusb0.dll beside this program";
#else
const char* LIBRARY_FIX =
    "install the system's libusb 0.1 (Debian, Ubuntu: sudo apt install libusb-0.1-4; elsewhere the package "
    "libusb-compat), or name the file with --usb-library";
#endif

// Which libusb 0.1 it is: the simulated dongle's, libusb-win32, libusb-compat (which
// brings libusb-1.0 along) or the original 0.1.
std::string Flavour(platform::LibraryHandle library) {
  // Asked first, because this symbol settles the question on every platform; on Windows whatever
  // lacks it is reported as libusb-win32 without a further test.
  if (platform::FindSymbol(library, "sim_reset") != nullptr) return "the simulated dongle's library";
#ifdef _WIN32
  return "libusb-win32";
#else
  // libusb_init belongs to the 1.0 interface, which the original 0.1 library does not have, so
  // finding it tells the two apart.
  if (platform::FindSymbol(library, "libusb_init") != nullptr) return "libusb-compat over libusb-1.0";
  return "the original libusb 0.1";
#endif
}

// Sets simulated only once the library is bound; when it is not, the caller's value stays as it
// was. A library that loads but lacks entry points still fails, with its file and flavour named so
// that the user sees which one was picked up.
DiagnosisCheck CheckLibrary(const dongle::LinkReport& report, bool& simulated) {
  const std::string name = "USB library";
  if (!report.bound) {
    std::string detail = std::string(dongle::UsbLibraryName()) + " could not be loaded";
    if (!report.loaderError.empty()) detail += " (" + report.loaderError + ")";
    if (!platform::NamesAFile(dongle::UsbLibraryName()))
      detail += "; looked for in " + platform::LibrarySearchPlaces();
    return Failed(name, detail, LIBRARY_FIX);
  }
  // Loaded again by the same process-wide name to get a handle for the symbol lookups. A null
  // handle is tolerated: the flavour is then empty and simulated false.
  platform::LibraryHandle library = platform::LoadLibrary(dongle::UsbLibraryName());
  const std::string flavour = library != nullptr ? Flavour(library) : "";
  simulated = library != nullptr && platform::FindSymbol(library, "sim_reset") != nullptr;
  // Prefers the file the report names and falls back to the library's name when the report has
  // none.
  const std::string file = report.libraryFile.empty() ? report.libraryName : report.libraryFile;
  if (!report.missingEntryPoints.empty())
    return Failed(name, file + " (" + flavour + ") lacks " + report.missingEntryPoints,
                  std::string("it is not a libusb 0.1: ") + LIBRARY_FIX);
  return Passed(name, file + " (" + flavour + ")");
}

#ifdef _WIN32
DiagnosisCheck CheckDriver() {
  // libusb-win32 says -1 for the driver's version when its driver does not answer.
  const dongle::usb_version* version = dongle::UsbLibrary::usb_get_version();
  const std::string name = "libusb-win32 driver";
  // A null version counts as no answer too, and the test keeps the lines below from reading
  // through a null pointer.
  if (version == nullptr || version->driver.major < 0)
    return Failed(
        name, "does not answer",
        "install the libusb-win32 driver for USB 28E9:0002 (inf-wizard or Zadig), then plug the dongle "
        "in again");
  return Passed(name, "answers, version " + std::to_string(version->driver.major) + "." +
                          std::to_string(version->driver.minor) + "." +
                          std::to_string(version->driver.micro) + "." + std::to_string(version->driver.nano));
}
#endif

#ifndef _WIN32
// Docker leaves the first file and Podman the second, and several container tools set the
// variable; any one sign is enough. The answer changes only the advice given, not whether a check
// passes.
bool InContainer() {
  std::ifstream dockerenv("/.dockerenv"), containerenv("/run/.containerenv");
  return dockerenv.good() || containerenv.good() || std::getenv("container") != nullptr;
}

// stat follows symbolic links, so a link to a folder counts as one; a path that cannot be examined
// counts as missing.
bool FolderExists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
#endif

// One bus is enough to pass, even with no device on it; a missing dongle is reported by Diagnose.
// With no bus the result is a failure on every path, and the rest only picks the explanation that
// fits best.
DiagnosisCheck CheckBuses(const dongle::LinkReport& report, const DiagnosisPlaces& places, bool simulated) {
  const std::string name = "USB buses";
  if (report.buses > 0)
    return Passed(name, std::to_string(report.buses) + (report.buses == 1 ? " bus, " : " buses, ") +
                            std::to_string(report.devices) + (report.devices == 1 ? " device" : " devices"));
#ifndef _WIN32
  // The simulated library does not use the usbfs folder, so its absence would explain nothing
  // there.
  if (!simulated && !FolderExists(places.usbDevices)) {
    if (InContainer())
      return Failed(name, "none: " + places.usbDevices + " is missing in this container",
                    "start the container with the host's USB devices, e.g. docker run --device " +
                        places.usbDevices + " (or -v /dev/bus/usb:/dev/bus/usb)");
    return Failed(name, "none: " + places.usbDevices + " is missing",
                  "this system has no USB device files (usbfs): on a virtual machine, pass the USB port or "
                  "the dongle through to it");
  }
#else
  (void)places;
  (void)simulated;
#endif
  return Failed(name, "the USB library lists no bus",
                "check that the machine's USB ports work (another USB device shows up) and that this process "
                "may read " +
                    places.usbDevices);
}

std::string DongleName(const dongle::DongleEntry& entry, const std::string& serial) {
  return "dongle " + entry.path + (serial.empty() ? "" : " " + serial);
}

}  // namespace

#ifndef _WIN32
// Tries explanations from the most specific to the most general: node missing, access fine, a
// group that has access, no udev rule, and last a rule that is installed but does not help this
// user. ruleInstalled matters only for the last two.
DiagnosisCheck CheckDeviceNode(const std::string& node, bool ruleInstalled) {
  const std::string name = "access " + node;
  struct stat info;
  if (::stat(node.c_str(), &info) != 0)
    return Failed(name, "the device node is missing",
                  "plug the dongle in again; in a container, pass " + node + " through");
  const passwd* owner = ::getpwuid(info.st_uid);
  const group* nodeGroup = ::getgrgid(info.st_gid);
  // The names are copied into strings at once because getpwuid may reuse its storage, and it is
  // called again further down for the current user. An id without an account or group entry is
  // shown as its number.
  const std::string ownerName = owner != nullptr ? owner->pw_name : std::to_string(info.st_uid);
  const std::string groupName = nodeGroup != nullptr ? nodeGroup->gr_name : std::to_string(info.st_gid);
  char mode[8];
  // 07777 keeps the permission bits with set-id and sticky and drops the file type, so a node of
  // mode 0660 prints as 0660. Four octal digits and the terminator fit in the buffer.
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  std::string detail = ownerName + ":" + groupName + " " + mode;
  if (::access(node.c_str(), R_OK | W_OK) == 0)
    return Passed(name, detail + ", readable and writable by you");
  detail += ", not writable by you";
  // A group may use it that this user is not in.
  if ((info.st_mode & S_IRGRP) && (info.st_mode & S_IWGRP) && info.st_gid != 0) {
    const passwd* me = ::getpwuid(::geteuid());
    const std::string user = me != nullptr ? me->pw_name : "$USER";
    // Joining is suggested only when the group may both read and write and is not group 0, so
    // nobody is told to join root's group. The new membership takes effect at the next login,
    // hence the last words of the fix.
    return Failed(name, detail + " (group " + groupName + " may)",
                  "join the group: sudo usermod -aG " + groupName + " " + user + ", then log in again");
  }
  if (!ruleInstalled)
    return Failed(
        name, detail,
        std::string("install the udev rule ") + UDEV_RULE_NAME +
            " into /usr/lib/udev/rules.d or /etc/udev/rules.d, run sudo udevadm control --reload and "
            "plug the dongle in again");
  // Reached when the rule is installed and no group other than root's has both read and write
  // access.
  return Failed(
      name, detail,
      "the udev rule gives the dongle to the user at the machine's seat: log in at the seat, or add a "
      "rule with GROUP=\"plugdev\", MODE=\"0660\" and join that group (sudo usermod -aG plugdev "
      "$USER)");
}

// The first folder that holds a readable file of this name decides, and later folders are not
// looked at. This follows udev, where a rule file in /etc/udev/rules.d replaces one of the same
// name in /usr/lib/udev/rules.d, so the order of folders matters.
DiagnosisCheck CheckUdevRule(const std::vector<std::string>& folders) {
  const std::string name = "udev rule";
  for (const std::string& folder : folders) {
    const std::string path = folder + "/" + UDEV_RULE_NAME;
    std::ifstream file(path);
    if (!file) continue;
    std::ostringstream text;
    text << file.rdbuf();
    const std::string rule = text.str();
    // The line that names the dongle, not a comment.
    bool matches = false;
    std::istringstream lines(rule);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line[0] == '#') continue;
      // Vendor, product and one of the three access words must stand on the same line; ids spread
      // over two lines do not count. A line with the ids but no access word would match the dongle
      // and open it to nobody.
      if (line.find("ATTR{idVendor}==\"" + Hex4(dongle::DONGLE_VENDOR_ID) + "\"") != std::string::npos &&
          line.find("ATTR{idProduct}==\"" + Hex4(dongle::DONGLE_PRODUCT_ID) + "\"") != std::string::npos &&
          (line.find("uaccess") != std::string::npos || line.find("GROUP") != std::string::npos ||
           line.find("MODE") != std::string::npos))
        matches = true;
    }
    if (matches) return Passed(name, path + " (matches " + DONGLE_ID + ")");
    // The old file has to be replaced, not joined by another copy further down the list, which
    // would stay hidden behind it.
    return Failed(name, path + " does not match " + DONGLE_ID,
                  std::string("install the rule that comes with corvanta (") + UDEV_RULE_NAME +
                      ") over it, then sudo udevadm control --reload");
  }
  std::string where;
  for (const std::string& folder : folders) where += (where.empty() ? "" : ", ") + folder;
  return Failed(
      name, std::string(UDEV_RULE_NAME) + " is in none of " + where,
      std::string("install it (it comes with corvanta's package) into /usr/lib/udev/rules.d, run sudo "
                  "udevadm control --reload and plug the dongle in again"));
}
#endif

// FindDongles has to come first: it fills the report that the next checks read. The checks are
// appended in the order they are made, so back() is the one just added.
Diagnosis Diagnose(const DiagnosisPlaces& places) {
  Diagnosis diagnosis;
  dongle::LinkReport report;
  const std::vector<dongle::DongleEntry> dongles = dongle::FindDongles(report);
  bool simulated = false;
  diagnosis.checks.push_back(CheckLibrary(report, simulated));
  if (!diagnosis.checks.back().ok) return diagnosis;
#ifdef _WIN32
  // Comes after CheckLibrary has passed, so no entry point is missing when usb_get_version is
  // called.
  if (!simulated) diagnosis.checks.push_back(CheckDriver());
#endif
  diagnosis.checks.push_back(CheckBuses(report, places, simulated));
  if (!diagnosis.checks.back().ok) return diagnosis;
#ifndef _WIN32
  // The simulated library reaches its dongles without device nodes or udev.
  bool ruleInstalled = true;
  if (!simulated) {
    diagnosis.checks.push_back(CheckUdevRule(places.udevRuleFolders));
    // A missing rule does not end the diagnosis, since the dongle may be reachable without it, for
    // example as root. The outcome is kept to choose the fix in CheckDeviceNode.
    ruleInstalled = diagnosis.checks.back().ok;
  }
#endif
  if (dongles.empty()) {
    diagnosis.checks.push_back(
        Failed("dongle", "no USB device " + DONGLE_ID + " on the buses",
               "plug the dongle in (another cable, another port); lsusb should show " + DONGLE_ID));
    return diagnosis;
  }
  // Every dongle gets its own checks, and a bad one does not hide the others.
  for (const dongle::DongleEntry& entry : dongles) {
    const std::string serial = dongle::ReadSerialNumber(entry.device);
    const dongle::DongleProbe probe = dongle::ProbeDongle(entry.device);
    const std::string name = DongleName(entry, serial);
    switch (probe.state) {
      case dongle::DongleState::Answered:
        if (probe.ours) {
          // One answering dongle with the right firmware is enough, whatever the other dongles or
          // the udev check say.
          diagnosis.usable = true;
          diagnosis.checks.push_back(Passed(name, "firmware " + probe.text));
        } else {
          // Set apart from usable, so both flags can be true when several dongles are attached.
          diagnosis.otherFirmware = true;
          diagnosis.checks.push_back(Failed(name,
                                            "firmware \"" + probe.text + "\", not " + dongle::DONGLE_IDENTITY,
                                            std::string("update the dongle's firmware to ") +
                                                dongle::DONGLE_IDENTITY + ", or use a dongle that has it"));
        }
        break;
      case dongle::DongleState::Busy:
        diagnosis.checks.push_back(Failed(name, "busy: another program holds it",
                                          "close the other program (or corvanta run) using it"));
        break;
      case dongle::DongleState::NoAnswer:
        diagnosis.checks.push_back(Failed(name, "opened, but it does not answer its identity request",
                                          "unplug the dongle and plug it in again"));
        break;
      case dongle::DongleState::NoAccess:
        diagnosis.checks.push_back(Failed(name, "no access: " + probe.text,
#ifdef _WIN32
                                          "install the libusb-win32 driver for USB 28E9:0002 (inf-wizard or "
                                          "Zadig) and plug the dongle in again"
#else
                                          std::string("let this user open it: install the udev rule ") +
                                              UDEV_RULE_NAME + " and plug the dongle in again, or run as root"
#endif
                                          ));
        break;
    }
#ifndef _WIN32
    // BUS:DEV names the node under the usbfs folder.
    const std::size_t colon = entry.path.find(':');
    // With the default folder, 001:002 becomes /dev/bus/usb/001/002. The node is checked whatever
    // the probe said, so a NoAccess above is followed by the owner and mode that explain it. A
    // path without a colon names no node and is skipped.
    if (!simulated && colon != std::string::npos)
      diagnosis.checks.push_back(CheckDeviceNode(
          places.usbDevices + "/" + entry.path.substr(0, colon) + "/" + entry.path.substr(colon + 1),
          ruleInstalled));
#endif
  }
  return diagnosis;
}

}  // namespace cli
