#pragma once
// The dialog's progress control. Called from the worker thread: the messages are sent,
// so each call returns once the dialog's thread has handled it.
#include <windows.h>

#include <cstdint>

namespace app {

class ProgressBar {
 public:
  void SetHandle(HWND control);
  // Range 0..count; the control keeps 16 bits of it.
  void SetRange(std::uint32_t count);
  void SetPos(std::uint32_t position);

 private:
  HWND handle;
};

}  // namespace app
