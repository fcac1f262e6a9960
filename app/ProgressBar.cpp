/*
 * Passes progress on to a Win32 control as messages; SetHandle must come first, since both other
 * calls use its handle.
 */
#include "app/ProgressBar.h"

#include <commctrl.h>

namespace app {

void ProgressBar::SetHandle(HWND control) {
  handle = control;
}

void ProgressBar::SetRange(std::uint32_t count) {
  ::SendMessageA(handle, PBM_SETRANGE, 0, MAKELPARAM(0, count & 0xFFFF));
}

void ProgressBar::SetPos(std::uint32_t position) {
  ::SendMessageA(handle, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

}  // namespace app
