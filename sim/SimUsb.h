#pragma once
// The libusb-0.1 records as the simulated library hands them out, in each platform's own
// published layout: that of the system's libusb 0.1 on Linux (libusb 0.1.12 on Debian,
// libusb-compat elsewhere; natural alignment, names of PATH_MAX + 1
// bytes, only the descriptors packed) and libusb-win32's on Windows (everything packed,
// names of 512 bytes). Declared here from the layouts alone, apart from any client code.
#include <cstddef>
#include <cstdint>

namespace sim {

#if defined(_WIN32)
constexpr int USB_NAME_SIZE = 512;
#pragma pack(push, 1)
#else
constexpr int USB_NAME_SIZE = 4096 + 1;
#endif

#pragma pack(push, 1)
struct usb_device_descriptor {
  std::uint8_t bLength;
  std::uint8_t bDescriptorType;
  std::uint16_t bcdUSB;
  std::uint8_t bDeviceClass;
  std::uint8_t bDeviceSubClass;
  std::uint8_t bDeviceProtocol;
  std::uint8_t bMaxPacketSize0;
  std::uint16_t idVendor;
  std::uint16_t idProduct;
  std::uint16_t bcdDevice;
  std::uint8_t iManufacturer;
  std::uint8_t iProduct;
  std::uint8_t iSerialNumber;
  std::uint8_t bNumConfigurations;
};
#pragma pack(pop)

struct usb_endpoint_descriptor {
  std::uint8_t bLength;
  std::uint8_t bDescriptorType;
  std::uint8_t bEndpointAddress;
  std::uint8_t bmAttributes;
  std::uint16_t wMaxPacketSize;
  std::uint8_t bInterval;
  std::uint8_t bRefresh;
  std::uint8_t bSynchAddress;
  unsigned char* extra;
  int extralen;
};

struct usb_interface_descriptor {
  std::uint8_t bLength;
  std::uint8_t bDescriptorType;
  std::uint8_t bInterfaceNumber;
  std::uint8_t bAlternateSetting;
  std::uint8_t bNumEndpoints;
  std::uint8_t bInterfaceClass;
  std::uint8_t bInterfaceSubClass;
  std::uint8_t bInterfaceProtocol;
  std::uint8_t iInterface;
  usb_endpoint_descriptor* endpoint;
  unsigned char* extra;
  int extralen;
};

struct usb_interface {
  usb_interface_descriptor* altsetting;
  int num_altsetting;
};

struct usb_config_descriptor {
  std::uint8_t bLength;
  std::uint8_t bDescriptorType;
  std::uint16_t wTotalLength;
  std::uint8_t bNumInterfaces;
  std::uint8_t bConfigurationValue;
  std::uint8_t iConfiguration;
  std::uint8_t bmAttributes;
  std::uint8_t MaxPower;
  usb_interface* interface;
  unsigned char* extra;
  int extralen;
};

struct usb_bus;

struct usb_device {
  usb_device* next;
  usb_device* prev;
  char filename[USB_NAME_SIZE];
  usb_bus* bus;
  usb_device_descriptor descriptor;
  usb_config_descriptor* config;
  void* dev;
  std::uint8_t devnum;
  unsigned char num_children;
  usb_device** children;
};

struct usb_bus {
  usb_bus* next;
  usb_bus* prev;
  char dirname[USB_NAME_SIZE];
  usb_device* devices;
  std::uint32_t location;
  usb_device* root_dev;
};

// libusb-win32's version record; the Linux library has none, the simulator offers it on both.
struct usb_version {
  struct {
    int major;
    int minor;
    int micro;
    int nano;
  } dll;
  struct {
    int major;
    int minor;
    int micro;
    int nano;
  } driver;
};

#if defined(_WIN32)
#pragma pack(pop)
static_assert(sizeof(void*) == 4, "the Windows library is 32-bit only");
static_assert(offsetof(usb_device, filename) == 8, "usb_device layout");
static_assert(offsetof(usb_device, bus) == 520, "usb_device layout");
static_assert(offsetof(usb_device, descriptor) == 524, "usb_device layout");
static_assert(offsetof(usb_device, config) == 542, "usb_device layout");
static_assert(offsetof(usb_bus, dirname) == 8, "usb_bus layout");
static_assert(offsetof(usb_bus, devices) == 520, "usb_bus layout");
static_assert(offsetof(usb_bus, location) == 524, "usb_bus layout");
static_assert(offsetof(usb_bus, root_dev) == 528, "usb_bus layout");
#endif
static_assert(sizeof(usb_device_descriptor) == 18, "device descriptor is 18 bytes");
static_assert(offsetof(usb_device_descriptor, idVendor) == 8, "descriptor layout");
static_assert(offsetof(usb_device_descriptor, idProduct) == 10, "descriptor layout");

}  // namespace sim
