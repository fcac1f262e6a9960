#pragma once
// Every dongle on the buses, for a command line that lists them, chooses one by its serial
// number or its place, or drives several at once. The walk binds the library and asks it
// for its buses once; the records it hands out stay valid until the next walk, so a caller
// that opens several links walks once, before any of them is opened.
#include <string>
#include <vector>

#include "dongle/LinkReport.h"
#include "dongle/UsbRecords.h"

namespace dongle {

struct DongleEntry {
  usb_device* device = nullptr;  // the library's record
  std::string path;              // BUS:DEV: the bus's dirname and the device's filename
};

// Binds the USB library and walks its buses: every device with the dongle's vendor and
// product id, in walk order (bus by bus, device by device; the first is the one Open
// takes). report gets the library's part and the counts, as Open gives them.
std::vector<DongleEntry> FindDongles(LinkReport& report);

// The device's serial number string (iSerialNumber, as the library gives it in ASCII):
// the device is opened, asked and closed again, with no configuration, claim or transfer.
// Empty when it has none, or it could not be opened or read.
std::string ReadSerialNumber(usb_device* device);

enum class DongleState {
  Answered,  // it answered the identity request (the text is its answer)
  Busy,      // another program holds its interface
  NoAccess,  // it could not be opened, configured or claimed for another reason
  NoAnswer,  // claimed, but the identity request went unanswered
};

struct DongleProbe {
  DongleState state = DongleState::NoAnswer;
  // Answered: the identity text up to its NUL (unprintable bytes as '?'). NoAccess: why.
  std::string text;
  // Answered with this firmware's identity.
  bool ours = false;
};

// Opens the dongle as a run does, asks its identity and closes it again: no session, no
// target touched. The link has a report of its own: no caller's report is touched.
DongleProbe ProbeDongle(usb_device* device);

}  // namespace dongle
