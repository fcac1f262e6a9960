#include "cli/DongleRun.h"

#include <vector>

#include "cli/ConsoleView.h"
#include "dongle/UsbLibrary.h"
#include "image/ImageStore.h"

namespace cli {

ExitStatus StatusOf(app::JobOutcome outcome) {
  switch (outcome) {
    case app::JobOutcome::Success: return ExitStatus::Ok;
    case app::JobOutcome::LoadFailed:
    case app::JobOutcome::MemoryFailed: return ExitStatus::DataFile;
    case app::JobOutcome::NotConnected: return ExitStatus::NotConnected;
    case app::JobOutcome::VersionMismatch: return ExitStatus::VersionMismatch;
    case app::JobOutcome::DongleIoFailed: return ExitStatus::DongleIo;
    case app::JobOutcome::SyncFailed:
    case app::JobOutcome::InitFlashFailed:
    case app::JobOutcome::EraseFailed: return ExitStatus::SyncInitErase;
    case app::JobOutcome::EepromBlockFailed:
    case app::JobOutcome::FlashBlockFailed: return ExitStatus::BlockWrite;
  }
  return ExitStatus::DongleIo;
}

ExitStatus StatusOf(app::VerifyOutcome outcome) {
  switch (outcome) {
    case app::VerifyOutcome::Match: return ExitStatus::Ok;
    case app::VerifyOutcome::LoadFailed:
    case app::VerifyOutcome::MemoryFailed: return ExitStatus::DataFile;
    case app::VerifyOutcome::NotConnected: return ExitStatus::NotConnected;
    case app::VerifyOutcome::VersionMismatch: return ExitStatus::VersionMismatch;
    case app::VerifyOutcome::DongleIoFailed:
    case app::VerifyOutcome::ReadFailed: return ExitStatus::DongleIo;
    case app::VerifyOutcome::SyncFailed: return ExitStatus::SyncInitErase;
    case app::VerifyOutcome::Mismatch: return ExitStatus::VerifyMismatch;
  }
  return ExitStatus::DongleIo;
}

bool PathFitsJob(Terminal& terminal, const std::string& path) {
  if (path.size() < image::MAX_PATH_TEXT) return true;
  terminal.Error(
      Format("the data file's path is %u bytes long; at most %u fit (use a shorter or relative path)",
             static_cast<unsigned>(path.size()), image::MAX_PATH_TEXT - 1));
  return false;
}

void ChooseUsbLibrary(const std::string& pathOrName) {
  if (!pathOrName.empty()) dongle::SetUsbLibraryName(pathOrName.c_str());
}

ExitStatus VerifyAgainst(Terminal& terminal, const std::string& path) {
  static const std::vector<ConsoleView::PhaseLabel> phases{{"EEPROM", "checked"}, {"Flash", "checked"}};
  ConsoleView view(path, phases, stdout, stderr, terminal.Interactive());
  const app::VerifyReport report = app::VerifyTarget(path.c_str(), app::TheDongle(), &view);
  view.ShowMessage(report.text, nullptr);
  return StatusOf(report.outcome);
}

}  // namespace cli
