#pragma once
// A small libusb-0.1 client of the simulator, written for its tests only: it loads the
// library while running, looks up the entry points by name, walks the records in the
// platform's published layout (libusb-dev's <usb.h> on Linux, libusb-win32's packed offsets
// on Windows) and speaks the dongle's packets.
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "SimExports.h"
#include "support/SimulatedLibrary.h"

#if !defined(_WIN32)
#include <usb.h>
#endif

namespace simtest {

#if defined(_WIN32)
constexpr int ERR_TIMEDOUT = -116;
#else
constexpr int ERR_TIMEDOUT = -110;
#endif
constexpr int ERR_NODEV = -19;

// The library of the build, or one of its variants ("no-reset-ex", "no-bulk-write").
inline std::string LibraryPath(const std::string& variant = "") {
  return testsupport::SimLibraryPath(variant);
}

const char* const USB_ENTRY_POINTS[] = {SIM_USB_EXPORT_NAMES};

// Record access by the published layout.
#if defined(_WIN32)
template <typename T>
T At(const void* record, int offset) {
  T value;
  std::memcpy(&value, static_cast<const char*>(record) + offset, sizeof value);
  return value;
}
inline const void* NextBus(const void* bus) {
  return At<const void*>(bus, 0);
}
inline const void* BusDevices(const void* bus) {
  return At<const void*>(bus, 520);
}
inline std::string BusName(const void* bus) {
  return static_cast<const char*>(bus) + 8;
}
inline const void* NextDevice(const void* dev) {
  return At<const void*>(dev, 0);
}
inline const void* DeviceBus(const void* dev) {
  return At<const void*>(dev, 520);
}
inline std::uint16_t Vendor(const void* dev) {
  return At<std::uint16_t>(dev, 524 + 8);
}
inline std::uint16_t Product(const void* dev) {
  return At<std::uint16_t>(dev, 524 + 10);
}
inline std::uint8_t SerialIndex(const void* dev) {
  return At<std::uint8_t>(dev, 524 + 16);
}
inline std::string DeviceName(const void* dev) {
  return static_cast<const char*>(dev) + 8;
}
#else
inline const void* NextBus(const void* bus) {
  return static_cast<const usb_bus*>(bus)->next;
}
inline const void* BusDevices(const void* bus) {
  return static_cast<const usb_bus*>(bus)->devices;
}
inline std::string BusName(const void* bus) {
  return static_cast<const usb_bus*>(bus)->dirname;
}
inline const void* NextDevice(const void* dev) {
  return static_cast<const struct usb_device*>(dev)->next;
}
inline const void* DeviceBus(const void* dev) {
  return static_cast<const struct usb_device*>(dev)->bus;
}
inline std::uint16_t Vendor(const void* dev) {
  return static_cast<const struct usb_device*>(dev)->descriptor.idVendor;
}
inline std::uint16_t Product(const void* dev) {
  return static_cast<const struct usb_device*>(dev)->descriptor.idProduct;
}
inline std::uint8_t SerialIndex(const void* dev) {
  return static_cast<const struct usb_device*>(dev)->descriptor.iSerialNumber;
}
inline std::string DeviceName(const void* dev) {
  return static_cast<const struct usb_device*>(dev)->filename;
}
#endif

struct DeviceId {
  std::string bus;
  std::uint16_t vendor;
  std::uint16_t product;
  bool operator==(const DeviceId& o) const {
    return bus == o.bus && vendor == o.vendor && product == o.product;
  }
};

class SimClient : public testsupport::SimulatedLibrary {
 public:
  using Handle = void*;

  // Loads the library and looks up everything; false when the library or a name is missing.
  bool Load(const std::string& path = LibraryPath()) {
    if (!SimulatedLibrary::Load(path)) return false;
    SimulatedLibrary::Find(usb_init, "usb_init");
    SimulatedLibrary::Find(usb_find_busses, "usb_find_busses");
    SimulatedLibrary::Find(usb_find_devices, "usb_find_devices");
    SimulatedLibrary::Find(usb_get_busses, "usb_get_busses");
    SimulatedLibrary::Find(usb_open, "usb_open");
    SimulatedLibrary::Find(usb_close, "usb_close");
    SimulatedLibrary::Find(usb_set_configuration, "usb_set_configuration");
    SimulatedLibrary::Find(usb_claim_interface, "usb_claim_interface");
    SimulatedLibrary::Find(usb_release_interface, "usb_release_interface");
    SimulatedLibrary::Find(usb_bulk_write, "usb_bulk_write");
    SimulatedLibrary::Find(usb_bulk_read, "usb_bulk_read");
    SimulatedLibrary::Find(usb_device, "usb_device");
    return Loaded();
  }

  std::vector<DeviceId> Walk() {
    std::vector<DeviceId> found;
    for (const void* bus = usb_get_busses(); bus; bus = NextBus(bus))
      for (const void* dev = BusDevices(bus); dev; dev = NextDevice(dev))
        found.push_back({BusName(bus), Vendor(dev), Product(dev)});
    return found;
  }

  // The first device with these ids, after a fresh scan; null when there is none.
  void* Find(std::uint16_t vendor = 0x28E9, std::uint16_t product = 0x0002) {
    usb_init();
    usb_find_busses();
    usb_find_devices();
    for (const void* bus = usb_get_busses(); bus; bus = NextBus(bus))
      for (const void* dev = BusDevices(bus); dev; dev = NextDevice(dev))
        if (Vendor(dev) == vendor && Product(dev) == product) return const_cast<void*>(dev);
    return nullptr;
  }

