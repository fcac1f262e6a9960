/*
 * Builds a table that pairs each slot of the USB library binding, apart from usb_init, with a
 * ready-made call of its wrapper and the result expected when the slot is null. AllWrappers makes
 * the table afresh at each call and fills in the names from the binding, so a test can loop over
 * it and compare call() with fallback. The calls pass null handles and are meant for empty slots;
 * with a library bound, a test picks out the entries whose entry point that library lacks.
 */
#pragma once
// Every wrapper of the USB library binding, called with harmless arguments, with the
// result it must give when its entry point is missing.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dongle/UsbLibrary.h"

namespace dongletest {

struct WrapperCase {
  // Index into the binding's slots; the name is looked up from it, so the two cannot disagree.
  int slot;
  // The wrapper's result as a number (pointers as their address); 0 for usb_set_debug.
  std::function<std::intptr_t()> call;
  // Wrappers that return an int give -1 and those that return a pointer give null, which is 0
  // here.
  std::intptr_t fallback;
  const char* name = nullptr;  // the slot's, from the binding's table
};

// Lets pointer results share one comparison with the integer ones; a null pointer becomes 0.
inline std::intptr_t AsNumber(const void* pointer) {
  return reinterpret_cast<std::intptr_t>(pointer);
}

inline std::vector<WrapperCase> AllWrappers() {
  using L = dongle::UsbLibrary;
  // Static, so the lambdas can use it without a capture and it is still there when they are called
  // after this function returns. All the calls share it.
  static char bytes[64];
  // Stands for the asynchronous calls' context. The setup calls and usb_free_async take its
  // address and the others its value, which stays null unless a call writes to it.
  static void* context = nullptr;
  // A slot added to the binding needs an entry here as well, because UnboundBindingTest compares
  // this list with the full range of slots.
  std::vector<WrapperCase> wrappers{
      {L::SLOT_USB_OPEN, [] { return AsNumber(L::usb_open(nullptr)); }, 0},
      {L::SLOT_USB_CLOSE, [] { return std::intptr_t{L::usb_close(nullptr)}; }, -1},
      {L::SLOT_USB_GET_STRING, [] { return std::intptr_t{L::usb_get_string(nullptr, 1, 0x409, bytes, 64)}; },
       -1},
      {L::SLOT_USB_GET_STRING_SIMPLE,
       [] { return std::intptr_t{L::usb_get_string_simple(nullptr, 1, bytes, 64)}; }, -1},
      {L::SLOT_USB_GET_DESCRIPTOR_BY_ENDPOINT,
       [] { return std::intptr_t{L::usb_get_descriptor_by_endpoint(nullptr, 0, 1, 0, bytes, 18)}; }, -1},
      {L::SLOT_USB_GET_DESCRIPTOR,
       [] { return std::intptr_t{L::usb_get_descriptor(nullptr, 1, 0, bytes, 18)}; }, -1},
      {L::SLOT_USB_BULK_WRITE, [] { return std::intptr_t{L::usb_bulk_write(nullptr, 1, bytes, 64, 10)}; },
       -1},
      {L::SLOT_USB_BULK_READ, [] { return std::intptr_t{L::usb_bulk_read(nullptr, 0x81, bytes, 64, 10)}; },
       -1},
      {L::SLOT_USB_INTERRUPT_WRITE,
       [] { return std::intptr_t{L::usb_interrupt_write(nullptr, 1, bytes, 64, 10)}; }, -1},
      {L::SLOT_USB_INTERRUPT_READ,
       [] { return std::intptr_t{L::usb_interrupt_read(nullptr, 0x81, bytes, 64, 10)}; }, -1},
      {L::SLOT_USB_CONTROL_MSG,
       [] { return std::intptr_t{L::usb_control_msg(nullptr, 0x80, 6, 0x100, 0, bytes, 18, 10)}; }, -1},
      {L::SLOT_USB_SET_CONFIGURATION, [] { return std::intptr_t{L::usb_set_configuration(nullptr, 1)}; }, -1},
      {L::SLOT_USB_CLAIM_INTERFACE, [] { return std::intptr_t{L::usb_claim_interface(nullptr, 0)}; }, -1},
      {L::SLOT_USB_RELEASE_INTERFACE, [] { return std::intptr_t{L::usb_release_interface(nullptr, 0)}; }, -1},
      {L::SLOT_USB_SET_ALTINTERFACE, [] { return std::intptr_t{L::usb_set_altinterface(nullptr, 0)}; }, -1},
      {L::SLOT_USB_RESETEP, [] { return std::intptr_t{L::usb_resetep(nullptr, 1)}; }, -1},
      {L::SLOT_USB_CLEAR_HALT, [] { return std::intptr_t{L::usb_clear_halt(nullptr, 1)}; }, -1},
      {L::SLOT_USB_RESET, [] { return std::intptr_t{L::usb_reset(nullptr)}; }, -1},
      {L::SLOT_USB_RESET_EX, [] { return std::intptr_t{L::usb_reset_ex(nullptr, 1)}; }, -1},
      {L::SLOT_USB_STRERROR, [] { return AsNumber(L::usb_strerror()); }, 0},
      {L::SLOT_USB_SET_DEBUG,
       [] {
         // This wrapper returns nothing, so the entry proves only that the call comes back when
         // the slot is empty.
         L::usb_set_debug(0);
         return std::intptr_t{0};
       },
       0},
      {L::SLOT_USB_FIND_BUSSES, [] { return std::intptr_t{L::usb_find_busses()}; }, -1},
      {L::SLOT_USB_FIND_DEVICES, [] { return std::intptr_t{L::usb_find_devices()}; }, -1},
      {L::SLOT_USB_DEVICE, [] { return AsNumber(L::usb_device(nullptr)); }, 0},
      {L::SLOT_USB_GET_BUSSES, [] { return AsNumber(L::usb_get_busses()); }, 0},
      {L::SLOT_USB_INSTALL_SERVICE_NP, [] { return std::intptr_t{L::usb_install_service_np()}; }, -1},
      {L::SLOT_USB_UNINSTALL_SERVICE_NP, [] { return std::intptr_t{L::usb_uninstall_service_np()}; }, -1},
      {L::SLOT_USB_INSTALL_DRIVER_NP, [] { return std::intptr_t{L::usb_install_driver_np("none.inf")}; }, -1},
      {L::SLOT_USB_GET_VERSION, [] { return AsNumber(L::usb_get_version()); }, 0},
      {L::SLOT_USB_ISOCHRONOUS_SETUP_ASYNC,
       [] { return std::intptr_t{L::usb_isochronous_setup_async(nullptr, &context, 0x81, 64)}; }, -1},
      {L::SLOT_USB_BULK_SETUP_ASYNC,
       [] { return std::intptr_t{L::usb_bulk_setup_async(nullptr, &context, 0x81)}; }, -1},
      {L::SLOT_USB_INTERRUPT_SETUP_ASYNC,
       [] { return std::intptr_t{L::usb_interrupt_setup_async(nullptr, &context, 0x81)}; }, -1},
      {L::SLOT_USB_SUBMIT_ASYNC, [] { return std::intptr_t{L::usb_submit_async(context, bytes, 64)}; }, -1},
      {L::SLOT_USB_REAP_ASYNC, [] { return std::intptr_t{L::usb_reap_async(context, 10)}; }, -1},
      {L::SLOT_USB_FREE_ASYNC, [] { return std::intptr_t{L::usb_free_async(&context)}; }, -1},
  };
  // By reference, so that the names land in the table itself; the initialisers above leave name
  // null.
  for (WrapperCase& w : wrappers) w.name = L::EntryPointName(w.slot);
  return wrappers;
}

}  // namespace dongletest
