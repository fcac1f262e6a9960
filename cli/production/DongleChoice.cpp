#include "cli/production/DongleChoice.h"

#include <algorithm>

#include "job/Messages.h"
#include "platform/Text.h"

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

void ListAttached(RunReport& report, const std::vector<ChosenDongle>& dongles) {
  if (dongles.empty()) {
    report.Note(NO_DONGLE_ATTACHED);
    return;
  }
  std::vector<UnitDevice> units;
  for (const ChosenDongle& dongle : dongles) units.push_back(dongle.unit);
  for (const std::string& line : DongleLines(units)) report.Detail("  " + line);
}

}  // namespace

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

ExitStatus ChooseDongles(RunReport& report, const DongleChoiceOptions& options, DongleSelection& selection) {
  std::vector<ChosenDongle>& chosen = selection.chosen;
  chosen.clear();
  const std::vector<dongle::DongleEntry> dongles = dongle::FindDongles(selection.walk);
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
    report.Error(platform::Format("%u dongles are attached; %s (a serial number or a BUS:DEV):",
                                  static_cast<unsigned>(units.size()), CHOOSE_WITH_DEVICE));
    ListAttached(report, units);
    return ExitStatus::Usage;
  }
  if (options.all) {
    if (dongles.empty()) {
      report.Result(messages::DONGLE_NOT_CONNECTED);
      report.Error(std::string("--all: ") + NO_DONGLE_ATTACHED);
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
      report.Result(messages::DONGLE_NOT_CONNECTED);
      report.Error("--device " + wanted + ": no dongle attached has this serial number or BUS:DEV" +
                   (units.empty() ? "" : "; attached:"));
      ListAttached(report, units);
      return ExitStatus::NotConnected;
    }
    if (matches.size() > 1) {
      chosen.clear();
      report.Error("--device " + wanted + ": " + std::to_string(matches.size()) +
                   " dongles have this serial number; choose one with --device BUS:DEV:");
      std::vector<ChosenDongle> same;
      for (std::size_t i : matches) same.push_back(units[i]);
      ListAttached(report, same);
      return ExitStatus::Usage;
    }
    for (const ChosenDongle& earlier : chosen) {
      if (earlier.device == units[matches[0]].device) {
        chosen.clear();
        report.Error("--device " + wanted + ": that dongle (" + units[matches[0]].unit.path +
                     ") is already chosen; each board needs a dongle of its own");
        return ExitStatus::Usage;
      }
    }
    chosen.push_back(units[matches[0]]);
  }
  return ExitStatus::Ok;
}

}  // namespace cli
