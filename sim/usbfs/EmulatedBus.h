#pragma once
// The usbfs face of the simulator: the simulated devices in an emulated sysfs and
// /dev/bus/usb (umockdev), with a device model that answers the usbfs ioctls of the
// system's USB libraries (libusb 0.1.12 and libusb-1.0) from the simulator's core. A
// process sees the devices when it runs with umockdev's preload library and UMOCKDEV_DIR,
// which the testbed sets for this process and its children.
#include <memory>
#include <string>
#include <vector>

namespace sim::usbfs {

class Model;

class EmulatedBus {
 public:
  // Builds the testbed from the CORVANTA_SIM_* variables, as the library face reads them.
  EmulatedBus();
  // Writes the files, removes the devices.
  ~EmulatedBus();
  EmulatedBus(const EmulatedBus&) = delete;
  EmulatedBus& operator=(const EmulatedBus&) = delete;

  // Empty when the testbed stands; else why it does not.
  const std::string& Error() const { return error; }
  // The folder that holds sys/ and dev/ (UMOCKDEV_DIR).
  std::string RootDir() const;

  // Like the library's sim_* controls; safe while a client runs.
  long long Counter(const std::string& name) const;
  // Of dongle k (from 1, in bus order) with several dongles; -1 for an unknown name.
  long long DongleCounter(int dongle, const std::string& name) const;
  std::string Trace() const;
  bool ReadMemory(unsigned address, void* destination, unsigned length, int dongle = 1) const;
  bool WriteFiles();

 private:
  std::unique_ptr<Model> model;
  std::string error;
};

}  // namespace sim::usbfs
