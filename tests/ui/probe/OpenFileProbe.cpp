// Loaded into Corvanta.exe through a message hook by the dialog tests, to see what the
// outside cannot. It records every enabling of the two buttons and every range and
// position sent to the progress bar (the dialog's thread handles them, whoever sends
// them). It replaces the executable's import of GetOpenFileNameA with one that records
// each call's structure and then calls the system's; when asked, it instead behaves once
// as the system does when the chosen path does not fit the buffer: it writes the size it
// needs into the buffer's first two bytes and returns 0.
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>

#include <cstring>

#include "Probe.h"
#include "resources/resource.h"

namespace {

using GetOpenFileNameFn = BOOL(WINAPI*)(LPOPENFILENAMEA);

GetOpenFileNameFn realGetOpenFileName = nullptr;
LONG used = 1;  // 0: the next call fails as "too small"
probe::Record* record = nullptr;

void RecordOpenFile(const OPENFILENAMEA* ofn) {
  if (record == nullptr) return;
  probe::OpenFileCall& call = record->lastOpenFile;
  std::memcpy(call.structure, ofn, sizeof call.structure);
  std::memset(call.filter, 0, sizeof call.filter);
  if (ofn->lpstrFilter != nullptr) {
    // Up to and with the empty string that closes the list.
    for (size_t i = 0; i + 1 < sizeof call.filter; ++i) {
      call.filter[i] = ofn->lpstrFilter[i];
      if (i > 0 && ofn->lpstrFilter[i] == 0 && ofn->lpstrFilter[i - 1] == 0) break;
    }
  }
  std::memset(call.initialFile, 0, sizeof call.initialFile);
  if (ofn->lpstrFile != nullptr) ::lstrcpynA(call.initialFile, ofn->lpstrFile, sizeof call.initialFile);
  ::InterlockedIncrement(&record->openFileCalls);
}

BOOL WINAPI WatchedGetOpenFileName(LPOPENFILENAMEA ofn) {
  RecordOpenFile(ofn);
  if (::InterlockedExchange(&used, 1) == 0) {
    // What a path of 300 characters would need, with its NUL.
    WORD needed = 301;
    std::memcpy(ofn->lpstrFile, &needed, sizeof needed);
    return FALSE;
  }
  return realGetOpenFileName(ofn);
}

// Points the main module's import of comdlg32's GetOpenFileNameA at WatchedGetOpenFileName.
bool PatchImport() {
  auto* base = reinterpret_cast<BYTE*>(::GetModuleHandleA(nullptr));
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name != 0;
       ++imp) {
    if (::lstrcmpiA(reinterpret_cast<char*>(base + imp->Name), "comdlg32.dll") != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<char*>(byName->Name), "GetOpenFileNameA") != 0) continue;
      DWORD old = 0;
      if (!::VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old))
        return false;
      realGetOpenFileName = reinterpret_cast<GetOpenFileNameFn>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<DWORD_PTR>(&WatchedGetOpenFileName);
      ::VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
      return true;
    }
  }
  return false;
}

bool IsCorvanta() {
  char name[MAX_PATH] = {};
  DWORD n = ::GetModuleFileNameA(nullptr, name, sizeof name);
  const char* exe = "\\Corvanta.exe";
  size_t length = std::strlen(exe);
  return n >= length && ::lstrcmpiA(name + n - length, exe) == 0;
}

void Attach() {
  if (HANDLE mapping = ::OpenFileMappingA(FILE_MAP_WRITE, FALSE, probe::RECORD_MAPPING))
    record =
        static_cast<probe::Record*>(::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(probe::Record)));
  if (HANDLE wanted = ::OpenEventA(SYNCHRONIZE, FALSE, probe::TOO_SMALL_EVENT)) {
    ::CloseHandle(wanted);
    used = 0;
  }
  if (!PatchImport()) return;
  if (HANDLE ready = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, probe::READY_EVENT)) {
    ::SetEvent(ready);
    ::CloseHandle(ready);
  }
}

}  // namespace

void RecordIcons(HWND dialog) {
  auto big = reinterpret_cast<HICON>(::SendMessageA(dialog, WM_GETICON, ICON_BIG, 0));
  ICONINFO info;
  if (big != nullptr && ::GetIconInfo(big, &info)) {
    BITMAP bitmap;
    HBITMAP colour = info.hbmColor != nullptr ? info.hbmColor : info.hbmMask;
    if (::GetObjectA(colour, sizeof bitmap, &bitmap)) {
      record->bigIconWidth = bitmap.bmWidth;
      record->bigIconHeight = bitmap.bmHeight;
    }
    if (info.hbmColor != nullptr) ::DeleteObject(info.hbmColor);
    if (info.hbmMask != nullptr) ::DeleteObject(info.hbmMask);
  }
  record->hasSmallIcon = ::SendMessageA(dialog, WM_GETICON, ICON_SMALL, 0) != 0;
  ::GetModuleFileNameA(::GetModuleHandleA("comctl32.dll"), record->commonControls,
                       sizeof record->commonControls);
  record->iconsSeen = 1;
}

// A WH_CALLWNDPROC hook on the dialog's thread.
extern "C" __declspec(dllexport) LRESULT CALLBACK ProbeHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION && record != nullptr) {
    const CWPSTRUCT* sent = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (record->iconsSeen == 0 && ::GetDlgCtrlID(sent->hwnd) == 0 && ::GetParent(sent->hwnd) == nullptr) {
      record->iconsSeen = -1;  // not again while the messages below run
      RecordIcons(sent->hwnd);
    }
    if (sent->message == WM_ENABLE || sent->message == PBM_SETRANGE || sent->message == PBM_SETPOS) {
      int id = ::GetDlgCtrlID(sent->hwnd);
      if (id == IDC_WRITE || id == IDC_CHOOSE || id == IDC_PROGRESS) {
        LONG at = ::InterlockedIncrement(&record->count) - 1;
        if (at < probe::RECORD_CAPACITY)
          record->entries[at] = {sent->message, id, sent->wParam, sent->lParam};
      }
    }
  }
  return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH && IsCorvanta()) Attach();
  return TRUE;
}
