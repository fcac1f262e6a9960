/*
 * Works by polling and posting: WaitUntil repeats a condition until a window appears, changes or
 * goes, while clicks and commands are queued so that a modal loop in the application cannot block
 * the test. TopWindows finds candidates by process, class and owner, and ClassOf and TextOf tell
 * them apart. App owns the process and remembers its main window, so Start comes first, then
 * WaitForMainWindow, then the calls that need that window. Probe hooks that window's thread and
 * reads its records from shared memory.
 */
#include "UiDriver.h"

#include <commctrl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "job/Messages.h"
#include "tests/support/HostPath.h"

namespace ui {

namespace {

// The file-name field of the open-file dialog (a ComboBoxEx32 holding a combo and an
// edit, all with this id).
constexpr int OPEN_DIALOG_FILE_NAME_ID = 1148;

std::wstring Wide(const std::string& text) {
  // Passing -1 makes the length count the terminator: "ab" gives n = 3, so the string gets 2
  // characters and the second call's terminator lands on the string's own. Empty text gives n = 1
  // and a failed conversion 0; both return an empty string.
  int n = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], n);
  return wide;
}

std::string Utf8(const std::wstring& wide) {
  int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string text(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &text[0], n, nullptr, nullptr);
  return text;
}

bool IsOpenDialog(HWND window) {
  return ::GetDlgItem(window, OPEN_DIALOG_FILE_NAME_ID) != nullptr;
}

}  // namespace

bool WaitUntil(const std::function<bool()>& pred, int timeoutMs) {
  DWORD start = ::GetTickCount();
  for (;;) {
    if (pred()) return true;
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms. The last pred() catches a condition that came true since the check above, so pred may
    // run twice in a row and must bear repeating.
    if (static_cast<int>(::GetTickCount() - start) > timeoutMs) return pred();
    ::Sleep(20);
  }
}

std::string WindowsPath(const std::string& unixPath) {
  return testsupport::HostPath(unixPath);
}

std::string SessionFolder() {
  char buffer[MAX_PATH];
  DWORD n = ::GetEnvironmentVariableA("CORVANTA_UI_SESSION", buffer, sizeof buffer);
  if (n > 0 && n < sizeof buffer) return buffer;
  n = ::GetTempPathA(sizeof buffer, buffer);
  std::string temp(buffer, n);
  if (!temp.empty() && temp.back() == '\\') temp.pop_back();
  return temp;
}

bool WriteWholeFile(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  // fclose stands first so that the file is closed even after a short write, and its result counts
  // because buffered data may fail only when it is flushed.
  return std::fclose(f) == 0 && ok;
}

bool ReadWholeFile(const std::string& path, std::string& content) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  content.clear();
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) content.append(buffer, n);
  std::fclose(f);
  return true;
}

std::string ClassOf(HWND window) {
  char name[256] = {};
  ::GetClassNameA(window, name, sizeof name);
  return name;
}

std::string TextOf(HWND window) {
  // Not SMTO_NORMAL: a worker thread that has just opened a message box after a long
  // run counts as hung until its box has handled a few messages.
  DWORD_PTR length = 0;
  if (!::SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 5000, &length))
    return "<no answer>";
  // WM_GETTEXT writes a terminator too, hence the extra character: length 5 needs a buffer of 6.
  // The count it returns leaves the terminator out, so the resize drops it, and also cuts the
  // string if the text shrank between the two messages.
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!::SendMessageTimeoutW(window, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(&text[0]), SMTO_NORMAL,
                             5000, &copied))
    return "<no answer>";
  text.resize(copied);
  return Utf8(text);
}

