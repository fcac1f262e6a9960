/*
 * Load must come before SetWindowIcon, which sends whatever handle the last Load stored, null
 * included.
 */
#include "app/IconHolder.h"

namespace app {

HICON IconHolder::Load(HINSTANCE instance, int resourceId) {
  icon = ::LoadIconA(instance, MAKEINTRESOURCEA(resourceId));
  return icon;
}

void IconHolder::SetWindowIcon(HWND window) {
  ::SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
}

}  // namespace app
