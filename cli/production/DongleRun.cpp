#include "cli/production/DongleRun.h"

#include "cli/console/ConsoleView.h"
#include "cli/production/DataFileInput.h"
#include "dongle/LinkReport.h"
#include "dongle/UsbLibrary.h"
#include "job/ProgrammingJob.h"
#include "platform/Interrupt.h"
#include "platform/Library.h"

namespace cli {

namespace {

bool libraryChosen = false;
bool libraryNoted = false;

}  // namespace

InterruptsCaught::InterruptsCaught() {
  platform::CatchInterrupts();
}
InterruptsCaught::~InterruptsCaught() {
  platform::ReleaseInterrupts();
}

void ChooseUsbLibrary(const std::string& path) {
  if (path.empty()) return;
    // A file, never a name to search for: a bare name is one in the current folder.
#if defined(_WIN32)
  const std::string file = platform::NamesAFile(path.c_str()) ? path : ".\\" + path;
#else
  const std::string file = platform::NamesAFile(path.c_str()) ? path : "./" + path;
#endif
  dongle::SetUsbLibraryName(file.c_str());
  libraryChosen = true;
}

void NoteUsbLibrary(Terminal& terminal) {
  const dongle::LinkReport& link = dongle::TheLinkReport();
  if (libraryChosen && !libraryNoted && link.bound) {
    terminal.Note("USB library: " + (link.libraryFile.empty() ? link.libraryName : link.libraryFile));
    libraryNoted = true;
  }
}

ExitStatus Conclude(Terminal& terminal, const job::RunResult& result) {
  NoteUsbLibrary(terminal);
  if (!result.reason.empty()) terminal.Error(result.reason);
  return StatusOf(result.outcome);
}

ExitStatus VerifyAgainst(Terminal& terminal, const std::string& path, job::VerifyScope scope) {
  DataFileStore store;
  image::DecodeStats stats;
  image::LoadResult loaded;
  const ExitStatus status = LoadDataFileFor(terminal, path, store, stats, loaded);
  if (status != ExitStatus::Ok) return status;
  return VerifyImageAgainst(terminal, path, store.imageBuffer, scope);
}

ExitStatus VerifyImageAgainst(Terminal& terminal, const std::string& path, const std::uint8_t* imageBuffer,
                              job::VerifyScope scope) {
  job::RunResult result;
  {
    ConsoleView view(path, "checked", stdout, stderr, terminal.Interactive(), terminal.Columns());
    result = job::VerifyImage(view, job::TheDongle(), imageBuffer, scope);
  }
  return Conclude(terminal, result);
}

}  // namespace cli
