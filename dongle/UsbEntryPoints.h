#pragma once
// The libusb-0.1 entry points that the binding looks up, each once, in lookup order:
// X(name, slot). UsbLibrary's slots and its table of names are made from this list; the
// simulator, on the other side of the wire, has its own (sim/CMakeLists.txt).
// clang-format off
#define CORVANTA_USB_ENTRY_POINTS(X) \
  X(usb_open, SLOT_USB_OPEN) \
  X(usb_close, SLOT_USB_CLOSE) \
  X(usb_get_string, SLOT_USB_GET_STRING) \
  X(usb_get_string_simple, SLOT_USB_GET_STRING_SIMPLE) \
  X(usb_get_descriptor_by_endpoint, SLOT_USB_GET_DESCRIPTOR_BY_ENDPOINT) \
  X(usb_get_descriptor, SLOT_USB_GET_DESCRIPTOR) \
  X(usb_bulk_write, SLOT_USB_BULK_WRITE) \
  X(usb_bulk_read, SLOT_USB_BULK_READ) \
  X(usb_interrupt_write, SLOT_USB_INTERRUPT_WRITE) \
  X(usb_interrupt_read, SLOT_USB_INTERRUPT_READ) \
  X(usb_control_msg, SLOT_USB_CONTROL_MSG) \
  X(usb_set_configuration, SLOT_USB_SET_CONFIGURATION) \
  X(usb_claim_interface, SLOT_USB_CLAIM_INTERFACE) \
  X(usb_release_interface, SLOT_USB_RELEASE_INTERFACE) \
  X(usb_set_altinterface, SLOT_USB_SET_ALTINTERFACE) \
  X(usb_resetep, SLOT_USB_RESETEP) \
  X(usb_clear_halt, SLOT_USB_CLEAR_HALT) \
  X(usb_reset, SLOT_USB_RESET) \
  X(usb_reset_ex, SLOT_USB_RESET_EX) \
  X(usb_strerror, SLOT_USB_STRERROR) \
  X(usb_init, SLOT_USB_INIT) \
  X(usb_set_debug, SLOT_USB_SET_DEBUG) \
  X(usb_find_busses, SLOT_USB_FIND_BUSSES) \
  X(usb_find_devices, SLOT_USB_FIND_DEVICES) \
  X(usb_device, SLOT_USB_DEVICE) \
  X(usb_get_busses, SLOT_USB_GET_BUSSES) \
  X(usb_install_service_np, SLOT_USB_INSTALL_SERVICE_NP) \
  X(usb_uninstall_service_np, SLOT_USB_UNINSTALL_SERVICE_NP) \
  X(usb_install_driver_np, SLOT_USB_INSTALL_DRIVER_NP) \
  X(usb_get_version, SLOT_USB_GET_VERSION) \
  X(usb_isochronous_setup_async, SLOT_USB_ISOCHRONOUS_SETUP_ASYNC) \
  X(usb_bulk_setup_async, SLOT_USB_BULK_SETUP_ASYNC) \
  X(usb_interrupt_setup_async, SLOT_USB_INTERRUPT_SETUP_ASYNC) \
  X(usb_submit_async, SLOT_USB_SUBMIT_ASYNC) \
  X(usb_reap_async, SLOT_USB_REAP_ASYNC) \
  X(usb_free_async, SLOT_USB_FREE_ASYNC)
// clang-format on
