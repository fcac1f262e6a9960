#include "dongle/LinkReport.h"

namespace dongle {

LinkReport& ProcessLinkReport() {
  // Never destroyed: a worker may still be writing it while the process ends.
  static LinkReport& report = *new LinkReport();
  return report;
}

const std::string& LibraryShownName(const LinkReport& report) {
  return report.libraryFile.empty() ? report.libraryName : report.libraryFile;
}

}  // namespace dongle
