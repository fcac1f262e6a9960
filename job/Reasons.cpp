/*
 * Turns the result code and the recorded details of a failed step into one sentence with the cause
 * and, where there is one, a remedy. The load reasons draw on the decode statistics, the others on
 * the dongle's link report. TransferFailure is the shared core: it returns an empty string when no
 * transfer failed, which its callers read as a dongle that answered with status 0, and they then
 * supply their own words. NotFound instead goes through the stages of a connect in order and lets
 * the first one that failed give the sentence.
 */
#include "job/Reasons.h"

#include <cstring>

#include "dongle/BdmDongle.h"
#include "image/ImageLayout.h"
#include "image/ImageStore.h"
#include "platform/Error.h"
#include "platform/Library.h"

namespace job {

// A systemError of 0 means no system code was recorded, so the texts below fall back to their own
// wording instead of translating it.
std::string LoadFailureReason(const char* path, image::LoadResult result, const image::DecodeStats& stats) {
  const std::size_t length = std::strlen(path);
  switch (result) {
    case image::LoadResult::Ok: return {};
    case image::LoadResult::SelectDataFile: return "no data file given";
    case image::LoadResult::OpenError:
      // Tested before systemError, so that an overlong path is not reported as a missing file. The
      // limit includes the closing NUL: a path of exactly MAX_PATH_TEXT bytes is refused here, and
      // the text names one less as the most that fits.
      if (length >= image::MAX_PATH_TEXT)
        return Format(
            "the data file's path is %u bytes long; at most %u fit (use a shorter or relative path)",
            static_cast<unsigned>(length), image::MAX_PATH_TEXT - 1);
      if (stats.systemError == 0) return Format("cannot open %s (missing, or not readable)", path);
      return Format("cannot open %s: %s", path, platform::SystemErrorText(stats.systemError).c_str());
    case image::LoadResult::FileSizeError:
      // Two causes share this result: the size could not be read (a system error is recorded), or
      // it was read and is not the one size accepted.
      if (stats.systemError != 0)
        return Format("cannot read the size of %s: %s", path,
                      platform::SystemErrorText(stats.systemError).c_str());
      return Format("%s is not a data file: a data file has exactly %u bytes", path, image::DATA_FILE_SIZE);
    case image::LoadResult::MemoryError: return "not enough memory for the image";
    case image::LoadResult::DecodeError:
      // Fewer than two bytes are left at the offset where decoding stopped, so the records ran to
      // the end of the file. With a size of N, an offset of N - 1 lands here, while N - 2 is
      // reported as a bad record below.
      if (stats.endOffset + 2 > image::DATA_FILE_SIZE)
        return Format("%s: no end record before the end of the file (%u data records decoded)", path,
                      stats.records);
      // The count includes the record that failed, so one is taken off: 5 records give "4 data
      // records before it". The test for 0 keeps the subtraction from going below zero.
      return Format(
          "%s: the record at file offset 0x%05X does not decode (its checksum does not match, or it reaches "
          "outside the file or its memory); %u data records before it were decoded",
          path, stats.endOffset, stats.records > 0 ? stats.records - 1 : 0);
  }
  // Reached only with a value outside the enumeration. Without a default label, a compiler can
  // warn when a new LoadResult has no case.
  return {};
}

namespace {

#if defined(_WIN32)
// The fix texts are set in after a colon, hence the lower-case start and the missing full stop.
// Both branches must define the same names, as NotFound uses them on either platform.
constexpr const char* LIBRARY_FIX =
    "install the libusb-win32 driver for the dongle (it puts libusb0.dll in the system folder), or put "
    "libusb0.dll beside the program";
// The USB ID is spelled out here, while NotFound prints it from the dongle constants: change them
// together.
constexpr const char* OPEN_FIX =
    "the dongle needs the libusb-win32 driver (libusb0.sys): install it for USB 28E9:0002";
#else
constexpr const char* LIBRARY_FIX =
    "install libusb-0.1 (Debian: apt install libusb-0.1-4), or name the file with --usb-library";
constexpr const char* OPEN_FIX =
    "permission denied? install the udev rule 60-corvanta-bdm-dongle.rules into /etc/udev/rules.d, run "
    "'udevadm control --reload' and plug the dongle in again (or add a rule giving your group the device)";
#endif
#if defined(_WIN32)
constexpr const char* NO_BUS_FIX = "is the libusb-win32 driver installed?";
#else
constexpr const char* NO_BUS_FIX =
    "is /dev/bus/usb there and readable (in a container: is the host's USB passed in)?";
#endif

// A negative result is negated back for strerror: on Linux, -16 becomes "error -16, Device or
// resource busy". Zero and above carry no errno and are shown as a plain number.
std::string ErrorNumber(int result) {
  if (result >= 0) return Format("result %d", result);
  // The libusb-0.1 stacks give negated errno values, on Windows too.
  return Format("error %d, %s", result, std::strerror(-result));
}

// The constant is positive and the transfer result negated, hence the minus sign. A timeout does
// not count as disconnected.
bool Disconnected(const dongle::LinkReport& report) {
  return report.transferFailed && report.transferResult == -dongle::USB_ERROR_NO_DEVICE;
}

// What the first failed transfer since the open was, or "" when none failed (the dongle
// answered, with status 0).
std::string TransferFailure(const dongle::LinkReport& report) {
  // The two known error codes are tested before the general text at the end, which would otherwise
  // take them too.
  if (!report.transferFailed) return {};
  const char* direction = report.transferOut ? "to" : "from";
  if (Disconnected(report)) return "the dongle was disconnected";
  if (report.transferResult == -dongle::USB_ERROR_TIMED_OUT)
    return Format("no answer from the dongle within %d ms", dongle::TRANSFER_TIMEOUT_MS);
  // A failed transfer with a result of 0 or more came up short: 12 of 64 bytes outward reads "a
  // transfer to the dongle moved 12 of 64 bytes".
  if (report.transferResult >= 0)
    return Format("a transfer %s the dongle moved %d of %d bytes", direction, report.transferResult,
                  report.transferSize);
  return Format("a transfer %s the dongle failed (%s)", direction,
                ErrorNumber(report.transferResult).c_str());
}

// The entry points the link needs that the library lacks, as a sentence; "" when none.
std::string MissingEntryPoints(const dongle::LinkReport& report) {
  // An unbound library is not judged here; NotFound explains that case from the loader's error.
  if (!report.bound || report.missingEntryPoints.empty()) return {};
  // The missing names come as one comma-separated string, so a comma in it means the plural.
  // Without a resolved file name, the name that was asked for is shown.
  return Format("the USB library %s lacks the entry point%s %s: it is not libusb-0.1, or not a whole one",
                report.libraryFile.empty() ? report.libraryName.c_str() : report.libraryFile.c_str(),
                report.missingEntryPoints.find(',') == std::string::npos ? "" : "s",
                report.missingEntryPoints.c_str());
}

std::string NotFound(const dongle::LinkReport& report) {
  if (!report.bound) {
    // The file is there but did not load, so installing a driver would not help; the advice is to
    // name another file.
    if (report.libraryExists)
      return Format(
          "%s is not a USB library that can be loaded (%s): name the libusb-0.1 library file itself",
          report.libraryName.c_str(), report.loaderError.c_str());
    // The places searched are listed only for a name that NamesAFile does not take as a file.
    if (platform::NamesAFile(report.libraryName.c_str()))
      return Format("the USB library %s was not found (%s): %s", report.libraryName.c_str(),
                    report.loaderError.c_str(), LIBRARY_FIX);
    return Format("the USB library %s was not found in %s (%s): %s", report.libraryName.c_str(),
                  platform::LibrarySearchPlaces().c_str(), report.loaderError.c_str(), LIBRARY_FIX);
  }
  std::string missing = MissingEntryPoints(report);
  if (!missing.empty()) return missing;
  // None leaves the switch for the bus and device counts below; the other values mean the dongle
  // was seen, so "plug it in" would mislead.
  switch (report.refusal) {
    case dongle::LinkReport::Refusal::None: break;
    case dongle::LinkReport::Refusal::Open:
      return Format("the BDM Dongle (USB %04X:%04X) was found but could not be opened: %s",
                    dongle::DONGLE_VENDOR_ID, dongle::DONGLE_PRODUCT_ID, OPEN_FIX);
    case dongle::LinkReport::Refusal::Configuration:
      return Format(
          "the BDM Dongle refused configuration %d (%s): another program may hold it; close that program, or "
          "plug the dongle in again",
          dongle::DONGLE_CONFIGURATION, ErrorNumber(report.refusalResult).c_str());
    case dongle::LinkReport::Refusal::Interface:
      return Format("interface %d of the BDM Dongle is busy (%s): another program holds the dongle; close it",
                    dongle::DONGLE_INTERFACE, ErrorNumber(report.refusalResult).c_str());
  }
  // No bus at all points to the system's USB access, not to the dongle, and so gets its own
  // advice.
  if (report.buses == 0)
    return Format("the USB library %s found no USB bus at all: %s",
                  report.libraryFile.empty() ? report.libraryName.c_str() : report.libraryFile.c_str(),
                  NO_BUS_FIX);
  // Each count picks its own ending: 2 buses and 1 device give "2 USB buses (1 device)".
  return Format(
      "no BDM Dongle (USB %04X:%04X) on any of the %d USB bus%s (%d device%s): plug it in, or try "
      "another cable or port",
      dongle::DONGLE_VENDOR_ID, dongle::DONGLE_PRODUCT_ID, report.buses, report.buses == 1 ? "" : "es",
      report.devices, report.devices == 1 ? "" : "s");
}

}  // namespace

std::string ConnectFailureReason(int connectResult, const dongle::LinkReport& report) {
  switch (connectResult) {
    case dongle::CONNECT_NOT_FOUND: return NotFound(report);
    case dongle::CONNECT_WRONG_IDENTITY: {
      // The sizeof covers the whole identity only while that member is an array. The temporary
      // string behind c_str() lives until the return expression ends, so Format can still read it.
      return Format(
          "the dongle's firmware is \"%s\"; this build works with \"%s\" only: use a dongle with that "
          "firmware",
          report.identityAnswered
              ? platform::Printable(report.identity, sizeof report.identity, platform::Unprintable::Escaped)
                    .c_str()
              : "",
          dongle::DONGLE_IDENTITY);
    }
    case dongle::CONNECT_IO_FAILED: {
      // Missing entry points come first, as they explain a failed transfer better than its error
      // number does.
      std::string why = MissingEntryPoints(report);
      if (why.empty()) why = TransferFailure(report);
      return "the dongle did not answer the identity request: " + why;
    }
    default: return {};
  }
}

std::string CommandFailureReason(const char* what, const dongle::LinkReport& link) {
  const std::string transfer = TransferFailure(link);
  if (!transfer.empty()) return Format("%s failed: %s", what, transfer.c_str());
  return Format("the dongle answered %s with status 0 (refused): check the target's power and its BDM cable",
                what);
}

std::string BlockName(const image::TargetMemory& memory, std::uint32_t index) {
  return Format("%s block %u (0x%06X)", memory.name, static_cast<unsigned>(index),
                static_cast<unsigned>(memory.BlockAddress(index)));
}

// "Partly written" holds even for the first block, because ProgramImage erases the target before
// it writes any. The advice to plug in again is added only after a disconnect.
std::string BlockFailureReason(const image::TargetMemory& memory, std::uint32_t index,
                               const dongle::LinkReport& link) {
  std::string why = TransferFailure(link);
  if (why.empty()) why = "the dongle answered status 0 (refused)";
  return Format("%s was not programmed: %s; the target is now partly written: %srun write again",
                BlockName(memory, index).c_str(), why.c_str(),
                Disconnected(link) ? "plug the dongle in and " : "");
}

// No advice to write again here: a failed read says nothing about what the target holds.
std::string ReadFailureReason(const image::TargetMemory& memory, std::uint32_t address,
                              const dongle::LinkReport& link) {
  std::string why = TransferFailure(link);
  if (why.empty()) why = "the dongle answered the read with status 0 (refused)";
  return Format("%s 0x%06X could not be read back: %s", memory.name, static_cast<unsigned>(address),
                why.c_str());
}

std::string MismatchReason() {
  return "the target does not hold what the data file holds: write it again";
}

}  // namespace job
