#pragma once
// Several dongles at the same time: each unit run by a thread of its own, on a link of its
// own to its own dongle, with its progress on its own line. A unit's failure ends that
// unit alone: it shows its message and closes its link as a single run does, while the
// others go on.
//
// The USB library must have been bound and the buses walked (ChooseDongles) before the
// units start, and not again until they have all ended: the walk's records are what each
// link opens. Each link's transfers go to its own handle; the libusb-0.1 stacks keep a
// transfer's state per handle.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "cli/production/AttemptRecord.h"
#include "cli/production/DongleChoice.h"
#include "cli/production/DongleLink.h"
#include "cli/production/ExitStatus.h"
#include "cli/production/RunReport.h"
#include "job/TargetVerify.h"

namespace cli {

// Runs unit(0) ... unit(count - 1) at the same time, each on a thread of its own, and
// returns once every one has ended. A unit whose thread cannot be started runs on the
// calling thread once the others have started; so does a unit alone. What a unit throws
// comes out of here once every unit has ended (the first unit's in order, when several do).
void RunAtOnce(std::size_t count, const std::function<void(std::size_t)>& unit);

// The units' labels, unique within the run: the slot, else the serial, else (two chosen
// share it) the serial with its port path or BUS:DEV ("X@1-1.4", "X@001:003"); a dongle
// without a serial by its path.
std::vector<std::string> UnitLabels(const std::vector<ChosenDongle>& chosen);

// verify with several dongles: every unit read back against imageBuffer at the same time,
// then per unit, in order, its record and its line prefixed by its label and its reason.
// Ok when every unit matched, else the first failure's.
ExitStatus VerifySeveral(RunReport& report, UsbLibraryChoice& library, AttemptLog& records,
                         const std::uint8_t* imageBuffer, const std::string& imageDigest,
                         const DongleSelection& selection, job::VerifyScope scope);

}  // namespace cli
