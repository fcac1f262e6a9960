/*
 * Decides which attached dongles a command uses, from a station's slots, all of them, a list of
 * devices, or the only one there. ChooseDongles walks the buses once, reads the dongles into
 * ChosenDongle entries and picks from these; DongleLines prints the same entries when the user
 * must choose. A refusal explains itself in the report and leaves the selection empty, so no
 * command starts on part of what was asked.
 */
#include "cli/production/DongleChoice.h"

#include <algorithm>

#include "dongle/PortPath.h"
#include "job/Messages.h"
#include "platform/Text.h"

namespace cli {

namespace {

// The attached dongles, serials read.
std::vector<ChosenDongle> Units(const std::vector<dongle::DongleEntry>& dongles) {
  std::vector<ChosenDongle> units;
  for (const dongle::DongleEntry& entry : dongles)
    units.push_back(ChosenDongle{entry.device, UnitDevice{entry.path, dongle::ReadSerialNumber(entry.device),
                                                          dongle::PortPathOf(entry.path), ""}});
  return units;
}

// a < b with runs of digits compared by their value.
bool NaturalLess(const std::string& a, const std::string& b) {
  // Walks both texts at once, i in a and j in b. They advance separately because equal numbers may
  // differ in length: 007 and 7 are equal here, and neither is less.
  std::size_t i = 0, j = 0;
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && a[ei] == '0') ++ei;
      while (ej < b.size() && b[ej] == '0') ++ej;
      // ei and ej stand past the leading zeros and ni and nj at the end of each run, so ni - ei is
      // the count of digits that matter.
      std::size_t ni = ei, nj = ej;
      while (ni < a.size() && digit(a[ni])) ++ni;
      while (nj < b.size() && digit(b[nj])) ++nj;
      // Without leading zeros the number with more digits is the larger, so 9 comes before 10.
      // With equal counts the order of the text is the order of the numbers. Nothing is converted,
      // so a run of any length cannot overflow.
      if (ni - ei != nj - ej) return ni - ei < nj - ej;
      const int order = a.compare(ei, ni - ei, b, ej, nj - ej);
      if (order != 0) return order < 0;
      i = ni;
      j = nj;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  // One text has ended, so the one with nothing left comes first: A before A1.
  return a.size() - i < b.size() - j;
}

// Follows an error that ends in a colon, or says that nothing is attached.
void ListAttached(RunReport& report, const std::vector<ChosenDongle>& dongles) {
  if (dongles.empty()) {
    report.Note(NO_DONGLE_ATTACHED);
    return;
  }
  std::vector<UnitDevice> units;
  for (const ChosenDongle& dongle : dongles) units.push_back(dongle.unit);
  for (const std::string& line : DongleLines(units)) report.Detail("  " + line);
}

// The station's slots bound to the dongles attached, in the slots' order.
ExitStatus ChooseSlots(RunReport& report, const Station& station, const std::vector<ChosenDongle>& units,
                       std::vector<ChosenDongle>& chosen) {
  // Built in the order of units, so an index that BindSlots puts in bound fits both lists.
  std::vector<UnitDevice> attached;
  for (const ChosenDongle& unit : units) attached.push_back(unit.unit);
  std::vector<int> bound;
  std::string error;
  if (!BindSlots(station, attached, bound, error)) {
    report.Error(error + ":");
    ListAttached(report, units);
    return ExitStatus::Usage;
  }
  // An empty slot is noted and skipped, so a partly filled station still runs; only one with every
  // slot empty is refused below.
  for (std::size_t s = 0; s < station.slots.size(); ++s) {
    if (bound[s] < 0) {
      report.Note(EmptySlotText(station.slots[s]));
      continue;
    }
    // A copy, so the slot's name goes on the chosen entry and units stays as it was read.
    ChosenDongle unit = units[static_cast<std::size_t>(bound[s])];
    unit.unit.slot = station.slots[s].name;
    chosen.push_back(unit);
  }
  if (chosen.empty()) {
    report.Result(messages::DONGLE_NOT_CONNECTED);
    report.Error(std::string("--station: every slot is empty") + (units.empty() ? "" : "; attached:"));
    ListAttached(report, units);
    return ExitStatus::NotConnected;
  }
  return ExitStatus::Ok;
}

}  // namespace

// Serial numbers decide first. Equal ones, two missing ones included, fall back to the place: the
// port when known, which stays the same when a dongle is plugged in again, unlike its BUS:DEV.
// Ports 1-2 and 1-10 sort in that order.
bool StableDongleOrder(const UnitDevice& a, const UnitDevice& b) {
  if (a.serial != b.serial) return NaturalLess(a.serial, b.serial);
  const std::string& placeA = a.port.empty() ? a.path : a.port;
  const std::string& placeB = b.port.empty() ? b.path : b.port;
  return NaturalLess(placeA, placeB);
}

