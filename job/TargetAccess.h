#pragma once
// Runs against the target that are not programming runs: reading both memories out whole,
// and erasing them. Each connects, synchronises, does its work, and always closes what it
// opened (SendEnd once synchronisation was attempted, then Disconnect).
#include <cstdint>

#include "job/JobView.h"
#include "job/Outcome.h"

namespace dongle {
class BdmDongle;
}

namespace job {

// Bytes per read request: one block.
constexpr std::uint32_t TARGET_READ_SIZE = 64;

// Reads the EEPROM and then the flash whole, TARGET_READ_SIZE bytes a read, into image
// (IMAGE_CAPACITY bytes; each memory at its image offset, the rest left as it is).
// Progress: SetRange/SetPos per memory, in blocks read. A failure's text (the connect's,
// "Sync: ERROR", or the read that failed, with its address) is shown; success is not, so
// that the caller can say so only once the image is safely stored: the result's text is
// "Read: OK". An interrupt (platform::InterruptRequested) ends it between two reads,
// with the session ended and the link closed.
RunResult ReadTarget(JobView& view, dongle::BdmDongle& dongle, std::uint8_t* image);

// Sync, init flash and erase: both memories blank. Shows "Erase: OK" or the failure's text.
// An interrupt before sync stops it with the target untouched; after that it goes to its end.
RunResult EraseTarget(JobView& view, dongle::BdmDongle& dongle);

}  // namespace job
