#include "cli/commands/DongleOptions.h"

namespace cli {

void AddDongleOptions(CLI::App& command, DongleChoiceOptions& options, DeviceChoice devices) {
  command.add_option("--usb-library", options.usbLibrary,
                     "Load the USB library (libusb-0.1) from this path instead of by its usual name");
  if (devices == DeviceChoice::None) return;
  const bool several = devices == DeviceChoice::Several;
  CLI::Option* device =
      command
          .add_option("--device", options.devices,
                      several
                          ? "The dongle, by its serial number or its BUS:DEV (as list shows them); more than "
                            "once to program several boards at the same time"
                          : "The dongle, by its serial number or its BUS:DEV (as list shows them)")
          ->type_name("SERIAL|BUS:DEV")
          ->expected(1);
  if (!several) {
    device->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    return;
  }
  device->take_all();
  command.add_flag("--all", options.all, "Every dongle attached, each board programmed at the same time")
      ->excludes(device);
}

}  // namespace cli
