#include "app/MainDialog.h"

#include <commdlg.h>

#include <cstring>

#include "job/Messages.h"
#include "job/ProgrammingJob.h"
#include "platform/Thread.h"
#include "resources/resource.h"

namespace app {

void MainDialog::OnInitDialog() {
  TheIconHolder().Load(TheInstance(), IDI_MAIN);
  TheIconHolder().SetWindowIcon(GetHwnd());
  TheProgressBar().SetHandle(::GetDlgItem(GetHwnd(), IDC_PROGRESS));
}

void MainDialog::OnCommand(WPARAM wParam, LPARAM /*lParam*/) {
  switch (LOWORD(wParam)) {
    case IDC_WRITE:
      // The worker decides, through the job lock, whether a run is under way already.
      platform::StartThread(job::WorkerThreadProc, static_cast<job::JobView*>(this));
      break;
    case IDC_CHOOSE: ChooseFile(); break;
    default:
      // IDOK and IDCANCEL (Enter and Escape) included: they close nothing.
      break;
  }
}

void MainDialog::ChooseFile() {
  // The dialog works on a copy: when the chosen path does not fit, it returns 0 and has
  // written the size it needs over the first bytes of its buffer.
  char choice[MAX_PATH];
  std::memcpy(choice, pathText, sizeof choice);

  OPENFILENAMEA ofn;
  std::memset(&ofn, 0, sizeof ofn);
  ofn.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
  ofn.hwndOwner = GetHwnd();
  ofn.lpstrFilter = messages::DATA_FILE_FILTER;
  ofn.lpstrFile = choice;
  ofn.nMaxFile = MAX_PATH;
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_LONGNAMES;
  if (::GetOpenFileNameA(&ofn) == 0) return;

  std::memcpy(pathText, choice, sizeof pathText);
  pathText[MAX_PATH - 1] = '\0';
  ::SetDlgItemTextA(GetHwnd(), IDC_PATH, pathText);
}

const char* MainDialog::PathText() {
  return pathText;
}

void MainDialog::DisableButtons() {
  ::EnableWindow(::GetDlgItem(GetHwnd(), IDC_WRITE), FALSE);
  ::EnableWindow(::GetDlgItem(GetHwnd(), IDC_CHOOSE), FALSE);
}

void MainDialog::EnableButtons() {
  ::EnableWindow(::GetDlgItem(GetHwnd(), IDC_WRITE), TRUE);
  ::EnableWindow(::GetDlgItem(GetHwnd(), IDC_CHOOSE), TRUE);
}

void MainDialog::SetRange(const image::TargetMemory& /*memory*/, std::uint32_t count) {
  TheProgressBar().SetRange(count);
}

void MainDialog::SetPos(std::uint32_t position) {
  TheProgressBar().SetPos(position);
}

void MainDialog::ShowMessage(const char* text, const char* caption) {
  ::MessageBoxA(GetHwnd(), text, caption, MB_OK);
}

INT_PTR CALLBACK MainDialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  MainDialog& dialog = TheMainDialog();
  switch (message) {
    case WM_INITDIALOG:
      dialog.hwnd = hwnd;
      dialog.InitDialog();
      break;
    case WM_COMMAND: dialog.OnCommand(wParam, lParam); break;
    case WM_LBUTTONDOWN: dialog.OnLButtonDown(); break;
    case WM_CLOSE: dialog.OnClose(); break;
    default: break;
  }
  // Always FALSE: the dialog manager's own handling follows every message, and no
  // control gets the focus at the start.
  return FALSE;
}

}  // namespace app
