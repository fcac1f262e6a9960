// Our declarations of the USB library's records must lay out exactly like the library's
// own: the device walk reads the library's memory through them.
#include <cstddef>

#include "dongle/UsbRecords.h"

#if defined(_WIN32)

// libusb-win32: byte-packed, 512-byte name fields.
static_assert(offsetof(dongle::usb_device, next) == 0);
// The link before it takes 4 bytes, so these numbers hold for a build with 32-bit pointers.
static_assert(offsetof(dongle::usb_device, prev) == 4);
static_assert(offsetof(dongle::usb_device, filename) == 8);
// The name field starts at 8 and takes 512 bytes, 8 + 512 = 520.
static_assert(offsetof(dongle::usb_device, bus) == 520);
static_assert(offsetof(dongle::usb_device, descriptor) == 524);
// The descriptor lies inside the device record, so the two offsets add up: 524 + 8 for the vendor
// and 524 + 10 for the product.
static_assert(offsetof(dongle::usb_device, descriptor) + offsetof(dongle::usb_device_descriptor, idVendor) ==
              532);
static_assert(offsetof(dongle::usb_device, descriptor) + offsetof(dongle::usb_device_descriptor, idProduct) ==
              534);
// 524 + 18 = 542 is no multiple of four. Without byte packing the compiler would move this pointer
// to 544.
static_assert(offsetof(dongle::usb_device, config) == 542);
static_assert(offsetof(dongle::usb_bus, next) == 0);
static_assert(offsetof(dongle::usb_bus, prev) == 4);
static_assert(offsetof(dongle::usb_bus, dirname) == 8);
static_assert(offsetof(dongle::usb_bus, devices) == 520);
static_assert(offsetof(dongle::usb_bus, location) == 524);
// Four bytes at 524 put root_dev at 528.
static_assert(sizeof(dongle::usb_bus::location) == 4);
static_assert(offsetof(dongle::usb_bus, root_dev) == 528);
static_assert(sizeof(dongle::usb_device_descriptor) == 18);

#else

#include <usb.h>

// "struct ::" because the library also has a function named usb_device.
#define SAME_FIELD(record, field)                                                                \
  static_assert(offsetof(dongle::record, field) == offsetof(struct ::record, field) &&           \
                    sizeof(dongle::record::field) == sizeof(((struct ::record*)nullptr)->field), \
                #record "." #field " is where the library has it")
// Equal size also shows a field added or lost at the end, which no offset check would notice. Size
// and alignment together decide where a record lands inside another one and how far apart array
// elements lie.
#define SAME_SIZE(record)                                                \
  static_assert(sizeof(dongle::record) == sizeof(struct ::record) &&     \
                    alignof(dongle::record) == alignof(struct ::record), \
                #record " has the library's size and alignment")

// These checks run in the compiler: a difference stops the build, and there is nothing to run.
SAME_SIZE(usb_descriptor_header);
SAME_SIZE(usb_string_descriptor);
SAME_FIELD(usb_string_descriptor, wData);
SAME_SIZE(usb_hid_descriptor);
SAME_FIELD(usb_hid_descriptor, bNumDescriptors);

// This record is embedded in usb_device, so a wrong size here would also move the fields behind it
// there.
SAME_SIZE(usb_device_descriptor);
SAME_FIELD(usb_device_descriptor, bcdUSB);
SAME_FIELD(usb_device_descriptor, bMaxPacketSize0);
SAME_FIELD(usb_device_descriptor, idVendor);
SAME_FIELD(usb_device_descriptor, idProduct);
SAME_FIELD(usb_device_descriptor, bcdDevice);
SAME_FIELD(usb_device_descriptor, bNumConfigurations);

SAME_SIZE(usb_ctrl_setup);
SAME_FIELD(usb_ctrl_setup, wLength);

// The pointer extra follows small integer fields, so its offset depends on the padding in front of
// it, which has to agree with the library's.
SAME_SIZE(usb_endpoint_descriptor);
SAME_FIELD(usb_endpoint_descriptor, wMaxPacketSize);
SAME_FIELD(usb_endpoint_descriptor, bSynchAddress);
SAME_FIELD(usb_endpoint_descriptor, extra);
SAME_FIELD(usb_endpoint_descriptor, extralen);

SAME_SIZE(usb_interface_descriptor);
SAME_FIELD(usb_interface_descriptor, iInterface);
SAME_FIELD(usb_interface_descriptor, endpoint);
SAME_FIELD(usb_interface_descriptor, extra);
SAME_FIELD(usb_interface_descriptor, extralen);

// Records of this kind are reached through a pointer and a count, so stepping from one to the next
// relies on the size being equal.
SAME_SIZE(usb_interface);
SAME_FIELD(usb_interface, altsetting);
SAME_FIELD(usb_interface, num_altsetting);

SAME_SIZE(usb_config_descriptor);
SAME_FIELD(usb_config_descriptor, wTotalLength);
SAME_FIELD(usb_config_descriptor, MaxPower);
SAME_FIELD(usb_config_descriptor, interface);
SAME_FIELD(usb_config_descriptor, extra);
SAME_FIELD(usb_config_descriptor, extralen);

// The file name is stored in the record itself, so a different array length would shift the bus,
// the descriptor and the rest after it.
SAME_SIZE(usb_device);
SAME_FIELD(usb_device, next);
SAME_FIELD(usb_device, prev);
SAME_FIELD(usb_device, filename);
SAME_FIELD(usb_device, bus);
SAME_FIELD(usb_device, descriptor);
SAME_FIELD(usb_device, config);
SAME_FIELD(usb_device, dev);
SAME_FIELD(usb_device, devnum);
SAME_FIELD(usb_device, num_children);
SAME_FIELD(usb_device, children);

// The walk goes from bus to bus through next and enters each bus's device list through devices; a
// wrong offset would make it follow stray bytes as a pointer.
SAME_SIZE(usb_bus);
SAME_FIELD(usb_bus, next);
SAME_FIELD(usb_bus, prev);
SAME_FIELD(usb_bus, dirname);
SAME_FIELD(usb_bus, devices);
SAME_FIELD(usb_bus, location);
SAME_FIELD(usb_bus, root_dev);

#endif