std::vector<std::string> DongleLines(const std::vector<UnitDevice>& devices,
                                     const std::vector<std::string>& states) {
  // Columns: path, port (when any has one), serial, slot (when any has one), state.
  std::vector<std::vector<std::string>> rows;
  // Settled over all devices before any row is built, so that the optional columns appear in every
  // row or in none and the cells line up.
  bool ports = false, slots = false;
  for (const UnitDevice& device : devices) {
    ports = ports || !device.port.empty();
    slots = slots || !device.slot.empty();
  }
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const UnitDevice& device = devices[i];
    std::vector<std::string> row{device.path};
    if (ports) row.push_back(device.port.empty() ? NO_SERIAL : device.port);
    row.push_back(device.serial.empty() ? NO_SERIAL : device.serial);
    if (slots) row.push_back(device.slot.empty() ? NO_SERIAL : device.slot);
    // states may be shorter than devices or empty; a device without one gets a row that is one
    // cell shorter.
    if (i < states.size()) row.push_back(states[i]);
    rows.push_back(row);
  }
  std::vector<std::size_t> widths;
  for (const std::vector<std::string>& row : rows) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  std::vector<std::string> lines;
  for (const std::vector<std::string>& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      // Pads to the column's width plus two: in a column 7 wide, a cell of 5 characters is
      // followed by 4 spaces. The last cell gets none, so lines have no trailing blanks.
      if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size() + 2, ' ');
    }
    lines.push_back(line);
  }
  return lines;
}

ExitStatus ChooseDongles(RunReport& report, const DongleChoiceOptions& options, DongleSelection& selection) {
  std::vector<ChosenDongle>& chosen = selection.chosen;
  chosen.clear();
  const std::vector<dongle::DongleEntry> dongles = dongle::FindDongles(selection.walk);
  const bool asked = options.all || !options.devices.empty() || options.station != nullptr;
  // With nothing attached this returns Ok and an empty selection, which the caller must handle.
  // The serial is read only when readSerials asks for it.
  if (!asked && dongles.size() <= 1) {
    // As it always was: the one attached, or the run's own "not connected".
    if (dongles.size() == 1)
      chosen.push_back(ChosenDongle{
          dongles[0].device,
          UnitDevice{dongles[0].path, options.readSerials ? dongle::ReadSerialNumber(dongles[0].device) : "",
                     dongle::PortPathOf(dongles[0].path), ""}});
    return ExitStatus::Ok;
  }
  const std::vector<ChosenDongle> units = Units(dongles);
  // Several dongles and no choice made: refused rather than guessing which board is meant.
  if (!asked) {
    report.Error(platform::Format("%u dongles are attached; %s (a serial number or a BUS:DEV):",
                                  static_cast<unsigned>(units.size()), CHOOSE_WITH_DEVICE));
    ListAttached(report, units);
    return ExitStatus::Usage;
  }
  // A station takes precedence over options.all, and that over the list of devices.
  if (options.station != nullptr) return ChooseSlots(report, *options.station, units, chosen);
  if (options.all) {
    if (dongles.empty()) {
      report.Result(messages::DONGLE_NOT_CONNECTED);
      report.Error(std::string("--all: ") + NO_DONGLE_ATTACHED);
      return ExitStatus::NotConnected;
    }
    chosen = units;
    // Sorted so that the order does not hang on how the bus walk found them; entries that compare
    // equal keep the walk's order.
    std::stable_sort(chosen.begin(), chosen.end(), [](const ChosenDongle& a, const ChosenDongle& b) {
      return StableDongleOrder(a.unit, b.unit);
    });
    return ExitStatus::Ok;
  }
  // The dongles are chosen in the order the user named them.
  for (const std::string& wanted : options.devices) {
    std::vector<std::size_t> matches;
    // A dongle without a serial number can be matched by its BUS:DEV alone; otherwise an empty
    // name would pick it.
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
    // Dongles may share a serial number, so the ones that match are listed with the BUS:DEV that
    // tells them apart.
    if (matches.size() > 1) {
      chosen.clear();
      report.Error("--device " + wanted + ": " + std::to_string(matches.size()) +
                   " dongles have this serial number; choose one with --device BUS:DEV:");
      std::vector<ChosenDongle> same;
      for (std::size_t i : matches) same.push_back(units[i]);
      ListAttached(report, same);
      return ExitStatus::Usage;
    }
    // Compares the devices, not the names given, so one dongle named once by serial and once by
    // BUS:DEV is caught.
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
