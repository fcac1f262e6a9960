/*
 * Default dialog handlers built on the stored window handle, which must be set before InitDialog
 * runs.
 */
#include "app/DialogBase.h"

namespace app {

void DialogBase::OnInitDialog() {}

void DialogBase::OnClose() {
  ::EndDialog(hwnd, 0);
}

void DialogBase::InitDialog() {
  OnInitDialog();
}

void DialogBase::OnLButtonDown() {
  ::SendMessageA(hwnd, WM_NCLBUTTONDOWN, HTCAPTION, 0);
}

}  // namespace app
