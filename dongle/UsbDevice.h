#pragma once
// The USB link to the dongle: finds it by vendor and product id, opens it with
// configuration 1 and interface 0, and moves 64-byte packets and runs of data over the two
// bulk endpoints. It knows nothing of commands.
#include <cstdint>

#include "dongle/UsbRecords.h"

namespace dongle {

struct LinkReport;

constexpr int DONGLE_VENDOR_ID = 0x28E9;
constexpr int DONGLE_PRODUCT_ID = 0x0002;
constexpr int DONGLE_CONFIGURATION = 1;
constexpr int DONGLE_INTERFACE = 0;
constexpr int EP_OUT = 0x01;
constexpr int EP_IN = 0x81;
constexpr int PACKET_SIZE = 64;
constexpr int TRANSFER_TIMEOUT_MS = 5000;
constexpr std::uint32_t STAGING_BUFFER_SIZE = 128 * 1024;

// No constructor and no virtual operations: the process's one dongle is a zero-filled
// global, and tests make fresh ones value-initialised. Every byte sent or received passes
// through stagingBuffer, from its first byte; a caller's buffer is never handed to the
// library.
class UsbDevice {
 public:
  // 1 when a device with these ids was opened, configured and claimed. Binds the USB
  // library first, every time. Call only while the link is closed.
  int Open(int vendorId, int productId);
  // The same for a device that a walk of the buses found (DongleList), without binding or
  // walking again: several links may so be opened, each on its own dongle, and used at
  // the same time. The report keeps the walk's counts.
  int OpenDevice(usb_device* device);
  // Releases the interface and closes the device if it is claimed; otherwise nothing.
  void Close();
  usb_dev_handle* GetHandle();
  // The report this link writes: its own, or the process's.
  LinkReport& Report();

  // Exactly 64 bytes on EP_OUT / EP_IN, or 0. A short read leaves destination untouched.
  int WritePacket(const std::uint8_t* source);
  int ReadPacket(std::uint8_t* destination);
  // Any non-negative library result is success (a short transfer is not detected); a read
  // then copies all length bytes of stagingBuffer. A length beyond stagingBuffer is refused
  // with 0 and nothing moved.
  int WriteData(const std::uint8_t* source, std::uint32_t length);
  // Ours: length bytes (whole packets) on EP_OUT as one transfer; 1 only when the library
  // reports all of them written.
  int WritePackets(const std::uint8_t* source, std::uint32_t length);
  int ReadData(std::uint8_t* destination, std::uint32_t length);
  // Ours, beside ReadData: 1 only when the library reports exactly length bytes read, and
  // only then are they copied to destination.
  int ReadDataExact(std::uint8_t* destination, std::uint32_t length);
  // As WriteData/ReadData on the endpoint address endpoint & 0xFF, or endpoint number
  // (endpointNumber & 0xFF) + 0x80.
  int WriteTo(const std::uint8_t* source, std::uint32_t length, int endpoint);
  int ReadFrom(std::uint8_t* destination, std::uint32_t length, int endpointNumber);
  usb_dev_handle* handle;
  std::int32_t claimed;
  // The device Connect opens; null (as a zero-filled link starts) for the first one found.
  usb_device* chosenDevice;
  // Where the link notes what it finds (LinkReport.h); null (as a zero-filled link
  // starts) for the process's report.
  LinkReport* report;
  std::uint8_t stagingBuffer[STAGING_BUFFER_SIZE];

 private:
  // Open's and OpenDevice's end: opens, configures and claims device.
  int OpenFound(usb_device* device);
};

}  // namespace dongle
