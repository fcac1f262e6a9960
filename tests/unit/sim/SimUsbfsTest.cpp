// The usbfs face with several dongles: the system's libusb-1.0 finds each with its bus,
// address and serial number, and each drives a target of its own.
#include <gmock/gmock.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/Library.h"
#include "usbfs/EmulatedBus.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// libusb-1.0's device descriptor (natural alignment gives the wire's offsets).
struct DeviceDescriptor {
  // The 16-bit fields fall on even offsets (2, 8, 10 and 12), so no padding arises and no packing
  // directive is needed.
  std::uint8_t bLength, bDescriptorType;
  std::uint16_t bcdUSB;
  std::uint8_t bDeviceClass, bDeviceSubClass, bDeviceProtocol, bMaxPacketSize0;
  std::uint16_t idVendor, idProduct, bcdDevice;
  std::uint8_t iManufacturer, iProduct, iSerialNumber, bNumConfigurations;
};
static_assert(sizeof(DeviceDescriptor) == 18, "device descriptor layout");

// The few libusb-1.0 calls the test makes, looked up by name.
struct LibusbOne {
  bool Load() {
    usb = platform::LoadLibrary("libusb-1.0.so.0");
    if (!usb) return false;
    // slot is a reference to one of the function pointers below. Its reference is stripped to get
    // the pointer type for the cast, so each symbol takes the signature declared for its member.
    auto fn = [&](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(platform::FindSymbol(usb, name));
      return slot != nullptr;
    };
    // Stops at the first name that is not found and leaves the later pointers null, so the members
    // may be called only after Load has returned true.
    return fn(init, "libusb_init") && fn(exit, "libusb_exit") && fn(list, "libusb_get_device_list") &&
           fn(freeList, "libusb_free_device_list") && fn(descriptor, "libusb_get_device_descriptor") &&
           fn(busNumber, "libusb_get_bus_number") && fn(address, "libusb_get_device_address") &&
           fn(open, "libusb_open") && fn(close, "libusb_close") && fn(claim, "libusb_claim_interface") &&
           fn(text, "libusb_get_string_descriptor_ascii") && fn(bulk, "libusb_bulk_transfer");
  }
  // A command packet out and its 64-byte answer in; the answer's first byte, -1 on failure.
  int Command(void* h, Bytes packet) {
    // The packet is passed by value, so filling it up with zeros to 64 bytes leaves the caller's
    // data alone.
    packet.resize(64, 0);
    int moved = 0;
    // A transfer that succeeds but moves fewer than 64 bytes counts as failed. Endpoint 0x01 goes
    // out to the dongle; the top bit in 0x81 marks the way in.
    if (bulk(h, 0x01, packet.data(), static_cast<int>(packet.size()), &moved, 5000) != 0 || moved != 64)
      return -1;
    unsigned char answer[64];
    if (bulk(h, 0x81, answer, 64, &moved, 5000) != 0 || moved != 64) return -1;
    return answer[0];
  }
  bool Send(void* h, Bytes bytes) {
    int moved = 0;
    // Sends the bytes as they are and reads no answer, so the caller supplies the full packet.
    return bulk(h, 0x01, bytes.data(), static_cast<int>(bytes.size()), &moved, 5000) == 0 &&
           moved == static_cast<int>(bytes.size());
  }

  platform::LibraryHandle usb = nullptr;
  int (*init)(void**) = nullptr;
  void (*exit)(void*) = nullptr;
  long (*list)(void*, void***) = nullptr;
  void (*freeList)(void**, int) = nullptr;
  int (*descriptor)(void*, DeviceDescriptor*) = nullptr;
  std::uint8_t (*busNumber)(void*) = nullptr;
  std::uint8_t (*address)(void*) = nullptr;
  int (*open)(void*, void**) = nullptr;
  void (*close)(void*) = nullptr;
  int (*claim)(void*, int) = nullptr;
  int (*text)(void*, std::uint8_t, unsigned char*, int) = nullptr;
  int (*bulk)(void*, unsigned char, unsigned char*, int, int*, unsigned) = nullptr;
};

