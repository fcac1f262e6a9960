/*
 * Walks the USB library's bus and device records, collects those whose ids match the dongle's, and
 * lets a caller question one of them. The walk must come first: it binds the library, which the
 * serial number read and the probe rely on without binding it themselves. The serial read opens a
 * device just long enough to fetch one string, while the probe runs a whole Connect on a temporary
 * link and turns its result and the refusal noted in the report into a state and a text.
 */
#include "dongle/DongleList.h"

#include <memory>

#include "dongle/BdmDongle.h"
#include "dongle/LinkReport.h"
#include "dongle/UsbLibrary.h"
#include "platform/Text.h"

namespace dongle {

namespace {

// The negated error numbers of a refused claim or configuration that say why.
constexpr int USB_ERROR_BUSY = 16;          // EBUSY: another program has claimed it
constexpr int USB_ERROR_ACCESS = 13;        // EACCES
constexpr int USB_ERROR_NOT_PERMITTED = 1;  // EPERM

// Longest serial number string a descriptor can hold (126 UTF-16 units), and its NUL.
constexpr int SERIAL_BUFFER_SIZE = 128;

// With "interface 0", a result of -13 or -1 gives "permission denied", while -5 gives "interface 0
// refused (error -5)".
std::string Refused(const char* what, int result) {
  if (result == -USB_ERROR_ACCESS || result == -USB_ERROR_NOT_PERMITTED) return "permission denied";
  return std::string(what) + " refused (error " + std::to_string(result) + ")";
}

}  // namespace

std::vector<DongleEntry> FindDongles(LinkReport& report) {
  report.buses = report.devices = 0;
  report.found = false;
  UsbLibrary::Bind(report);
  UsbLibrary::usb_find_busses();
  UsbLibrary::usb_find_devices();
  std::vector<DongleEntry> dongles;
  for (usb_bus* bus = UsbLibrary::usb_get_busses(); bus != nullptr; bus = bus->next) {
    ++report.buses;
    for (usb_device* device = bus->devices; device != nullptr; device = device->next) {
      ++report.devices;
      if (device->descriptor.idVendor != DONGLE_VENDOR_ID ||
          device->descriptor.idProduct != DONGLE_PRODUCT_ID)
        continue;
      DongleEntry entry;
      entry.device = device;
      entry.path =
          platform::Printable(bus->dirname, sizeof bus->dirname, platform::Unprintable::Question) + ":" +
          platform::Printable(device->filename, sizeof device->filename, platform::Unprintable::Question);
      dongles.push_back(entry);
    }
  }
  report.found = !dongles.empty();
  return dongles;
}

std::string ReadSerialNumber(usb_device* device) {
  // In a USB descriptor, string index 0 means that the device has no such string.
  if (device == nullptr || device->descriptor.iSerialNumber == 0) return {};
  usb_dev_handle* handle = UsbLibrary::usb_open(device);
  if (handle == nullptr) return {};
  char text[SERIAL_BUFFER_SIZE] = {};
  const int length =
      UsbLibrary::usb_get_string_simple(handle, device->descriptor.iSerialNumber, text, sizeof text);
  // Closed before the result is looked at, so a failed read releases the handle too.
  UsbLibrary::usb_close(handle);
  if (length <= 0) return {};
  // Holds the count to 127, which keeps it inside the text even if the result reaches the buffer
  // size: 20 stays 20, 128 becomes 127.
  const std::size_t kept =
      static_cast<std::size_t>(length) < sizeof text ? static_cast<std::size_t>(length) : sizeof text - 1;
  return platform::Printable(text, kept, platform::Unprintable::Question);
}

DongleProbe ProbeDongle(usb_device* device) {
  // Value-initialised: zero-filled like the process's dongle, the first packet all zeros;
  // with a report of its own.
  LinkReport report;
  // On the heap because the link carries its 128 KiB staging buffer and 8 KiB command buffer
  // within itself.
  auto link = std::make_unique<BdmDongle>();
  link->chosenDevice = device;
  link->report = &report;
  const int connected = link->Connect();
  DongleProbe probe;
  switch (connected) {
    case CONNECT_OK:
      probe.state = DongleState::Answered;
      probe.text = DONGLE_IDENTITY;
      probe.ours = true;
      break;
    case CONNECT_WRONG_IDENTITY:
      probe.state = DongleState::Answered;
      probe.text = platform::Printable(report.identity, PACKET_SIZE, platform::Unprintable::Question);
      break;
    case CONNECT_IO_FAILED: probe.state = DongleState::NoAnswer; break;
    default:
      // Connect gives the same result for every failed open, so the report tells them apart. A
      // claim that returned -16 is Busy, one that returned -13 is NoAccess. A refused usb_open
      // leaves no error number, and a null device no refusal at all; both end at the last default
      // text.
      if (report.refusal != LinkReport::Refusal::Open && report.refusalResult == -USB_ERROR_BUSY) {
        probe.state = DongleState::Busy;
      } else {
        probe.state = DongleState::NoAccess;
        switch (report.refusal) {
          case LinkReport::Refusal::Configuration:
            probe.text = Refused("configuration 1", report.refusalResult);
            break;
          case LinkReport::Refusal::Interface:
            probe.text = Refused("interface 0", report.refusalResult);
            break;
          default: probe.text = "the system would not open it"; break;
        }
      }
      break;
  }
  // Right for every outcome: after a refused open claimed is 0 and this closes nothing, otherwise
  // it releases the interface.
  link->Disconnect();
  return probe;
}

}  // namespace dongle
