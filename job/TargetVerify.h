#pragma once
// Reads the two programmed parts of the target back and compares them with a data file's
// image. Not part of the dialog's run: the command line offers it after a write and alone.
#include <cstdint>

#include "job/JobView.h"
#include "job/Outcome.h"

namespace dongle {
class BdmDongle;
}

namespace job {

enum class VerifyScope {
  Written,  // the blocks a run writes (the non-blank ones): costs what the write cost
  All,      // every block, blank ones included: they must read 0xFF
};

// Bytes per read-back request: one block.
constexpr std::uint32_t VERIFY_READ_SIZE = 64;

// Loads view.PathText(), connects, syncs, reads the EEPROM and then the flash back one
// block at a time, stops at the first difference, shows the one line (Verify: OK, the
// first difference, or the failure's text) and always closes what it opened (SendEnd once
// synchronisation was attempted, then Disconnect). A read that brings fewer bytes than asked
// is a failed read, never compared. Progress: SetRange/SetPos per memory, in blocks checked.
RunResult VerifyTarget(JobView& view, dongle::BdmDongle& dongle, VerifyScope scope);

// The same from the connect on, against an image already decoded (IMAGE_CAPACITY bytes).
RunResult VerifyImage(JobView& view, dongle::BdmDongle& dongle, const std::uint8_t* imageBuffer,
                      VerifyScope scope);

// The step before a write that may be skipped: whether the target already holds exactly
// the image, read as VerifyImage reads with VerifyScope::All (every block the image would
// write must read the same, every other block blank; it stops at the first difference).
// Success, with the text "Already programmed", when it does; Mismatch when it does not;
// any other outcome is the read's failure. Sends no erase and no program command; always
// closes what it opened. Never part of the dialog's run.
RunResult MatchTarget(JobView& view, dongle::BdmDongle& dongle, const std::uint8_t* imageBuffer);

}  // namespace job
