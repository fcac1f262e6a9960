#pragma once
// The tool's only window: the banner, the chosen file, the two buttons and the bar.
// It is also what a programming run sees of the world (JobView).
#include <windows.h>

#include <cstdint>

#include "app/DialogBase.h"
#include "app/IconHolder.h"
#include "app/ProgressBar.h"
#include "job/JobView.h"

namespace app {

class MainDialog : public DialogBase, public job::JobView {
 public:
  void OnInitDialog() override;
  // The write and choose buttons; everything else (Escape, Enter) does nothing.
  void OnCommand(WPARAM wParam, LPARAM lParam);
  // The open-file dialog; a chosen file becomes the path text and shows in the box.
  void ChooseFile();

  // What a run sees (called on the worker thread).
  const char* PathText() override;
  void DisableButtons() override;
  void EnableButtons() override;
  // The bar shows every phase alike, whichever memory it is for.
  void SetRange(const image::TargetMemory& memory, std::uint32_t count) override;
  void SetPos(std::uint32_t position) override;
  void ShowMessage(const char* text, const char* caption) override;

 private:
  char pathText[MAX_PATH];
};

// The process's single objects of the window side.
MainDialog& TheMainDialog();
IconHolder& TheIconHolder();
ProgressBar& TheProgressBar();
// The module's instance handle, saved by WinMain for loading the icon.
HINSTANCE& TheInstance();

INT_PTR CALLBACK MainDialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace app
