#pragma once
// What a programming run sees of its surroundings: the two buttons, the progress bar
// and one message box. The dialog implements it with Win32, the command line with a
// terminal; tests with a recorder.
#include <cstdint>

#include "image/TargetMap.h"

namespace job {

class JobView {
 public:
  virtual ~JobView() = default;

  // The chosen data file's path text (NUL-terminated, at most 259 characters), "" when
  // none was chosen. Read once, at the start of a run.
  virtual const char* PathText() = 0;
  // Disables the write button, then the choose button; EnableButtons the same order.
  virtual void DisableButtons() = 0;
  virtual void EnableButtons() = 0;
  // A phase begins: the progress bar's range 0..count (low 16 bits of count) for the
  // phase's work on memory. Synchronous, as is SetPos.
  virtual void SetRange(const image::TargetMemory& memory, std::uint32_t count) = 0;
  virtual void SetPos(std::uint32_t position) = 0;
  // One modal message with the OK button only. A null caption means none (the system's
  // default). Returns when the user has closed it.
  virtual void ShowMessage(const char* text, const char* caption) = 0;
  // The data file has decoded and nothing has been sent to the dongle yet: false ends the
  // run there, with nothing shown (the view has said why). The dialog takes every image.
  virtual bool AcceptImage(const std::uint8_t* imageBuffer) {
    (void)imageBuffer;
    return true;
  }
};

}  // namespace job
