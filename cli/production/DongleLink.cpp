/*
 * Gives each run a dongle object and link report of its own, ends a session still claimed at
 * destruction, and points the USB binding at a named file.
 */
#include "cli/production/DongleLink.h"

#include "dongle/UsbLibrary.h"
#include "platform/Library.h"

namespace cli {

DongleLink::DongleLink(const dongle::LinkReport& walk, dongle::usb_device* device)
    : report(std::make_unique<dongle::LinkReport>(walk)), bdm(std::make_unique<dongle::BdmDongle>()) {
  bdm->chosenDevice = device;
  // The dongle keeps a plain pointer here; report is declared before bdm, so it is destroyed after
  // it.
  bdm->report = report.get();
}

DongleLink::~DongleLink() {
  if (bdm->claimed == 0) return;
  bdm->SendEnd();
  bdm->Disconnect();
}

UsbLibraryChoice::UsbLibraryChoice(const std::string& path) {
  if (path.empty()) return;
    // A file, never a name to search for: a bare name is one in the current folder.
#if defined(_WIN32)
  const std::string file = platform::NamesAFile(path.c_str()) ? path : ".\\" + path;
#else
  const std::string file = platform::NamesAFile(path.c_str()) ? path : "./" + path;
#endif
  dongle::SetUsbLibraryName(file.c_str());
  chosen = true;
}

void UsbLibraryChoice::NoteOnce(RunReport& report, const dongle::LinkReport& link) {
  // The exchange comes last, so a link that bound nothing does not use up the one note.
  if (!chosen || !link.bound || noted.exchange(true)) return;
  report.Note("USB library: " + dongle::LibraryShownName(link));
}

}  // namespace cli
