#pragma once
// The window's icon, loaded once and never destroyed.
#include <windows.h>

namespace app {

class IconHolder {
 public:
  // Loads the icon group resourceId; the handle, null when it cannot be loaded.
  HICON Load(HINSTANCE instance, int resourceId);
  // Gives the window the icon as its big icon; the system scales it where a small one is due.
  void SetWindowIcon(HWND window);

 private:
  HICON icon;
};

}  // namespace app
