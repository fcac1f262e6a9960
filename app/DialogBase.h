#pragma once
// The base of the dialog: its window handle and the handlers every dialog of ours shares.
#include <windows.h>

namespace app {

class DialogBase {
 public:
  // Nothing here: a derived dialog sets itself up.
  virtual void OnInitDialog();
  // Ends the modal dialog with the result 0.
  virtual void OnClose();
  // Runs the derived class's OnInitDialog.
  virtual void InitDialog();
  // A press on the background moves the window, as if on the caption. Returns when the
  // user lets go of the button.
  virtual void OnLButtonDown();

  HWND GetHwnd() const { return hwnd; }

 protected:
  ~DialogBase() = default;

 private:
  friend INT_PTR CALLBACK MainDialogProc(HWND, UINT, WPARAM, LPARAM);

  HWND hwnd;
};

}  // namespace app
