#pragma once
// Where a dongle is plugged in, as Linux names the place: the USB port path (1-1.4: bus 1,
// port 1 of the root hub, port 4 of the hub behind it). Unlike the device number, which
// changes at every replug, it stays with the socket, so a fixture can be bound to it.
#include <string>

namespace dongle {

// The port path of the device at BUS:DEV (as DongleEntry::path gives it, the bus's and the
// device's numbers in decimal), looked up in sysfs under sysRoot: the entry of
// sysRoot/bus/usb/devices whose busnum and devnum match. Empty when there is none, or on a
// system without sysfs (Windows).
std::string PortPathOf(const std::string& busDev, const std::string& sysRoot = "/sys");

}  // namespace dongle
