// The process entry: one instance at a time, one modal dialog for the life of the process.
#include <windows.h>
#include <commctrl.h>

#include <new>

#include "app/MainDialog.h"
#include "job/Messages.h"
#include "job/ProgrammingJob.h"
#include "platform/Library.h"
#include "resources/resource.h"

namespace app {

namespace {

// The one object constructed before WinMain; its handle and path text start zero. It is
// built in static storage and never destroyed: a worker may still use it while the
// process ends, and a destructor run at exit would leave it a pure virtual call.
alignas(MainDialog) unsigned char theMainDialogStorage[sizeof(MainDialog)];
MainDialog& theMainDialog = *new (theMainDialogStorage) MainDialog();
IconHolder theIconHolder;
ProgressBar theProgressBar;
HINSTANCE theInstance;

}  // namespace

MainDialog& TheMainDialog() {
  return theMainDialog;
}
IconHolder& TheIconHolder() {
  return theIconHolder;
}
ProgressBar& TheProgressBar() {
  return theProgressBar;
}
HINSTANCE& TheInstance() {
  return theInstance;
}

}  // namespace app

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPSTR /*commandLine*/, int /*show*/) {
  // Before anything can load a library: once the file dialog has moved the current folder
  // to the user's data files, a libusb0.dll lying there must not be the one loaded.
  platform::RestrictLibrarySearch();
  // The name marks a running instance for as long as it runs; the handle is never closed.
  ::CreateMutexA(nullptr, FALSE, messages::INSTANCE_MUTEX_NAME);
  if (::GetLastError() == ERROR_ALREADY_EXISTS) return 0;

  job::TheJobLock().Init();
  ::InitCommonControls();
  app::TheInstance() = instance;
  ::DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_MAIN), nullptr, app::MainDialogProc, 0);
  return 0;
}
