#pragma once
// A path of the build as the platform's own calls take it: under Wine, the Unix folders
// are reached through drive Z:.
#include <string>

namespace testsupport {

inline std::string HostPath(std::string path) {
#ifdef _WIN32
  if (!path.empty() && path[0] == '/') {
    path = "Z:" + path;
    for (char& c : path)
      if (c == '/') c = '\\';
  }
#endif
  return path;
}

}  // namespace testsupport
