#pragma once
// One unit of a production run: the decoded image (a copy of its own when a serial number
// is placed in it), the programming run and the read-back of what was written, as a UnitResult.
#include <cstdint>
#include <optional>
#include <string>

#include "cli/production/DongleLink.h"
#include "cli/production/ExitStatus.h"
#include "cli/production/RunReport.h"
#include "cli/production/UnitSerial.h"
#include "cli/production/Units.h"
#include "job/ProgrammingJob.h"
#include "job/TargetVerify.h"

namespace cli {

// What every unit of a run shares.
struct UnitPlan {
  std::string file;                           // the data file as given
  const std::uint8_t* imageBuffer = nullptr;  // decoded once, IMAGE_CAPACITY bytes; never written
  std::string imageDigest;                    // its SHA-256, 64 hexadecimal digits (empty when unknown)
  bool verify = true;
  job::VerifyScope verifyScope = job::VerifyScope::Written;
  std::optional<UnitSerialLayout> unitSerial;  // --unit-serial: where and how
  bool packed = false;                         // --packed: a block's out-packets as one transfer
  // Read the target first; a unit that already holds its image is neither erased nor written.
  bool skipMatching = false;
};

// Programs one unit on link's dongle: the image (copied when a number is given, and the
// number placed at the plan's address), the programming run, and after a success the
// read-back against the same bytes, each phase's progress on line. Every text and reason
// is in the result, and what the link found; nothing is reported but the progress. The
// result's device is left for the caller, who knows the dongle.
UnitResult RunUnit(const UnitPlan& plan, DongleLink& link, ProgressLine& line,
                   std::optional<std::uint64_t> number, job::TickSource tick);

}  // namespace cli
