#pragma once
// One unit of a production run: the decoded image (a copy of its own when a serial number
// is placed in it), the programming run and the read-back of what was written, as a UnitResult.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/production/ExitStatus.h"
#include "cli/production/Units.h"
#include "job/JobView.h"
#include "job/Outcome.h"
#include "job/ProgrammingJob.h"
#include "job/TargetVerify.h"

namespace dongle {
class BdmDongle;
}

namespace cli {

// What every unit of a run shares.
struct UnitPlan {
  std::string file;                 // the data file as given
  const std::uint8_t* imageBuffer;  // decoded once, IMAGE_CAPACITY bytes; never written
  std::string imageDigest;          // its SHA-256, 64 hexadecimal digits (empty when unknown)
  bool verify = true;
  job::VerifyScope verifyScope = job::VerifyScope::Written;
  std::optional<std::uint32_t> unitSerialAddress;
};

// Progress for one phase of a unit: a view whose SetRange/SetPos show it and whose
// destruction ends it; its ShowMessage is never called (the unit's lines are reported when
// the unit is done). verb: "written" or "checked".
using ProgressViewFactory = std::function<std::unique_ptr<job::JobView>(const char* verb)>;

// Programs one unit on dongle: the image (copied when a number is given, and the number
// placed at the plan's address), the programming run, and after a success the read-back
// against the same bytes.
// Every text and reason is in the result; nothing is printed but the progress. The
// result's device is left for the caller, who knows the dongle.
UnitResult RunUnit(const UnitPlan& plan, dongle::BdmDongle& dongle, const ProgressViewFactory& progress,
                   std::optional<std::uint32_t> number, job::TickSource tick);

}  // namespace cli
