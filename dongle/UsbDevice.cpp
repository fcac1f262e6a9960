/*
 * Opens one dongle through UsbLibrary and moves bytes to and from it by bulk transfers, giving 1
 * or 0 and leaving the details in the link's report. Open searches the buses itself and OpenDevice
 * takes a record already found; both end in OpenFound, which sets claimed only after opening,
 * configuring and claiming have all succeeded. The transfers use handle without looking at
 * claimed, so the link must be open before any of them. They also share stagingBuffer, so two
 * transfers on one link must not overlap.
 */
#include "dongle/UsbDevice.h"

#include <cstring>

#include "dongle/LinkReport.h"
#include "dongle/UsbLibrary.h"

namespace dongle {

namespace {

// The first device, in bus order and then device order, with both ids; null if none. The
// report counts what was looked at.
usb_device* FindDevice(int vendorId, int productId, LinkReport& report) {
  // The counts stop at the match: if the second device on the first bus fits, the report says 1
  // bus and 2 devices, however many more there are.
  for (usb_bus* bus = UsbLibrary::usb_get_busses(); bus != nullptr; bus = bus->next) {
    ++report.buses;
    for (usb_device* device = bus->devices; device != nullptr; device = device->next) {
      ++report.devices;
      if (device->descriptor.idVendor == vendorId && device->descriptor.idProduct == productId) return device;
    }
  }
  return nullptr;
}

// The first failed transfer since Open; later ones (the closing commands') add nothing.
int NoteTransfer(LinkReport& report, bool out, int size, int result, bool failed) {
  // transferFailed also serves as the latch that protects the first failure's details until
  // StartOpenReport clears it.
  if (failed && !report.transferFailed) {
    report.transferFailed = true;
    report.transferOut = out;
    report.transferSize = size;
    report.transferResult = result;
  }
  return failed ? 0 : 1;
}

}  // namespace

namespace {

// The Open part of the report started afresh.
void StartOpenReport(LinkReport& report) {
  report.buses = report.devices = 0;
  report.found = false;
  report.refusal = LinkReport::Refusal::None;
  report.refusalResult = 0;
  // Clearing the flag is enough: the direction, size and result beside it mean something only
  // while it is set. The same goes for the identity text and identityAnswered.
  report.transferFailed = false;
  report.identityAnswered = false;
}

}  // namespace

LinkReport& UsbDevice::Report() {
  return report != nullptr ? *report : ProcessLinkReport();
}

int UsbDevice::Open(int vendorId, int productId) {
  // The old handle is dropped without being closed, hence the rule that the link is closed
  // beforehand. With claimed at 0, a Close after a failed open does nothing.
  handle = nullptr;
  claimed = 0;
  LinkReport& report = Report();
  StartOpenReport(report);
  // Binding comes before the other library calls, and the two find calls refresh the lists that
  // FindDevice then walks.
  UsbLibrary::Bind(report);
  UsbLibrary::usb_find_busses();
  UsbLibrary::usb_find_devices();
  usb_device* device = FindDevice(vendorId, productId, report);
  report.found = device != nullptr;
  if (device == nullptr) return 0;
  return OpenFound(device);
}

int UsbDevice::OpenDevice(usb_device* device) {
  handle = nullptr;
  claimed = 0;
  LinkReport& report = Report();
  // Saved because StartOpenReport sets both counts to 0.
  const int buses = report.buses, devices = report.devices;
  StartOpenReport(report);
  // What the walk that found the device counted.
  report.buses = buses;
  report.devices = devices;
  report.found = device != nullptr;
  if (device == nullptr) return 0;
  return OpenFound(device);
}

int UsbDevice::OpenFound(usb_device* device) {
  LinkReport& report = Report();
  handle = UsbLibrary::usb_open(device);
  if (handle == nullptr) {
    report.refusal = LinkReport::Refusal::Open;
    return 0;
  }
  // The configuration is set first because an interface is claimed within the active
  // configuration.
  int result = UsbLibrary::usb_set_configuration(handle, DONGLE_CONFIGURATION);
  if (result >= 0) {
    result = UsbLibrary::usb_claim_interface(handle, DONGLE_INTERFACE);
    if (result < 0) report.refusal = LinkReport::Refusal::Interface;
  } else {
    report.refusal = LinkReport::Refusal::Configuration;
  }
  if (result < 0) {
    // The handle is closed here while claimed is still 0, so a later Close does not close it a
    // second time.
    report.refusalResult = result;
    UsbLibrary::usb_close(handle);
    return 0;
  }
  claimed = 1;
  return 1;
}

void UsbDevice::Close() {
  // Makes a repeated Close harmless, and one after a refused open as well.
  if (claimed == 0) return;
  UsbLibrary::usb_release_interface(handle, DONGLE_INTERFACE);
  UsbLibrary::usb_close(handle);
  claimed = 0;
}

usb_dev_handle* UsbDevice::GetHandle() {
  return handle;
}

int UsbDevice::WritePacket(const std::uint8_t* source) {
  std::memmove(stagingBuffer, source, PACKET_SIZE);
  const int written = UsbLibrary::usb_bulk_write(handle, EP_OUT, reinterpret_cast<const char*>(stagingBuffer),
                                                 PACKET_SIZE, TRANSFER_TIMEOUT_MS);
  // Anything but 64 fails: a short write of 32 as much as a negative error number.
  return NoteTransfer(Report(), true, PACKET_SIZE, written, written != PACKET_SIZE);
}

int UsbDevice::ReadPacket(std::uint8_t* destination) {
  const int read = UsbLibrary::usb_bulk_read(handle, EP_IN, reinterpret_cast<char*>(stagingBuffer),
                                             PACKET_SIZE, TRANSFER_TIMEOUT_MS);
  if (NoteTransfer(Report(), false, PACKET_SIZE, read, read != PACKET_SIZE) == 0) return 0;
  std::memmove(destination, stagingBuffer, PACKET_SIZE);
  return 1;
}

int UsbDevice::WriteData(const std::uint8_t* source, std::uint32_t length) {
  return WriteTo(source, length, EP_OUT);
}

int UsbDevice::WritePackets(const std::uint8_t* source, std::uint32_t length) {
  if (length > STAGING_BUFFER_SIZE) return 0;
  std::memmove(stagingBuffer, source, length);
  const int written = UsbLibrary::usb_bulk_write(handle, EP_OUT, reinterpret_cast<const char*>(stagingBuffer),
                                                 static_cast<int>(length), TRANSFER_TIMEOUT_MS);
  // Here a short write is a failure. The longest run WriteBlockPacked sends is 64 + 8192 + 64 =
  // 8320 bytes, and all of them must be reported written.
  return NoteTransfer(Report(), true, static_cast<int>(length), written, written != static_cast<int>(length));
}

int UsbDevice::ReadData(std::uint8_t* destination, std::uint32_t length) {
  // ReadFrom adds the direction bit back: 0x81 becomes 1 here and 0x81 again there.
  return ReadFrom(destination, length, EP_IN & 0x7F);
}

int UsbDevice::WriteTo(const std::uint8_t* source, std::uint32_t length, int endpoint) {
  if (length > STAGING_BUFFER_SIZE) return 0;
  // A length of 0 skips the copy, so source is not touched, but the library is still called with a
  // zero-length write.
  if (length != 0) std::memmove(stagingBuffer, source, length);
  const int result =
      UsbLibrary::usb_bulk_write(handle, endpoint & 0xFF, reinterpret_cast<const char*>(stagingBuffer),
                                 static_cast<int>(length), TRANSFER_TIMEOUT_MS);
  return NoteTransfer(Report(), true, static_cast<int>(length), result, result < 0);
}

int UsbDevice::ReadFrom(std::uint8_t* destination, std::uint32_t length, int endpointNumber) {
  if (length > STAGING_BUFFER_SIZE) return 0;
  const int result = UsbLibrary::usb_bulk_read(handle, (endpointNumber & 0xFF) + 0x80,
                                               reinterpret_cast<char*>(stagingBuffer),
                                               static_cast<int>(length), TRANSFER_TIMEOUT_MS);
  if (NoteTransfer(Report(), false, static_cast<int>(length), result, result < 0) == 0) return 0;
  // After a short read, the end of destination gets whatever stagingBuffer held before. A caller
  // that must know that all bytes arrived uses ReadDataExact.
  if (length != 0) std::memmove(destination, stagingBuffer, length);
  return 1;
}

int UsbDevice::ReadDataExact(std::uint8_t* destination, std::uint32_t length) {
  if (length > STAGING_BUFFER_SIZE) return 0;
  const int result = UsbLibrary::usb_bulk_read(handle, EP_IN, reinterpret_cast<char*>(stagingBuffer),
                                               static_cast<int>(length), TRANSFER_TIMEOUT_MS);
  // The sign is tested before the cast, which would turn -1 into 4294967295. If 1000 of 1024 bytes
  // arrive, the report notes size 1024 and result 1000, unless an earlier failure is already
  // noted, and destination stays as it was.
  if (NoteTransfer(Report(), false, static_cast<int>(length), result,
                   result < 0 || static_cast<std::uint32_t>(result) != length) == 0)
    return 0;
  if (length != 0) std::memmove(destination, stagingBuffer, length);
  return 1;
}

}  // namespace dongle
