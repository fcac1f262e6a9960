#pragma once
// The command line's own dongles. A command resolves its options to devices and owns a
// link to each: a dongle object of its own with its link's report beside it, so that
// what the link found comes back with the run's result. The process's one dongle
// (job::TheDongle) is the dialog's alone.
#include <atomic>
#include <memory>
#include <string>

#include "cli/production/RunReport.h"
#include "dongle/BdmDongle.h"
#include "dongle/LinkReport.h"

namespace cli {

class DongleLink {
 public:
  // A dongle zero-filled as the process's starts (value-initialised), pointed at device
  // (null: the first one found when it connects), and a report that starts as the walk
  // left it.
  DongleLink(const dongle::LinkReport& walk, dongle::usb_device* device);
  // A link a run left open (an exception unwound through it) ends its session and closes, as
  // an interrupted run does; a run that ended as usual has closed it already.
  ~DongleLink();
  DongleLink(const DongleLink&) = delete;
  DongleLink& operator=(const DongleLink&) = delete;

  dongle::BdmDongle& Dongle() { return *bdm; }
  const dongle::LinkReport& Report() const { return *report; }

 private:
  std::unique_ptr<dongle::LinkReport> report;
  std::unique_ptr<dongle::BdmDongle> bdm;
};

// --usb-library: the USB library is this file (a bare name is one in the current folder),
// not the default name searched for; the file loaded is then noted, once.
class UsbLibraryChoice {
 public:
  // An empty path leaves the default name. The binding's name is process-wide.
  explicit UsbLibraryChoice(const std::string& path);
  // "USB library: FILE", the first time a link that bound it is seen; after that nothing.
  void NoteOnce(RunReport& report, const dongle::LinkReport& link);

 private:
  bool chosen = false;
  std::atomic<bool> noted{false};
};

}  // namespace cli
