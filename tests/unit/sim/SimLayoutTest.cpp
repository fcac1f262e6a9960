// The records the Linux library hands out have the layout of the system's libusb 0.1
// (libusb 0.1.12 on Debian, libusb-compat elsewhere), field for field.
#include <usb.h>

#include <cstddef>

#include "sim/SimUsb.h"

// libusb's usb_device is also the name of a function, so the records are named through
// elaborated types.
namespace compat {
using usb_device_descriptor = struct ::usb_device_descriptor;
using usb_device = struct ::usb_device;
using usb_bus = struct ::usb_bus;
using usb_config_descriptor = struct ::usb_config_descriptor;
using usb_interface = struct ::usb_interface;
using usb_interface_descriptor = struct ::usb_interface_descriptor;
using usb_endpoint_descriptor = struct ::usb_endpoint_descriptor;
}  // namespace compat

// Compile-time check that the simulator's records can stand in for those in the system's usb.h.
// Each SAME_FIELD line expands to two static_asserts, one on a member's offset and one on its
// size, so a mismatch stops the build and names the record and field. Nothing runs. Member types
// are not compared, so a pointer to another record type of equal size would pass.
#define SAME_FIELD(record, field)                                                                     \
  static_assert(offsetof(sim::record, field) == offsetof(compat::record, field), #record "." #field); \
  static_assert(sizeof(sim::record::field) == sizeof(compat::record::field), #record "." #field)

SAME_FIELD(usb_device_descriptor, idVendor);
SAME_FIELD(usb_device_descriptor, idProduct);
SAME_FIELD(usb_device_descriptor, bNumConfigurations);
// Matching fields alone would miss a member added or dropped after the last one checked; the total
// size catches that unless padding absorbs it.
static_assert(sizeof(sim::usb_device_descriptor) == sizeof(compat::usb_device_descriptor), "descriptor size");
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
static_assert(sizeof(sim::usb_device) == sizeof(compat::usb_device), "usb_device size");
SAME_FIELD(usb_bus, next);
SAME_FIELD(usb_bus, prev);
SAME_FIELD(usb_bus, dirname);
SAME_FIELD(usb_bus, devices);
SAME_FIELD(usb_bus, location);
SAME_FIELD(usb_bus, root_dev);
static_assert(sizeof(sim::usb_bus) == sizeof(compat::usb_bus), "usb_bus size");
SAME_FIELD(usb_config_descriptor, bConfigurationValue);
// libusb callers step through configurations, interfaces, alternate settings and endpoints as
// arrays. A wrong record size would therefore misplace each element after the first, even with
// correct offsets inside the record.
SAME_FIELD(usb_config_descriptor, interface);
SAME_FIELD(usb_config_descriptor, extralen);
static_assert(sizeof(sim::usb_config_descriptor) == sizeof(compat::usb_config_descriptor), "config size");
SAME_FIELD(usb_interface, altsetting);
SAME_FIELD(usb_interface, num_altsetting);
SAME_FIELD(usb_interface_descriptor, bNumEndpoints);
SAME_FIELD(usb_interface_descriptor, endpoint);
static_assert(sizeof(sim::usb_interface_descriptor) == sizeof(compat::usb_interface_descriptor),
              "interface size");
// The address and packet size are narrow fields packed near the front, where a changed width could
// shift what follows.
SAME_FIELD(usb_endpoint_descriptor, bEndpointAddress);
SAME_FIELD(usb_endpoint_descriptor, wMaxPacketSize);
SAME_FIELD(usb_endpoint_descriptor, extra);
static_assert(sizeof(sim::usb_endpoint_descriptor) == sizeof(compat::usb_endpoint_descriptor),
              "endpoint size");
