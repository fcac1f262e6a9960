#include "cli/production/DongleChoice.h"

#include <algorithm>

#include "job/Messages.h"

namespace cli {

namespace {

// The attached dongles, serials read.
std::vector<ChosenDongle> Units(const std::vector<dongle::DongleEntry>& dongles) {
  std::vector<ChosenDongle> units;
  for (const dongle::DongleEntry& entry : dongles)
    units.push_back(
        ChosenDongle{entry.device, UnitDevice{entry.path, dongle::ReadSerialNumber(entry.device)}});
  return units;
}

void ListOnStandardError(Terminal& terminal, const std::vector<ChosenDongle>& dongles) {
  if (dongles.empty()) {
    terminal.Note(NO_DONGLE_ATTACHED);
    return;
  }
  std::vector<UnitDevice> units;
  for (const ChosenDongle& dongle : dongles) units.push_back(dongle.unit);
  for (const std::string& line : DongleLines(units)) terminal.Detail("  " + line);
}

}  // namespace

void AddDeviceOptions(CLI::App& command, DongleChoiceOptions& options, bool several) {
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

std::vector<std::string> DongleLines(const std::vector<UnitDevice>& devices,
                                     const std::vector<std::string>& states) {
  std::size_t pathWidth = 0, serialWidth = 0;
  for (const UnitDevice& device : devices) {
    pathWidth = std::max(pathWidth, device.path.size());
    serialWidth =
        std::max(serialWidth, device.serial.empty() ? std::string(NO_SERIAL).size() : device.serial.size());
  }
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const UnitDevice& device = devices[i];
    std::string line = device.path + std::string(pathWidth - device.path.size() + 2, ' ');
    const std::string serial = device.serial.empty() ? NO_SERIAL : device.serial;
    line += serial;
    if (i < states.size()) line += std::string(serialWidth - serial.size() + 2, ' ') + states[i];
    lines.push_back(line);
  }
  return lines;
}

ExitStatus ChooseDongles(Terminal& terminal, const DongleChoiceOptions& options,
                         std::vector<ChosenDongle>& chosen) {
  chosen.clear();
  const std::vector<dongle::DongleEntry> dongles = dongle::FindDongles();
  const bool asked = options.all || !options.devices.empty();
  if (!asked && dongles.size() <= 1) {
    // As it always was: the one attached, or the run's own "not connected".
    if (dongles.size() == 1)
      chosen.push_back(
          ChosenDongle{dongles[0].device,
                       UnitDevice{dongles[0].path,
                                  options.readSerials ? dongle::ReadSerialNumber(dongles[0].device) : ""}});
    return ExitStatus::Ok;
  }
  const std::vector<ChosenDongle> units = Units(dongles);
  if (!asked) {
    terminal.Error(Format("%u dongles are attached; %s (a serial number or a BUS:DEV):",
                          static_cast<unsigned>(units.size()), CHOOSE_WITH_DEVICE));
    ListOnStandardError(terminal, units);
    return ExitStatus::Usage;
  }
  if (options.all) {
    if (dongles.empty()) {
      terminal.Result(messages::DONGLE_NOT_CONNECTED);
      terminal.Error(std::string("--all: ") + NO_DONGLE_ATTACHED);
      return ExitStatus::NotConnected;
    }
    chosen = units;
    return ExitStatus::Ok;
  }
  for (const std::string& wanted : options.devices) {
    std::vector<std::size_t> matches;
    for (std::size_t i = 0; i < units.size(); ++i)
      if (units[i].unit.path == wanted || (!units[i].unit.serial.empty() && units[i].unit.serial == wanted))
        matches.push_back(i);
    if (matches.empty()) {
      chosen.clear();
      terminal.Result(messages::DONGLE_NOT_CONNECTED);
      terminal.Error("--device " + wanted + ": no dongle attached has this serial number or BUS:DEV" +
                     (units.empty() ? "" : "; attached:"));
      ListOnStandardError(terminal, units);
      return ExitStatus::NotConnected;
    }
    if (matches.size() > 1) {
      chosen.clear();
      terminal.Error("--device " + wanted + ": " + std::to_string(matches.size()) +
                     " dongles have this serial number; choose one with --device BUS:DEV:");
      std::vector<ChosenDongle> same;
      for (std::size_t i : matches) same.push_back(units[i]);
      ListOnStandardError(terminal, same);
      return ExitStatus::Usage;
    }
    for (const ChosenDongle& earlier : chosen) {
      if (earlier.device == units[matches[0]].device) {
        chosen.clear();
        terminal.Error("--device " + wanted + ": that dongle (" + units[matches[0]].unit.path +
                       ") is already chosen; each board needs a dongle of its own");
        return ExitStatus::Usage;
      }
    }
    chosen.push_back(units[matches[0]]);
  }
  return ExitStatus::Ok;
}

}  // namespace cli
