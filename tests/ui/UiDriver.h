#pragma once
// Drives Corvanta.exe from outside, as a user would, through the Win32 API: finds its
// windows and controls, reads what they show, presses buttons, answers message boxes and
// fills in the open-file dialog. Runs in the same Wine prefix as the application.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "probe/Probe.h"

namespace ui {

constexpr int DEFAULT_TIMEOUT_MS = 15000;

// Polls pred every 20 ms until it holds or timeoutMs pass; whether it held.
bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = DEFAULT_TIMEOUT_MS);

// "Z:\..." for a Unix path (Wine maps / to Z:).
std::string WindowsPath(const std::string& unixPath);
// A folder of the session (CORVANTA_UI_SESSION, else the temp folder) for this test's files.
std::string SessionFolder();
bool WriteWholeFile(const std::string& path, const void* data, size_t size);
bool ReadWholeFile(const std::string& path, std::string& content);

// Window facts that another process can read.
std::string ClassOf(HWND window);
// Caption or control text, through WM_GETTEXT (GetWindowText gives "" for another
// process's controls). UTF-8.
std::string TextOf(HWND window);
// The visible top-level windows of a process, optionally of one class or one owner.
std::vector<HWND> TopWindows(DWORD pid, const char* className = nullptr, HWND owner = nullptr);
struct ProgressState {
  int low = -1;
  int high = -1;
  int pos = -1;
};
ProgressState ProgressOf(HWND bar);

// A started Corvanta.exe.
class App {
 public:
  App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  // Starts exe in folder (its working folder), with extra environment variables
  // ("NAME=value") for this process only. Does not wait for a window.
  bool Start(const std::string& exe, const std::string& folder,
             const std::vector<std::string>& environment = {});
  // Waits for the main dialog, visible; null when it did not come.
  HWND WaitForMainWindow(int timeoutMs = DEFAULT_TIMEOUT_MS);
  // Waits for the process to end; its exit code, or -1 when it did not end in time.
  long WaitForExit(int timeoutMs = DEFAULT_TIMEOUT_MS);
  bool Running() const;
  // Ends the process if it still runs (WM_CLOSE first, then by force).
  void Stop();

  DWORD Pid() const { return pid; }
  HWND Main() const { return main; }
  HWND Control(int id) const { return ::GetDlgItem(main, id); }

 private:
  HANDLE process = nullptr;
  DWORD pid = 0;
  HWND main = nullptr;
};

// Presses a button as a user would: only when it is enabled (BM_CLICK would fire on a
// disabled one under Wine). Posted, since it may open a modal loop. Whether it was pressed.
bool Press(HWND button);

// A message box owned by owner: its text and caption.
struct MessageBoxSeen {
  HWND window = nullptr;
  std::string caption;
  std::string text;
};
// Waits for a message box owned by owner (any #32770 but the open-file dialog).
bool WaitForMessageBox(DWORD pid, HWND owner, MessageBoxSeen& box, int timeoutMs = DEFAULT_TIMEOUT_MS);
// Presses OK and waits until the box has gone.
bool AnswerMessageBox(const MessageBoxSeen& box);

// The open-file dialog ("Open") owned by owner.
HWND WaitForOpenDialog(DWORD pid, HWND owner, int timeoutMs = DEFAULT_TIMEOUT_MS);
// The file-name field's text.
std::string FileNameOf(HWND openDialog);
// Types path into the file-name field and presses Open.
void AcceptFileName(HWND openDialog, const std::string& path);
// Presses Cancel.
void CancelOpenDialog(HWND openDialog);

// The probe DLL in Corvanta.exe's dialog thread (probe/OpenFileProbe.cpp): it records the
// buttons' enabling and the bar's ranges and positions, every one, and can play the file
// dialog's "does not fit". Make it before the App, so that it outlives the process: its
// code must stay loaded for as long as the process runs.
class Probe {
 public:
  Probe() = default;
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  ~Probe();

  // Loads the probe into app's dialog thread and waits until it is there.
  bool Attach(const App& app, const std::string& probeDll, bool tooSmallOnce);
  // The messages recorded so far.
  std::vector<probe::Entry> Recorded() const;
  // How often GetOpenFileNameA was called, and the last call.
  int OpenFileCalls() const { return record == nullptr ? 0 : record->openFileCalls; }
  const probe::OpenFileCall& LastOpenFile() const { return record->lastOpenFile; }
  // The dialog's icons as the probe found them on loading.
  const probe::Record& Snapshot() const { return *record; }

 private:
  HANDLE ready = nullptr;
  HANDLE tooSmall = nullptr;
  HANDLE mapping = nullptr;
  probe::Record* record = nullptr;
  HMODULE module = nullptr;
  HHOOK hook = nullptr;
};

// Asks the session script for something only the X side can do (see ui-session); waits
// until it is done. Whether it was done.
bool HostRequest(const std::string& line, int timeoutMs = DEFAULT_TIMEOUT_MS);

}  // namespace ui
