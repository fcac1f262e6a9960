#pragma once
// What the probe DLL and the tests share: the names of the probe's objects and the record
// of messages it keeps. Named objects live per wineserver, so the two processes meet.
#include <windows.h>

namespace probe {

// Set by the probe once it is loaded into Corvanta.exe.
constexpr const char* READY_EVENT = "CorvantaProbeReady";
// When it exists at load time, the probe makes the next GetOpenFileNameA fail as for a
// path that does not fit the buffer. (Every call is recorded either way.)
constexpr const char* TOO_SMALL_EVENT = "CorvantaProbeTooSmallOnce";
// The record: messages sent to the dialog's buttons and progress bar, in order.
constexpr const char* RECORD_MAPPING = "CorvantaProbeRecord";

struct Entry {
  UINT message;   // WM_ENABLE, PBM_SETRANGE or PBM_SETPOS
  int controlId;  // the control it was sent to
  WPARAM wParam;
  LPARAM lParam;
};

constexpr LONG RECORD_CAPACITY = 16384;

// The last call of GetOpenFileNameA as the dialog made it: the structure's first 76
// bytes (OPENFILENAME_SIZE_VERSION_400) and what its pointers pointed to.
struct OpenFileCall {
  BYTE structure[76];
  char filter[64];  // lpstrFilter up to its closing empty string
  char initialFile[MAX_PATH];
};

struct Record {
  volatile LONG count;  // entries taken; those beyond the capacity are dropped
  Entry entries[RECORD_CAPACITY];
  volatile LONG openFileCalls;
  OpenFileCall lastOpenFile;
  // The dialog's icons, as its own process sees them: the big icon's size (0 when there is
  // none) and whether a small icon was set.
  LONG iconsSeen;
  LONG bigIconWidth, bigIconHeight;
  LONG hasSmallIcon;
  // The path of the comctl32 the process loaded.
  char commonControls[MAX_PATH];
};

}  // namespace probe
