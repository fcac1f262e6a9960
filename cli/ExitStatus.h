#pragma once
// The command line's exit statuses; scripts rely on these numbers.
#include "app/Outcome.h"

namespace cli {

enum class ExitStatus : int {
  Ok = 0,
  Usage = 1,     // bad arguments, or an input or output file other than the data file
  DataFile = 2,  // the data file did not load (its text is on standard output), or was refused
  NotConnected = 3,
  VersionMismatch = 4,
  DongleIo = 5,
  SyncInitErase = 6,
  BlockWrite = 7,
  VerifyMismatch = 8,
  // 128 + SIGINT, as a shell reports a program that Ctrl-C ended; here the run ended its
  // session and closed the link first.
  Interrupted = 130,
};

// The one mapping from how a run ended to the status it exits with.
constexpr ExitStatus StatusOf(app::Outcome outcome) {
  switch (outcome) {
    case app::Outcome::Success: return ExitStatus::Ok;
    case app::Outcome::LoadFailed:
    case app::Outcome::MemoryFailed:
    case app::Outcome::ImageRefused: return ExitStatus::DataFile;
    case app::Outcome::NotConnected: return ExitStatus::NotConnected;
    case app::Outcome::VersionMismatch: return ExitStatus::VersionMismatch;
    case app::Outcome::DongleIoFailed:
    case app::Outcome::ReadFailed: return ExitStatus::DongleIo;
    case app::Outcome::SyncFailed:
    case app::Outcome::InitFlashFailed:
    case app::Outcome::EraseFailed: return ExitStatus::SyncInitErase;
    case app::Outcome::EepromBlockFailed:
    case app::Outcome::FlashBlockFailed: return ExitStatus::BlockWrite;
    case app::Outcome::Mismatch: return ExitStatus::VerifyMismatch;
    case app::Outcome::Interrupted: return ExitStatus::Interrupted;
  }
  return ExitStatus::DongleIo;
}

}  // namespace cli
