#pragma once
// What the binding and the link found when something failed, kept beside their results
// (which stay as they are: 1/0, null/-1 and status bytes) so that a command line can say
// why. Each link writes the report it was given (UsbDevice::report); Bind fills the
// library's part, Open starts the rest afresh. A link given none (the process's one
// dongle, a zero-filled global) writes the process's report.
#include <string>

namespace dongle {

struct LinkReport {
  // The last Bind.
  bool bound = false;              // a Bind loaded the library
  std::string libraryName;         // what it asked the loader for
  std::string libraryFile;         // the file the system loaded (when it says)
  std::string loaderError;         // the loader's own text when loading failed
  bool libraryExists = false;      // the name is a path to something that is there but did not load
  std::string missingEntryPoints;  // those the link calls that the library lacks, ", "-separated

  // The last Open.
  int buses = 0;       // buses the library listed
  int devices = 0;     // devices on them
  bool found = false;  // a device with the dongle's vendor and product id
  enum class Refusal { None, Open, Configuration, Interface };
  Refusal refusal = Refusal::None;
  int refusalResult = 0;  // the refusing call's result (a negative error number)

  // The first transfer that failed since the last Open.
  bool transferFailed = false;
  bool transferOut = false;  // towards the dongle
  int transferSize = 0;      // bytes asked for
  int transferResult = 0;    // what the library said: bytes moved, or a negative error number

  // Connect's identity answer, when it was not ours: its text up to the NUL (at most 64).
  bool identityAnswered = false;
  char identity[65] = {};
};

// The report of every link that was given none of its own: the dialog's, written only by
// the worker that holds the job lock.
LinkReport& ProcessLinkReport();

// The library's file as the report names it: the file the system loaded, else the name
// asked for.
const std::string& LibraryShownName(const LinkReport& report);

// The error numbers the libusb-0.1 stacks give (negated) for a device that is gone and for
// a time-out.
constexpr int USB_ERROR_NO_DEVICE = 19;  // ENODEV, on Linux and in libusb-win32
#if defined(_WIN32)
constexpr int USB_ERROR_TIMED_OUT = 116;  // libusb-win32's own ETIMEDOUT
#else
constexpr int USB_ERROR_TIMED_OUT = 110;
#endif

}  // namespace dongle