TEST(SimUsbfs, SeveralDonglesEachWithItsSerialNumberAndTarget) {
  // Set before the bus is constructed, because that is when the layout is taken up.
  setenv("CORVANTA_SIM_FAULTS", "dongles=3,serials=LINE-A||LINE-C", 1);
  unsetenv("CORVANTA_SIM_OUT");
  // Made before libusb is initialized, so that its device list finds the emulated dongles.
  sim::usbfs::EmulatedBus bus;
  ASSERT_EQ("", bus.Error());
  LibusbOne usb;
  ASSERT_TRUE(usb.Load()) << "libusb-1.0-0 is not installed";
  void* context = nullptr;
  ASSERT_EQ(0, usb.init(&context));
  void** devices = nullptr;
  const long count = usb.list(context, &devices);
  ASSERT_GE(count, 0);
  std::vector<std::string> found;
  void* second = nullptr;
  for (long i = 0; i < count; ++i) {
    DeviceDescriptor d{};
    // Other devices in the list are skipped by vendor and product number.
    if (usb.descriptor(devices[i], &d) != 0 || d.idVendor != 0x28E9 || d.idProduct != 0x0002) continue;
    // Stays "-" when the descriptor names no serial number, and also when opening or reading
    // fails.
    std::string serial = "-";
    void* h = nullptr;
    if (d.iSerialNumber && usb.open(devices[i], &h) == 0) {
      unsigned char text[128] = {};
      if (usb.text(h, d.iSerialNumber, text, sizeof text) > 0) serial = reinterpret_cast<char*>(text);
      usb.close(h);
    }
    const std::string where =
        std::to_string(usb.busNumber(devices[i])) + ":" + std::to_string(usb.address(devices[i]));
    // The second dongle: three are split as two on bus 1, at addresses 2 and 3, and one on bus 2.
    // The pointer belongs to the device list, which is therefore freed only after the programming
    // below.
    if (where == "1:3") second = devices[i];
    found.push_back(where + " " + serial);
  }
  // The order of libusb's list is not relied on.
  std::sort(found.begin(), found.end());
  EXPECT_THAT(found, testing::ElementsAre("1:2 LINE-A", "1:3 -", "2:1 LINE-C"));

  // Dongle 2 programs a block into its own target.
  ASSERT_NE(nullptr, second);
  void* h = nullptr;
  ASSERT_EQ(0, usb.open(second, &h));
  // The interface has to be claimed before the bulk transfers.
  ASSERT_EQ(0, usb.claim(h, 0));
  EXPECT_EQ(1, usb.Command(h, {0x10}));
  EXPECT_EQ(1, usb.Command(h, {0x12}));
  EXPECT_EQ(1, usb.Command(h, {0x13}));
  Bytes data(64);
  // The values wrap at 256: the last is 63 * 5 + 1 = 316, stored as 60.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 5 + 1);
  // Announces the data packet that follows: the command byte, then the length 64 in four bytes,
  // low byte first.
  Bytes dataOut = {0x20, 64, 0, 0, 0};
  dataOut.resize(64, 0);
  ASSERT_TRUE(usb.Send(h, dataOut));
  ASSERT_TRUE(usb.Send(h, data));
  // Programs the announced bytes: 0x06, the address 0x7E0000 as 7E 00 00, and the length again in
  // four bytes.
  EXPECT_EQ(1, usb.Command(h, {0x14, 0x06, 0x7E, 0x00, 0x00, 64, 0, 0, 0}));
  // Taken down in reverse: the handle, then the list with its device references (the 1), then the
  // context.
  usb.close(h);
  usb.freeList(devices, 1);
  usb.exit(context);

  Bytes mine(64), first(64);
  // The last argument is the dongle number. Reading dongle 1 as well shows that the block did not
  // reach its target.
  ASSERT_TRUE(bus.ReadMemory(0x7E0000, mine.data(), 64, 2));
  ASSERT_TRUE(bus.ReadMemory(0x7E0000, first.data(), 64, 1));
  EXPECT_EQ(mine, data);
  EXPECT_EQ(first, Bytes(64, 0xFF));
  EXPECT_EQ(1, bus.DongleCounter(2, "programmed_blocks"));
  EXPECT_EQ(0, bus.DongleCounter(1, "programmed_blocks"));
  EXPECT_EQ(0, bus.Counter("violations")) << bus.Trace();
  EXPECT_THAT(bus.Trace(), testing::HasSubstr("DONGLE CMD_PROGRAM fc=0x06 addr=0x7E0000 len=64 -> 0x01 [h="));
  // Matched apart from the line's beginning, so the test does not depend on the handle's number.
  EXPECT_THAT(bus.Trace(), testing::HasSubstr(" dongle=2]\n"));
}

}  // namespace