namespace {

struct TopWindowQuery {
  DWORD pid;
  const char* className;
  HWND owner;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectTopWindow(HWND window, LPARAM parameter) {
  auto* query = reinterpret_cast<TopWindowQuery*>(parameter);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  // TRUE keeps the enumeration going, so a window that fails a test is just passed over. A null
  // owner in the query means no owner test, not "unowned"; WaitForMainWindow checks for that
  // itself.
  if (pid != query->pid || !::IsWindowVisible(window)) return TRUE;
  if (query->className != nullptr && ClassOf(window) != query->className) return TRUE;
  if (query->owner != nullptr && ::GetWindow(window, GW_OWNER) != query->owner) return TRUE;
  query->found.push_back(window);
  return TRUE;
}

}  // namespace

std::vector<HWND> TopWindows(DWORD pid, const char* className, HWND owner) {
  TopWindowQuery query{pid, className, owner, {}};
  ::EnumWindows(CollectTopWindow, reinterpret_cast<LPARAM>(&query));
  return query.found;
}

ProgressState ProgressOf(HWND bar) {
  // A PBRANGE* does not cross processes: ask for each limit on its own.
  ProgressState state;
  DWORD_PTR value = 0;
  if (::SendMessageTimeoutA(bar, PBM_GETRANGE, TRUE, 0, SMTO_NORMAL, 5000, &value))
    state.low = static_cast<int>(value);
  if (::SendMessageTimeoutA(bar, PBM_GETRANGE, FALSE, 0, SMTO_NORMAL, 5000, &value))
    state.high = static_cast<int>(value);
  if (::SendMessageTimeoutA(bar, PBM_GETPOS, 0, 0, SMTO_NORMAL, 5000, &value))
    state.pos = static_cast<int>(value);
  return state;
}

App::~App() {
  Stop();
}

bool App::Start(const std::string& exe, const std::string& folder,
                const std::vector<std::string>& environment) {
  // The child inherits this process's environment with the additions; set them here for
  // the moment of the start and put the old values back.
  std::vector<std::pair<std::string, std::string>> saved;
  for (const std::string& item : environment) {
    // Each item needs an '=': "A=1" splits into "A" and "1", while an item without one makes the
    // later substr throw.
    std::string name = item.substr(0, item.find('='));
    char old[4096];
    DWORD n = ::GetEnvironmentVariableA(name.c_str(), old, sizeof old);
    // "\x01" marks a variable that was not set, so that the restoring loop passes null and removes
    // it again.
    saved.emplace_back(name, n > 0 && n < sizeof old ? std::string(old, n) : std::string("\x01"));
    ::SetEnvironmentVariableA(name.c_str(), item.substr(name.size() + 1).c_str());
  }
  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  std::string commandLine = "\"" + exe + "\"";
  BOOL ok = ::CreateProcessA(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                             folder.c_str(), &startup, &info);
  for (const auto& [name, value] : saved)
    ::SetEnvironmentVariableA(name.c_str(), value == "\x01" ? nullptr : value.c_str());
  if (!ok) return false;
  ::CloseHandle(info.hThread);
  process = info.hProcess;
  pid = info.dwProcessId;
  return true;
}

HWND App::WaitForMainWindow(int timeoutMs) {
  WaitUntil(
      [&] {
        // An owned dialog or one with another caption is not the main window. A window that does
        // not answer in time yields "<no answer>" and is looked at again on the next poll.
        for (HWND w : TopWindows(pid, "#32770"))
          if (::GetWindow(w, GW_OWNER) == nullptr && TextOf(w) == messages::APP_CAPTION) main = w;
        return main != nullptr || !Running();
      },
      timeoutMs);
  return main;
}

long App::WaitForExit(int timeoutMs) {
  if (process == nullptr) return -1;
  if (::WaitForSingleObject(process, timeoutMs) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  ::GetExitCodeProcess(process, &code);
  return static_cast<long>(code);
}

bool App::Running() const {
  return process != nullptr && ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
}

void App::Stop() {
  if (process == nullptr) return;
  if (Running() && main != nullptr) {
    // Message boxes first (the dialog is disabled behind them), then the dialog.
    for (HWND w : TopWindows(pid, "#32770"))
      if (w != main) ::PostMessageA(w, WM_CLOSE, 0, 0);
    ::PostMessageA(main, WM_CLOSE, 0, 0);
    ::WaitForSingleObject(process, 5000);
  }
  if (Running()) {
    ::TerminateProcess(process, 99);
    ::WaitForSingleObject(process, 5000);
  }
  ::CloseHandle(process);
  // Makes a second call, such as the destructor's after an explicit Stop, return at the top
  // instead of closing the handle twice.
  process = nullptr;
}

bool Press(HWND button) {
  if (button == nullptr || !::IsWindowEnabled(button)) return false;
  // True means that the click was queued, not that it was handled; callers wait for what it should
  // open.
  return ::PostMessageA(button, BM_CLICK, 0, 0) != 0;
}

bool WaitForMessageBox(DWORD pid, HWND owner, MessageBoxSeen& box, int timeoutMs) {
  return WaitUntil(
      [&] {
        for (HWND w : TopWindows(pid, "#32770", owner)) {
          // The file dialog has the same class and owner as a message box, so only its file-name
          // field tells them apart.
          if (IsOpenDialog(w)) continue;
          box.window = w;
          box.caption = TextOf(w);
          box.text = TextOf(::GetDlgItem(w, 0xFFFF));
          return true;
        }
        return false;
      },
      timeoutMs);
}

bool AnswerMessageBox(const MessageBoxSeen& box) {
  ::PostMessageA(box.window, WM_COMMAND, IDOK, 0);
  return WaitUntil([&] { return !::IsWindow(box.window); });
}

namespace {

BOOL CALLBACK FindShellView(HWND window, LPARAM found) {
  if (ClassOf(window) == "SHELLDLL_DefView") {
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

HWND WaitForOpenDialog(DWORD pid, HWND owner, int timeoutMs) {
  HWND found = nullptr;
  WaitUntil(
      [&] {
        for (HWND w : TopWindows(pid, "#32770", owner)) {
          // Ready once it shows the folder: before that it may still fill in the file name.
          HWND view = nullptr;
          ::EnumChildWindows(w, FindShellView, reinterpret_cast<LPARAM>(&view));
          if (IsOpenDialog(w) && view != nullptr && ::IsWindowVisible(view)) found = w;
        }
        return found != nullptr;
      },
      timeoutMs);
  if (found != nullptr) ::Sleep(300);
  return found;
}

std::string FileNameOf(HWND openDialog) {
  return TextOf(::GetDlgItem(openDialog, OPEN_DIALOG_FILE_NAME_ID));
}

void AcceptFileName(HWND openDialog, const std::string& path) {
  std::wstring wide = Wide(path);
  HWND field = ::GetDlgItem(openDialog, OPEN_DIALOG_FILE_NAME_ID);
  // Typed again until it stays: the dialog may still be setting the field itself.
  WaitUntil([&] {
    DWORD_PTR result = 0;
    ::SendMessageTimeoutW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()), SMTO_NORMAL, 5000,
                          &result);
    ::Sleep(100);
    // TextOf gives UTF-8, so path must be UTF-8 to match. The pause before it gives the dialog
    // time to overwrite the field, which then fails the test and is typed again. OK is posted
    // after a timeout too, so callers check the outcome.
    return TextOf(field) == path;
  });
  ::PostMessageA(openDialog, WM_COMMAND, IDOK, 0);
}

void CancelOpenDialog(HWND openDialog) {
  ::PostMessageA(openDialog, WM_COMMAND, IDCANCEL, 0);
}

Probe::~Probe() {
  // The hook goes before the library that holds its procedure, and the view before its mapping.
  // Each member may still be null, since Attach can stop halfway.
  if (hook != nullptr) ::UnhookWindowsHookEx(hook);
  if (record != nullptr) ::UnmapViewOfFile(record);
  for (HANDLE h : {ready, tooSmall, mapping})
    if (h != nullptr) ::CloseHandle(h);
  if (module != nullptr) ::FreeLibrary(module);
}

bool Probe::Attach(const App& app, const std::string& probeDll, bool tooSmallOnce) {
  // The named objects are made before the hook is set, because from then on the probe can start
  // running in the other process. The event begins unsignalled.
  ready = ::CreateEventA(nullptr, TRUE, FALSE, probe::READY_EVENT);
  if (tooSmallOnce) tooSmall = ::CreateEventA(nullptr, TRUE, FALSE, probe::TOO_SMALL_EVENT);
  mapping = ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(probe::Record),
                                 probe::RECORD_MAPPING);
  // An early return leaves what was already opened in the members, and the destructor releases it.
  if (ready == nullptr || mapping == nullptr) return false;
  record = static_cast<probe::Record*>(::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(probe::Record)));
  module = ::LoadLibraryA(probeDll.c_str());
  if (record == nullptr || module == nullptr) return false;
  auto proc = reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(::GetProcAddress(module, "ProbeHook")));
  if (proc == nullptr) return false;
  // Hooks only the thread that owns the main window, so WaitForMainWindow must have succeeded
  // before.
  hook = ::SetWindowsHookExA(WH_CALLWNDPROC, proc, module, ::GetWindowThreadProcessId(app.Main(), nullptr));
  if (hook == nullptr) return false;
  // The hook's first call in that thread loads the probe.
  DWORD_PTR result = 0;
  ::SendMessageTimeoutA(app.Main(), WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result);
  return ::WaitForSingleObject(ready, 10000) == WAIT_OBJECT_0;
}

