/*
 * Finds the sysfs entry whose bus and device numbers equal those of a BUS:DEV text and returns its
 * name as the port path. Both sides are compared as integers, so zero padding makes no difference.
 */
#include "dongle/PortPath.h"

#include <cstdio>
#include <cstdlib>

#ifdef __linux__
#include <dirent.h>
#endif

namespace dongle {

namespace {

// A decimal number of at most 3 digits ("001"), or -1.
int SmallNumber(const std::string& text) {
  // The length limit also keeps atoi in range: "001" gives 1, while "", "12a" and "1234" give -1.
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::atoi(text.c_str());
}

#ifdef __linux__
// The decimal number a sysfs attribute holds ("2\n"), or -1.
int Attribute(const std::string& path) {
  // The "e" makes the descriptor close-on-exec, so a child program does not inherit it.
  std::FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return -1;
  char text[32] = {};
  const bool read = std::fgets(text, sizeof text, file) != nullptr;
  std::fclose(file);
  if (!read) return -1;
  std::string value(text);
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
  while (!value.empty() && value.front() == ' ') value.erase(0, 1);
  return SmallNumber(value);
}
#endif

}  // namespace

// For "001:004" this looks for busnum 1 and devnum 4, and returns a name such as "1-1.4".
std::string PortPathOf(const std::string& busDev, const std::string& sysRoot) {
  const std::size_t colon = busDev.find(':');
  if (colon == std::string::npos) return std::string();
  const int bus = SmallNumber(busDev.substr(0, colon));
  const int device = SmallNumber(busDev.substr(colon + 1));
  // Must come before the scan: Attribute also gives -1 for a file it cannot read, and two such
  // values would otherwise match.
  if (bus < 0 || device < 0) return std::string();
#ifdef __linux__
  const std::string devices = sysRoot + "/bus/usb/devices";
  DIR* folder = ::opendir(devices.c_str());
  if (folder == nullptr) return std::string();
  std::string found;
  while (const struct dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    // Interfaces (1-1.4:1.0) carry no numbers of their own; root hubs are "usbN".
    if (name.empty() || name[0] == '.' || name.find(':') != std::string::npos || name.rfind("usb", 0) == 0)
      continue;
    if (Attribute(devices + "/" + name + "/busnum") == bus &&
        Attribute(devices + "/" + name + "/devnum") == device) {
      // Leaves the loop instead of returning, so that the folder is still closed.
      found = name;
      break;
    }
  }
  ::closedir(folder);
  return found;
#else
  (void)sysRoot;
  return std::string();
#endif
}

}  // namespace dongle
