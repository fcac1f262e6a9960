// corvanta list [--json] [--usb-library PATH]: every dongle attached, in bus walk order,
// with its place, its serial number and what it answers. Each is opened, asked its
// identity and closed again; no target is touched.
#include <memory>

#include "cli/commands/Commands.h"
#include "cli/commands/DongleOptions.h"
#include "cli/console/ConsoleReport.h"
#include "cli/production/DongleChoice.h"
#include "cli/production/DongleLink.h"
#include "cli/production/UnitLog.h"
#include "dongle/BdmDongle.h"
#include "dongle/DongleList.h"
#include "dongle/LinkReport.h"
#include "dongle/PortPath.h"
#include "job/Reasons.h"

namespace cli {

namespace {

// Filled by the parser. An empty station means no station file was named, and then no slots are
// loaded or bound.
struct ListOptions {
  bool json = false;
  DongleChoiceOptions dongles;  // the library only
  std::string station;
};

// The fixed words of the JSON state field, which scripts may compare. An answering dongle is split
// by probe.ours into ready and other firmware, a difference StateText does not make. The return
// after the switch covers a value that is none of the enumerators.
const char* StateName(const dongle::DongleProbe& probe) {
  switch (probe.state) {
    case dongle::DongleState::Answered: return probe.ours ? "ready" : "other firmware";
    case dongle::DongleState::Busy: return "busy";
    case dongle::DongleState::NoAccess: return "no access";
    case dongle::DongleState::NoAnswer: return "no answer";
  }
  return "no answer";
}

// The text for people: the identity itself for a dongle that answered, otherwise the reason it did
// not. Only the no access state adds the probe's own text to its fixed wording.
std::string StateText(const dongle::DongleProbe& probe) {
  switch (probe.state) {
    case dongle::DongleState::Answered: return probe.text;
    case dongle::DongleState::Busy: return STATE_BUSY;
    case dongle::DongleState::NoAccess: return STATE_NO_ACCESS + probe.text;
    case dongle::DongleState::NoAnswer: return STATE_NO_ANSWER;
  }
  return STATE_NO_ANSWER;
}

// Works in three passes: find the dongles, ask each for its serial number and identity, then bind
// station slots to them. Output comes last, so both formats show the same finished data.
ExitStatus RunList(Terminal& terminal, const ListOptions& options) {
  Station station;
  // Loaded before the USB walk, so an unreadable station file ends the command without any dongle
  // being opened.
  if (!options.station.empty()) {
    std::string error;
    if (!LoadStation(options.station, station, error)) {
      terminal.Error(error);
      return ExitStatus::Usage;
    }
  }
  UsbLibraryChoice library(options.dongles.usbLibrary);
  ConsoleReport report(terminal);
  dongle::LinkReport walk;
  const std::vector<dongle::DongleEntry> dongles = dongle::FindDongles(walk);
  // Has to follow FindDongles, which fills walk. It also comes before the check below, so the note
  // is given even when the walk failed.
  library.NoteOnce(report, walk);
  if (!walk.bound || !walk.missingEntryPoints.empty()) {
    // Not "none attached": nothing could be asked.
    terminal.Error(job::ConnectFailureReason(dongle::CONNECT_NOT_FOUND, walk));
    return ExitStatus::NotConnected;
  }
  // devices and probes are filled in step with dongles: index i means the same dongle in all
  // three. The slot binding and both output forms rely on this, so an entry must not be skipped or
  // reordered in one of them alone.
  std::vector<UnitDevice> devices;
  std::vector<dongle::DongleProbe> probes;
  for (const dongle::DongleEntry& entry : dongles) {
    devices.push_back(
        UnitDevice{entry.path, dongle::ReadSerialNumber(entry.device), dongle::PortPathOf(entry.path), ""});
    probes.push_back(dongle::ProbeDongle(entry.device));
  }
  if (!options.station.empty()) {
    // Slots that cannot be bound (a serial two share) are said why and shown unbound.
    std::vector<int> bound;
    std::string error;
    if (!BindSlots(station, devices, bound, error)) {
      terminal.Error(error);
      bound.clear();
    }
    // bound[s] is the index in devices of the dongle in slot s, or negative for an empty slot.
    // With bound = {1, -1}, devices[1] gets the first slot's name and the second slot is noted as
    // empty. After a failed binding bound is empty, so the loop does nothing and the listing goes
    // on without slots.
    for (std::size_t s = 0; s < bound.size(); ++s) {
      if (bound[s] >= 0)
        devices[static_cast<std::size_t>(bound[s])].slot = station.slots[s].name;
      else
        terminal.Note(EmptySlotText(station.slots[s]));
    }
  }
  // A note, not an error: the walk itself worked. JSON mode still prints its array, with no
  // elements, and the status is Ok.
  if (dongles.empty()) terminal.Note(NO_DONGLE_ATTACHED);
  if (options.json) {
    Json list = Json::array();
    for (std::size_t i = 0; i < dongles.size(); ++i) {
      const dongle::DongleProbe& probe = probes[i];
      Json entry;
      entry["path"] = devices[i].path;
      // Empty text becomes null here and for port and slot, so each object has the same keys
      // whatever is known of the dongle.
      entry["serial"] = devices[i].serial.empty() ? Json() : Json(devices[i].serial);
      entry["port"] = devices[i].port.empty() ? Json() : Json(devices[i].port);
      entry["slot"] = devices[i].slot.empty() ? Json() : Json(devices[i].slot);
      entry["state"] = StateName(probe);
      // One of identity and detail is null in each object. A dongle with other firmware has
      // answered, so it has an identity and no detail, and only state tells it from a ready one.
      entry["identity"] = probe.state == dongle::DongleState::Answered ? Json(probe.text) : Json();
      entry["detail"] = probe.state == dongle::DongleState::Answered ? Json() : Json(StateText(probe));
      list.push_back(entry);
    }
    terminal.Result(JsonLine(list));
    return ExitStatus::Ok;
  }
  // Built in the order of devices, because DongleLines gets the two lists separately and has only
  // the position to match a state to its dongle.
  std::vector<std::string> states;
  for (const dongle::DongleProbe& probe : probes) states.push_back(StateText(probe));
  for (const std::string& line : DongleLines(devices, states)) terminal.Result(line);
  return ExitStatus::Ok;
}

}  // namespace

void AddListCommand(CLI::App& app, Terminal& terminal, ExitStatus& status) {
  // Held by the callback too, since the parser writes into these fields and runs the callback
  // after this function has returned.
  auto options = std::make_shared<ListOptions>();
  CLI::App* command = app.add_subcommand("list", "List the BDM Dongles attached");
  command->footer(
      "One line per dongle, in the order the USB library walks its buses: its BUS:DEV, on Linux its USB port "
      "path (1-1.4, from sysfs), its serial number (- when it has none), with --station its slot, and its "
      "state: the identity text it answers, busy (another program holds it), no "
      "access (and why) or no answer. Each dongle is opened, asked its identity and closed; no target is "
      "touched. --json prints one array of objects (path, serial, port, slot, state: ready, other firmware, "
      "busy, no "
      "access or no answer, identity, detail). Exit status 0 also when none is attached.");
  command->add_flag("--json", options->json, "One JSON array on standard output");
  command
      ->add_option("--station", options->station,
                   "The station file (TOML or JSON): each dongle's slot is shown, and each empty slot named")
      ->type_name("FILE");
  AddDongleOptions(*command, options->dongles, DeviceChoice::None);
  command->callback([&terminal, &status, options] { status = RunList(terminal, *options); });
}

}  // namespace cli
