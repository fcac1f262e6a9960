#pragma once
// The USB library (libusb-0.1 interface), bound while running so that a machine without it
// still starts and merely finds no dongle. One wrapper per entry point: it forwards the call
// when the entry point was found, and returns a fixed failure value when it was not.
#include <cstddef>

#include "dongle/UsbEntryPoints.h"
#include "dongle/UsbRecords.h"

namespace dongle {

struct LinkReport;

// Replaces the name of the library file that Bind loads ("libusb0.dll" on Windows,
// "libusb-0.1.so.4" elsewhere, found through the system's ordinary search) with another
// name or a path; null or "" restores the default. The text is copied. Process-wide: set it
// before the first job.
void SetUsbLibraryName(const char* nameOrPath);
// The name that the next Bind loads.
const char* UsbLibraryName();

class UsbLibrary {
 public:
  // One slot per entry point, in the order in which Bind looks them up.
  enum Slot {
#define CORVANTA_USB_SLOT(name, slot) slot,
    CORVANTA_USB_ENTRY_POINTS(CORVANTA_USB_SLOT)
#undef CORVANTA_USB_SLOT
        SLOT_COUNT
  };

  // Loads the library if it can, fills every slot (null for a missing entry point) and
  // calls usb_init when the library has it. When the library cannot be loaded, the slots
  // keep what they held. Runs at the start of every device open; report gets the
  // library's part.
  static void Bind(LinkReport& report);
  // The same, noting into the process's report.
  static void Bind();

  // The entry point's name and the address in its slot (null when unbound or missing).
  static const char* EntryPointName(int slot);
  static void* SlotAddress(int slot);

  // The wrappers. Fallbacks: null for the five that return a pointer, nothing done for
  // usb_set_debug, -1 for the rest. There is no usb_init wrapper: only Bind calls it.
  static usb_dev_handle* usb_open(struct usb_device* dev);
  static int usb_close(usb_dev_handle* dev);
  static int usb_get_string(usb_dev_handle* dev, int index, int langid, char* buf, std::size_t buflen);
  static int usb_get_string_simple(usb_dev_handle* dev, int index, char* buf, std::size_t buflen);
  static int usb_get_descriptor_by_endpoint(usb_dev_handle* udev, int ep, unsigned char type,
                                            unsigned char index, void* buf, int size);
  static int usb_get_descriptor(usb_dev_handle* udev, unsigned char type, unsigned char index, void* buf,
                                int size);
  static int usb_bulk_write(usb_dev_handle* dev, int ep, const char* bytes, int size, int timeout);
  static int usb_bulk_read(usb_dev_handle* dev, int ep, char* bytes, int size, int timeout);
  static int usb_interrupt_write(usb_dev_handle* dev, int ep, const char* bytes, int size, int timeout);
  static int usb_interrupt_read(usb_dev_handle* dev, int ep, char* bytes, int size, int timeout);
  static int usb_control_msg(usb_dev_handle* dev, int requesttype, int request, int value, int index,
                             char* bytes, int size, int timeout);
  static int usb_set_configuration(usb_dev_handle* dev, int configuration);
  static int usb_claim_interface(usb_dev_handle* dev, int interfaceNumber);
  static int usb_release_interface(usb_dev_handle* dev, int interfaceNumber);
  static int usb_set_altinterface(usb_dev_handle* dev, int alternate);
  static int usb_resetep(usb_dev_handle* dev, unsigned int ep);
  static int usb_clear_halt(usb_dev_handle* dev, unsigned int ep);
  static int usb_reset(usb_dev_handle* dev);
  static int usb_reset_ex(usb_dev_handle* dev, unsigned int resetType);
  static char* usb_strerror();
  static void usb_set_debug(int level);
  static int usb_find_busses();
  static int usb_find_devices();
  static struct usb_device* usb_device(usb_dev_handle* dev);
  static struct usb_bus* usb_get_busses();
  static int usb_install_service_np();
  static int usb_uninstall_service_np();
  static int usb_install_driver_np(const char* infFile);
  static const struct usb_version* usb_get_version();
  static int usb_isochronous_setup_async(usb_dev_handle* dev, void** context, unsigned char ep, int pktsize);
  static int usb_bulk_setup_async(usb_dev_handle* dev, void** context, unsigned char ep);
  static int usb_interrupt_setup_async(usb_dev_handle* dev, void** context, unsigned char ep);
  static int usb_submit_async(void* context, char* bytes, int size);
  static int usb_reap_async(void* context, int timeout);
  static int usb_free_async(void** context);

 private:
  // Process-wide; zero (all null) before the first Bind, written only by Bind.
  static void* slots[SLOT_COUNT];
};

}  // namespace dongle