std::vector<probe::Entry> Probe::Recorded() const {
  if (record == nullptr) return {};
  LONG n = record->count;
  // Keeps the copy inside the array: were the capacity 100, a count of 130 would copy 100 entries.
  if (n > probe::RECORD_CAPACITY) n = probe::RECORD_CAPACITY;
  return std::vector<probe::Entry>(record->entries, record->entries + n);
}

bool HostRequest(const std::string& line, int timeoutMs) {
  char host[MAX_PATH];
  DWORD n = ::GetEnvironmentVariableA("CORVANTA_UI_HOST", host, sizeof host);
  if (n == 0 || n >= sizeof host) return false;
  static std::atomic<int> counter{0};
  // The counter gives each request of this process its own names: the first uses r1.tmp, r1.req
  // and r1.done, the next r2, so the answer to one request is not taken for the answer to another.
  std::string base = std::string(host) + "\\r" + std::to_string(++counter);
  std::string temp = base + ".tmp";
  if (!WriteWholeFile(temp, line.data(), line.size())) return false;
  // Appears whole: the script never sees half a request.
  if (!::MoveFileA(temp.c_str(), (base + ".req").c_str())) return false;
  std::string done = base + ".done";
  return WaitUntil([&] { return ::GetFileAttributesA(done.c_str()) != INVALID_FILE_ATTRIBUTES; }, timeoutMs);
}

}  // namespace ui