  // Every dongle after a fresh scan, in bus order.
  std::vector<void*> Dongles() {
    std::vector<void*> found;
    usb_init();
    usb_find_busses();
    usb_find_devices();
    for (const void* bus = usb_get_busses(); bus; bus = NextBus(bus))
      for (const void* dev = BusDevices(bus); dev; dev = NextDevice(dev))
        if (Vendor(dev) == 0x28E9 && Product(dev) == 0x0002) found.push_back(const_cast<void*>(dev));
    return found;
  }

  // Finds, opens, configures and claims the dongle (or the given device); null on any failure.
  Handle Open(void* dev = nullptr) {
    if (!dev) dev = Find();
    if (!dev) return nullptr;
    Handle h = usb_open(dev);
    if (!h) return nullptr;
    if (usb_set_configuration(h, 1) < 0 || usb_claim_interface(h, 0) < 0) {
      usb_close(h);
      return nullptr;
    }
    return h;
  }
  void Close(Handle h) {
    usb_release_interface(h, 0);
    usb_close(h);
  }

  int Write(Handle h, const std::uint8_t* bytes, int size) {
    return usb_bulk_write(h, 0x01, reinterpret_cast<const char*>(bytes), size, 5000);
  }
  int Read(Handle h, std::uint8_t* bytes, int size) {
    return usb_bulk_read(h, 0x81, reinterpret_cast<char*>(bytes), size, 5000);
  }
  // One command packet out and, for the commands that have one, its response in; the
  // response's status byte, or -1 when a transfer failed.
  int Command(Handle h, std::vector<std::uint8_t> packet) {
    packet.resize(64, 0);
    if (Write(h, packet.data(), 64) != 64) return -1;
    std::uint8_t response[64];
    if (Read(h, response, 64) != 64) return -1;
    lastResponse.assign(response, response + 64);
    return response[0];
  }
  bool Send(Handle h, std::vector<std::uint8_t> packet) {
    packet.resize(64, 0);
    return Write(h, packet.data(), 64) == 64;
  }

  static std::vector<std::uint8_t> Address(std::uint32_t a) {
    return {static_cast<std::uint8_t>(a >> 16), static_cast<std::uint8_t>(a),
            static_cast<std::uint8_t>(a >> 8)};
  }
  static std::vector<std::uint8_t> Length(std::uint32_t n) {
    return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
  }
  static std::vector<std::uint8_t> ProgramPacket(int flashCommand, std::uint32_t address,
                                                 std::uint32_t length) {
    std::vector<std::uint8_t> p = {0x14, static_cast<std::uint8_t>(flashCommand)};
    for (auto b : Address(address)) p.push_back(b);
    for (auto b : Length(length)) p.push_back(b);
    return p;
  }
  static std::vector<std::uint8_t> DataOutPacket(std::uint32_t length) {
    std::vector<std::uint8_t> p = {0x20};
    for (auto b : Length(length)) p.push_back(b);
    return p;
  }

  // CMD_DATA_OUT, the data, CMD_PROGRAM, the response: the status, -1 on a failed transfer.
  int WriteBlock(Handle h, std::uint32_t address, const std::vector<std::uint8_t>& data, int flashCommand) {
    if (!Send(h, DataOutPacket(static_cast<std::uint32_t>(data.size())))) return -1;
    if (Write(h, data.data(), static_cast<int>(data.size())) < 0) return -1;
    return Command(h, ProgramPacket(flashCommand, address, static_cast<std::uint32_t>(data.size())));
  }
  // CMD_READ, its response, CMD_DATA_IN, the data; the bytes, empty on any failure.
  std::vector<std::uint8_t> ReadMemory(Handle h, std::uint32_t address, std::uint32_t length) {
    std::vector<std::uint8_t> p = {0x15};
    std::vector<std::uint8_t> a = Address(address);
    p.push_back(static_cast<std::uint8_t>(a[0] | 0x80));
    p.push_back(static_cast<std::uint8_t>(a[0] | 0x80));
    p.push_back(a[1]);
    p.push_back(a[2]);
    for (auto b : Length(length)) p.push_back(b);
    if (Command(h, p) <= 0) return {};
    if (!Send(h, {0x21, 0x40, 0, 0, 0})) return {};
    std::vector<std::uint8_t> out(length);
    int got = Read(h, out.data(), static_cast<int>(length));
    if (got < 0) return {};
    out.resize(static_cast<std::size_t>(got));
    return out;
  }
  // Sync, init flash and erase; true when all three answered a non-zero status.
  bool Prepare(Handle h) {
    return Command(h, {0x10}) > 0 && Command(h, {0x12}) > 0 && Command(h, {0x13}) > 0;
  }

  int TraceCount(const std::string& needle) {
    std::string trace = Trace();
    int n = 0;
    for (std::size_t at = trace.find(needle); at != std::string::npos; at = trace.find(needle, at + 1)) ++n;
    return n;
  }
  std::vector<std::uint8_t> lastResponse;

  void (*usb_init)() = nullptr;
  int (*usb_find_busses)() = nullptr;
  int (*usb_find_devices)() = nullptr;
  const void* (*usb_get_busses)() = nullptr;
  Handle (*usb_open)(void*) = nullptr;
  int (*usb_close)(Handle) = nullptr;
  int (*usb_set_configuration)(Handle, int) = nullptr;
  int (*usb_claim_interface)(Handle, int) = nullptr;
  int (*usb_release_interface)(Handle, int) = nullptr;
  int (*usb_bulk_write)(Handle, int, const char*, int, int) = nullptr;
  int (*usb_bulk_read)(Handle, int, char*, int, int) = nullptr;
  void* (*usb_device)(Handle) = nullptr;
};

}  // namespace simtest
