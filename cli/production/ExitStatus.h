#pragma once
// The command line's exit statuses; scripts rely on these numbers.
#include "job/Outcome.h"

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
  // The program itself failed (memory exhausted, a thread that could not be had, an
  // exception nothing else caught): sysexits' EX_SOFTWARE.
  Internal = 70,
  // 128 + SIGINT, as a shell reports a program that Ctrl-C ended; here the run ended its
  // session and closed the link first.
  Interrupted = 130,
};

// The one mapping from how a run ended to the status it exits with.
constexpr ExitStatus StatusOf(job::Outcome outcome) {
  switch (outcome) {
    case job::Outcome::Success: return ExitStatus::Ok;
    case job::Outcome::LoadFailed:
    case job::Outcome::MemoryFailed:
    case job::Outcome::ImageRefused: return ExitStatus::DataFile;
    case job::Outcome::NotConnected: return ExitStatus::NotConnected;
    case job::Outcome::VersionMismatch: return ExitStatus::VersionMismatch;
    case job::Outcome::DongleIoFailed:
    case job::Outcome::ReadFailed: return ExitStatus::DongleIo;
    case job::Outcome::SyncFailed:
    case job::Outcome::InitFlashFailed:
    case job::Outcome::EraseFailed: return ExitStatus::SyncInitErase;
    case job::Outcome::EepromBlockFailed:
    case job::Outcome::FlashBlockFailed: return ExitStatus::BlockWrite;
    case job::Outcome::Mismatch: return ExitStatus::VerifyMismatch;
    case job::Outcome::Interrupted: return ExitStatus::Interrupted;
  }
  return ExitStatus::DongleIo;
}

}  // namespace cli
