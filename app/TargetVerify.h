#pragma once
// Reads the two programmed parts of the target back and compares them with a data file's
// image. Not part of a programming run: the command line offers it after one.
#include <cstdint>

namespace dongle {
class BdmDongle;
}

namespace app {

class JobView;

enum class VerifyOutcome {
  Match,
  LoadFailed,  // the data file could not be loaded (its text is the report)
  MemoryFailed,
  NotConnected,
  VersionMismatch,
  DongleIoFailed,  // the identity exchange failed
  SyncFailed,
  ReadFailed,  // a read-back failed to transfer or was refused
  Mismatch,    // a byte differs (blank blocks must read 0xFF)
};

struct VerifyReport {
  VerifyOutcome outcome = VerifyOutcome::Match;
  char text[128] = {};  // one line: the result as shown to the user
  // Where the first difference or failed read lies (Mismatch, ReadFailed).
  const char* memory = nullptr;  // "EEPROM" or "FLASH"
  std::uint32_t address = 0;     // target address
  std::uint8_t expected = 0;
  std::uint8_t found = 0;
};

// Bytes per read-back request.
constexpr std::uint32_t VERIFY_READ_SIZE = 64;

// Loads the data file at path, connects, syncs, reads the EEPROM part and then the flash
// part back in VERIFY_READ_SIZE pieces, stops at the first difference, and always closes
// what it opened (SendEnd once synchronisation was attempted, then Disconnect). A progress
// view, when given, sees SetRange/SetPos per part in pieces read; nothing else of it is used.
VerifyReport VerifyTarget(const char* path, dongle::BdmDongle& dongle, JobView* progress = nullptr);

}  // namespace app
