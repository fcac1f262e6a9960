#pragma once
// Which dongles a command talks to. With one attached nothing need be said; with several,
// --device names one by its serial number or its place on the buses (BUS:DEV), and write
// takes several --device, or --all, to program their units at the same time.
#include <string>
#include <vector>

#include "cli/production/ExitStatus.h"
#include "cli/production/RunReport.h"
#include "cli/production/Station.h"
#include "cli/production/Units.h"
#include "dongle/DongleList.h"
#include "dongle/LinkReport.h"

namespace cli {

// The command line's texts about dongles.
constexpr const char* NO_DONGLE_ATTACHED = "no dongle attached";
constexpr const char* CHOOSE_WITH_DEVICE = "choose one with --device";
constexpr const char* STATE_BUSY = "busy: another program holds it";
constexpr const char* STATE_NO_ACCESS = "no access: ";  // and why
constexpr const char* STATE_NO_ANSWER = "no answer";
constexpr const char* NO_SERIAL = "-";

// What a command's --usb-library and --device options say (cli/commands/DongleOptions.h
// adds them).
struct DongleChoiceOptions {
  std::string usbLibrary;            // --usb-library as given, or empty
  std::vector<std::string> devices;  // each a serial number or a BUS:DEV, as given
  bool all = false;
  // Read the serial number of a dongle that was not asked for by name, too (a unit's
  // record names it).
  bool readSerials = false;
  // --station: every slot whose dongle is attached, in the station file's order.
  const Station* station = nullptr;
  // More than one unit was asked for: --all, --device more than once, or a station.
  bool Several() const { return all || devices.size() > 1 || station != nullptr; }
};

struct ChosenDongle {
  dongle::usb_device* device = nullptr;  // the walk's record
  UnitDevice unit;                       // its path and serial number
};

// What the choice found: the dongles chosen, in order, and what the walk over the buses
// found, which every link to them starts from.
struct DongleSelection {
  std::vector<ChosenDongle> chosen;
  dongle::LinkReport walk;
};

// Binds the USB library, walks the buses once, and picks the dongles options name, in the
// order given (--all: by serial number, then port path or BUS:DEV, whatever the walk's order;
// --station: the slots' order, each unit named by its slot). Ok with chosen empty when nothing was asked for
// and no dongle is attached: the run then says so as it always has. Otherwise, before any dongle is
// connected:
// - nothing asked for and several attached: the list on standard error, "choose one with
//   --device", Usage;
// - a --device that names no dongle: "BDM Dongle is not connected" on standard output, the
//   list on standard error, NotConnected (also for --all with none attached);
// - a serial number that two dongles share, or one dongle named twice: Usage.
// - a station whose slots are all empty: as a --device that names no dongle; each empty slot
//   is named on standard error.
// Serial numbers are read (each dongle opened and closed again, nothing claimed) only when
// more than one dongle is attached or something was asked for.
// The texts go to report: the result's line as Result, the rest as Error, Note and Detail.
ExitStatus ChooseDongles(RunReport& report, const DongleChoiceOptions& options, DongleSelection& selection);

// The order of --all: by serial number, then port path (or BUS:DEV when there is none), the
// numbers within them compared as numbers (1-1.10 after 1-1.9).
bool StableDongleOrder(const UnitDevice& a, const UnitDevice& b);

// The lines that list dongles: path, the port path (when any has one), serial (NO_SERIAL
// when none), the slot (when any has one), and an optional last column, aligned.
std::vector<std::string> DongleLines(const std::vector<UnitDevice>& devices,
                                     const std::vector<std::string>& states = {});

}  // namespace cli
