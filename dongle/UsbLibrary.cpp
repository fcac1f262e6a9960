/*
 * Resolves the USB library's functions at run time and calls them through a process-wide table of
 * addresses. Bind takes the library name from the setting or the platform's default, loads that
 * library, fills the table and records the outcome in a LinkReport. Each wrapper then reads its
 * own slot and calls that address with its arguments, or gives a failure value if the slot is
 * null. Bind therefore has to come before the wrappers: until it succeeds once, they all act as if
 * the library had no entry points.
 */
#include "dongle/UsbLibrary.h"

#include <string>

#include "dongle/LinkReport.h"
#include "platform/File.h"
#include "platform/Library.h"

namespace dongle {

namespace {

#if defined(_WIN32)
constexpr const char* DEFAULT_LIBRARY_NAME = "libusb0.dll";
#else
constexpr const char* DEFAULT_LIBRARY_NAME = "libusb-0.1.so.4";
#endif

// Indexed by UsbLibrary::Slot.
constexpr const char* ENTRY_POINT_NAMES[UsbLibrary::SLOT_COUNT] = {
#define CORVANTA_USB_NAME(name, slot) #name,
    CORVANTA_USB_ENTRY_POINTS(CORVANTA_USB_NAME)
#undef CORVANTA_USB_NAME
};

// The entry points the link calls (and usb_init, which Bind calls).
bool LinkCalls(int slot) {
  // Decides which absent names Bind reports. A library without usb_reset_ex, for instance, just
  // leaves that slot null and adds nothing to the report. A wrapper that the link starts to call
  // needs its slot added here.
  switch (slot) {
    case UsbLibrary::SLOT_USB_OPEN:
    case UsbLibrary::SLOT_USB_CLOSE:
    case UsbLibrary::SLOT_USB_BULK_WRITE:
    case UsbLibrary::SLOT_USB_BULK_READ:
    case UsbLibrary::SLOT_USB_SET_CONFIGURATION:
    case UsbLibrary::SLOT_USB_CLAIM_INTERFACE:
    case UsbLibrary::SLOT_USB_RELEASE_INTERFACE:
    case UsbLibrary::SLOT_USB_INIT:
    case UsbLibrary::SLOT_USB_FIND_BUSSES:
    case UsbLibrary::SLOT_USB_FIND_DEVICES:
    case UsbLibrary::SLOT_USB_GET_BUSSES: return true;
    default: return false;
  }
}

std::string& LibraryNameSetting() {
  // A function-local static is built on first use, so the name can be set even from another file's
  // static initialiser.
  static std::string name;
  return name;
}

}  // namespace

void* UsbLibrary::slots[UsbLibrary::SLOT_COUNT] = {};

void SetUsbLibraryName(const char* nameOrPath) {
  // Null becomes "" first, because assigning a null pointer to a std::string is undefined.
  LibraryNameSetting() = nameOrPath != nullptr ? nameOrPath : "";
}

const char* UsbLibraryName() {
  // Held by reference: c_str() of a local copy would dangle on return. The pointer given out lasts
  // only until the name is next set.
  const std::string& name = LibraryNameSetting();
  return name.empty() ? DEFAULT_LIBRARY_NAME : name.c_str();
}

void UsbLibrary::Bind() {
  Bind(ProcessLinkReport());
}

void UsbLibrary::Bind(LinkReport& report) {
  // Noted before loading, so that a failed attempt is reported with its name too.
  report.libraryName = UsbLibraryName();
  // The handle stays open when Bind returns, since the slots hold addresses inside the library and
  // unloading it would leave them dangling.
  platform::LibraryHandle library = platform::LoadLibrary(UsbLibraryName());
  report.bound = library != nullptr;
  if (library == nullptr) {
    report.loaderError = platform::LastLibraryError();
    // PathExists is asked only if NamesAFile holds, so false can also mean that the name failed
    // the first test, not that no such file exists.
    report.libraryExists = platform::NamesAFile(UsbLibraryName()) && platform::PathExists(UsbLibraryName());
    report.libraryFile.clear();
    return;
  }
  report.loaderError.clear();
  report.libraryExists = true;
  report.libraryFile = platform::LibraryFile(library);
  // The loop below appends, so without this a second Bind would repeat the names found missing by
  // the first.
  report.missingEntryPoints.clear();
  for (int slot = 0; slot < SLOT_COUNT; ++slot) {
    // Stored even when null, so that no address from an earlier Bind survives for a name this
    // library lacks. One index serves both arrays because the slots and the names expand from the
    // same list.
    slots[slot] = platform::FindSymbol(library, ENTRY_POINT_NAMES[slot]);
    // With usb_open and usb_close both absent, the text becomes "usb_open, usb_close": the
    // separator is added only once the text is not empty.
    if (slots[slot] == nullptr && LinkCalls(slot))
      report.missingEntryPoints +=
          (report.missingEntryPoints.empty() ? "" : ", ") + std::string(ENTRY_POINT_NAMES[slot]);
  }
  // libusb-0.1 wants usb_init before its other calls, so it runs here, ahead of any wrapper call
  // that follows Bind. It runs again on each successful Bind.
  if (slots[SLOT_USB_INIT] != nullptr) {
    using InitFunction = void(CORVANTA_USB_CALL*)();
    reinterpret_cast<InitFunction>(slots[SLOT_USB_INIT])();
  }
}

const char* UsbLibrary::EntryPointName(int slot) {
  // The list has 36 entries, so 0 to 35 are valid; -1 and 36 both give null.
  return slot >= 0 && slot < SLOT_COUNT ? ENTRY_POINT_NAMES[slot] : nullptr;
}

void* UsbLibrary::SlotAddress(int slot) {
  return slot >= 0 && slot < SLOT_COUNT ? slots[slot] : nullptr;
}

namespace {

// The slot's address called as a C-convention function taking exactly the wrapper's
// parameters (deduced from them) and returning Result; the fallback when the slot is null.
template <typename Result, typename... Parameters>
Result Forward(void* address, Result fallback, Parameters... arguments) {
  if (address == nullptr) return fallback;
  using Function = Result(CORVANTA_USB_CALL*)(Parameters...);
  // The address carries no type, so the compiler cannot check this call. The wrapper's parameter
  // types alone fix how arguments are passed, and changing an int to a std::size_t there would
  // silently change the call.
  return reinterpret_cast<Function>(address)(arguments...);
}

}  // namespace

usb_dev_handle* UsbLibrary::usb_open(struct usb_device* dev) {
  return Forward<usb_dev_handle*>(slots[SLOT_USB_OPEN], nullptr, dev);
}

int UsbLibrary::usb_close(usb_dev_handle* dev) {
  return Forward<int>(slots[SLOT_USB_CLOSE], -1, dev);
}

int UsbLibrary::usb_get_string(usb_dev_handle* dev, int index, int langid, char* buf, std::size_t buflen) {
  return Forward<int>(slots[SLOT_USB_GET_STRING], -1, dev, index, langid, buf, buflen);
}

int UsbLibrary::usb_get_string_simple(usb_dev_handle* dev, int index, char* buf, std::size_t buflen) {
  return Forward<int>(slots[SLOT_USB_GET_STRING_SIMPLE], -1, dev, index, buf, buflen);
}

int UsbLibrary::usb_get_descriptor_by_endpoint(usb_dev_handle* udev, int ep, unsigned char type,
                                               unsigned char index, void* buf, int size) {
  return Forward<int>(slots[SLOT_USB_GET_DESCRIPTOR_BY_ENDPOINT], -1, udev, ep, type, index, buf, size);
}

int UsbLibrary::usb_get_descriptor(usb_dev_handle* udev, unsigned char type, unsigned char index, void* buf,
                                   int size) {
  return Forward<int>(slots[SLOT_USB_GET_DESCRIPTOR], -1, udev, type, index, buf, size);
}

int UsbLibrary::usb_bulk_write(usb_dev_handle* dev, int ep, const char* bytes, int size, int timeout) {
  // libusb-0.1 returns the byte count or a negative error, so -1 reads as a failed transfer and
  // not as an empty one.
  return Forward<int>(slots[SLOT_USB_BULK_WRITE], -1, dev, ep, bytes, size, timeout);
}

int UsbLibrary::usb_bulk_read(usb_dev_handle* dev, int ep, char* bytes, int size, int timeout) {
  return Forward<int>(slots[SLOT_USB_BULK_READ], -1, dev, ep, bytes, size, timeout);
}

int UsbLibrary::usb_interrupt_write(usb_dev_handle* dev, int ep, const char* bytes, int size, int timeout) {
  return Forward<int>(slots[SLOT_USB_INTERRUPT_WRITE], -1, dev, ep, bytes, size, timeout);
}

int UsbLibrary::usb_interrupt_read(usb_dev_handle* dev, int ep, char* bytes, int size, int timeout) {
  return Forward<int>(slots[SLOT_USB_INTERRUPT_READ], -1, dev, ep, bytes, size, timeout);
}

int UsbLibrary::usb_control_msg(usb_dev_handle* dev, int requesttype, int request, int value, int index,
                                char* bytes, int size, int timeout) {
  return Forward<int>(slots[SLOT_USB_CONTROL_MSG], -1, dev, requesttype, request, value, index, bytes, size,
                      timeout);
}

int UsbLibrary::usb_set_configuration(usb_dev_handle* dev, int configuration) {
  return Forward<int>(slots[SLOT_USB_SET_CONFIGURATION], -1, dev, configuration);
}

int UsbLibrary::usb_claim_interface(usb_dev_handle* dev, int interfaceNumber) {
  return Forward<int>(slots[SLOT_USB_CLAIM_INTERFACE], -1, dev, interfaceNumber);
}

int UsbLibrary::usb_release_interface(usb_dev_handle* dev, int interfaceNumber) {
  return Forward<int>(slots[SLOT_USB_RELEASE_INTERFACE], -1, dev, interfaceNumber);
}

int UsbLibrary::usb_set_altinterface(usb_dev_handle* dev, int alternate) {
  return Forward<int>(slots[SLOT_USB_SET_ALTINTERFACE], -1, dev, alternate);
}

int UsbLibrary::usb_resetep(usb_dev_handle* dev, unsigned int ep) {
  return Forward<int>(slots[SLOT_USB_RESETEP], -1, dev, ep);
}

int UsbLibrary::usb_clear_halt(usb_dev_handle* dev, unsigned int ep) {
  return Forward<int>(slots[SLOT_USB_CLEAR_HALT], -1, dev, ep);
}

int UsbLibrary::usb_reset(usb_dev_handle* dev) {
  return Forward<int>(slots[SLOT_USB_RESET], -1, dev);
}

int UsbLibrary::usb_reset_ex(usb_dev_handle* dev, unsigned int resetType) {
  return Forward<int>(slots[SLOT_USB_RESET_EX], -1, dev, resetType);
}

char* UsbLibrary::usb_strerror() {
  return Forward<char*>(slots[SLOT_USB_STRERROR], nullptr);
}

void UsbLibrary::usb_set_debug(int level) {
  using Function = void(CORVANTA_USB_CALL*)(int);
  // Written out instead of using Forward, which needs a fallback value that void cannot supply.
  if (slots[SLOT_USB_SET_DEBUG] == nullptr) return;
  reinterpret_cast<Function>(slots[SLOT_USB_SET_DEBUG])(level);
}

int UsbLibrary::usb_find_busses() {
  return Forward<int>(slots[SLOT_USB_FIND_BUSSES], -1);
}

int UsbLibrary::usb_find_devices() {
  return Forward<int>(slots[SLOT_USB_FIND_DEVICES], -1);
}

struct usb_device* UsbLibrary::usb_device(usb_dev_handle* dev) {
  // The keyword struct is needed here: inside the class, plain usb_device names this method and
  // hides the record.
  return Forward<struct usb_device*>(slots[SLOT_USB_DEVICE], nullptr, dev);
}

struct usb_bus* UsbLibrary::usb_get_busses() {
  // Null also stands for an empty list, so a caller that walks the busses needs no separate test
  // for an unbound library.
  return Forward<struct usb_bus*>(slots[SLOT_USB_GET_BUSSES], nullptr);
}

int UsbLibrary::usb_install_service_np() {
  return Forward<int>(slots[SLOT_USB_INSTALL_SERVICE_NP], -1);
}

int UsbLibrary::usb_uninstall_service_np() {
  return Forward<int>(slots[SLOT_USB_UNINSTALL_SERVICE_NP], -1);
}

int UsbLibrary::usb_install_driver_np(const char* infFile) {
  return Forward<int>(slots[SLOT_USB_INSTALL_DRIVER_NP], -1, infFile);
}

const struct usb_version* UsbLibrary::usb_get_version() {
  return Forward<const struct usb_version*>(slots[SLOT_USB_GET_VERSION], nullptr);
}

int UsbLibrary::usb_isochronous_setup_async(usb_dev_handle* dev, void** context, unsigned char ep,
                                            int pktsize) {
  return Forward<int>(slots[SLOT_USB_ISOCHRONOUS_SETUP_ASYNC], -1, dev, context, ep, pktsize);
}

int UsbLibrary::usb_bulk_setup_async(usb_dev_handle* dev, void** context, unsigned char ep) {
  // If the slot is null, *context is left unwritten, so the result must be checked before the
  // context is used.
  return Forward<int>(slots[SLOT_USB_BULK_SETUP_ASYNC], -1, dev, context, ep);
}

int UsbLibrary::usb_interrupt_setup_async(usb_dev_handle* dev, void** context, unsigned char ep) {
  return Forward<int>(slots[SLOT_USB_INTERRUPT_SETUP_ASYNC], -1, dev, context, ep);
}

int UsbLibrary::usb_submit_async(void* context, char* bytes, int size) {
  return Forward<int>(slots[SLOT_USB_SUBMIT_ASYNC], -1, context, bytes, size);
}

int UsbLibrary::usb_reap_async(void* context, int timeout) {
  return Forward<int>(slots[SLOT_USB_REAP_ASYNC], -1, context, timeout);
}

int UsbLibrary::usb_free_async(void** context) {
  // Takes the context's address, while submit and reap take the context itself. A void** converts
  // silently to void*, so the compiler would not catch the address being passed to those two.
  return Forward<int>(slots[SLOT_USB_FREE_ASYNC], -1, context);
}

}  // namespace dongle
