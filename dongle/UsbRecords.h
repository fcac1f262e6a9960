#pragma once
// The records of the libusb-0.1 interface, declared here so that nothing of ours needs the
// library's header at build time. The layouts are the ones each platform's library
// publishes: libusb-win32 packs every record to 1 byte and gives the name fields 512
// bytes; the system's libusb 0.1 on Linux (libusb 0.1.12 on Debian, libusb-compat
// elsewhere) uses natural alignment, packs only the descriptors, and gives the name fields
// PATH_MAX + 1 bytes. The library owns every record it returns;
// we only read them.
#include <cstdint>

#if defined(_WIN32)
#define CORVANTA_USB_CALL __cdecl
#else
#define CORVANTA_USB_CALL
#endif

// Windows headers may define `interface` as a keyword-like macro; the record has a field of
// that name.
#pragma push_macro("interface")
#undef interface

namespace dongle {

#if defined(_WIN32)
constexpr int USB_PATH_FIELD_SIZE = 512;
using UsbBusLocation = unsigned long;  // 32 bits on Windows
#pragma pack(push, 1)
#else
constexpr int USB_PATH_FIELD_SIZE = 4096 + 1;
using UsbBusLocation = std::uint32_t;
#endif

#if !defined(_WIN32)
#pragma pack(push, 1)  // the Linux library packs the descriptors only
#endif

struct usb_descriptor_header {
  std::uint8_t bLength;
  std::uint8_t bDescriptorType;
};

struct usb_string_descriptor {
  std::uint8_t bLength;
  std::uint8_t bDescriptorType;
  std::uint16_t wData[1];
};

struct usb_hid_descriptor {
  std::uint8_t bLength;
  std::uint8_t bDescriptorType;
  std::uint16_t bcdHID;
  std::uint8_t bCountryCode;
  std::uint8_t bNumDescriptors;
};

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

struct usb_ctrl_setup {
  std::uint8_t bRequestType;
  std::uint8_t bRequest;
  std::uint16_t wValue;
  std::uint16_t wIndex;
  std::uint16_t wLength;
};

#if !defined(_WIN32)
#pragma pack(pop)
#endif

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
  char filename[USB_PATH_FIELD_SIZE];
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
  char dirname[USB_PATH_FIELD_SIZE];
  usb_device* devices;
  UsbBusLocation location;
  usb_device* root_dev;
};

// Returned by usb_get_version, which only libusb-win32 has.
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
#endif

// Opaque: only the library knows what an open device holds.
struct usb_dev_handle;

}  // namespace dongle

#pragma pop_macro("interface")
