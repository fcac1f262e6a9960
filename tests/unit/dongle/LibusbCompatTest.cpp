// The binding against the system's libusb 0.1 (libusb 0.1.12 on Debian, libusb-compat
// elsewhere), loaded by its default name: every entry point it has lands in its slot, the
// Windows-only ones stay null and give their fallbacks, and with no dongle attached the
// link does not open.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "WrapperTable.h"
#include "dongle/BdmDongle.h"
#include "dongle/UsbLibrary.h"
#include "platform/Library.h"

namespace {

using dongle::UsbLibrary;

// What libusb-win32 has and the Linux libusb 0.1 has not.
const std::set<std::string> WINDOWS_ONLY = {
    "usb_reset_ex",
    "usb_install_service_np",
    "usb_uninstall_service_np",
    "usb_install_driver_np",
    "usb_get_version",
    "usb_isochronous_setup_async",
    "usb_bulk_setup_async",
    "usb_interrupt_setup_async",
    "usb_submit_async",
    "usb_reap_async",
    "usb_free_async",
};

TEST(LibusbCompat, BindFillsTheSlotsWithTheLibrarysEntryPointsTwiceAlike) {
  dongle::SetUsbLibraryName(nullptr);
  UsbLibrary::Bind();
  platform::LibraryHandle library = platform::LoadLibrary("libusb-0.1.so.4");
  ASSERT_NE(library, nullptr) << "libusb-0.1-4 is not installed";
  void* first[UsbLibrary::SLOT_COUNT];
  for (int slot = 0; slot < UsbLibrary::SLOT_COUNT; ++slot) {
    const char* name = UsbLibrary::EntryPointName(slot);
    first[slot] = UsbLibrary::SlotAddress(slot);
    EXPECT_EQ(first[slot], platform::FindSymbol(library, name)) << name;
    EXPECT_EQ(first[slot] == nullptr, WINDOWS_ONLY.count(name) == 1) << name;
  }
  UsbLibrary::Bind();
  for (int slot = 0; slot < UsbLibrary::SLOT_COUNT; ++slot)
    EXPECT_EQ(UsbLibrary::SlotAddress(slot), first[slot]) << UsbLibrary::EntryPointName(slot);
  for (const auto& wrapper : dongletest::AllWrappers()) {
    if (WINDOWS_ONLY.count(wrapper.name) == 1) {
      EXPECT_EQ(wrapper.call(), wrapper.fallback) << wrapper.name;
    }
  }
}

TEST(LibusbCompat, OpenFindsNoDongleAndLeavesTheLinkClosed) {
  dongle::SetUsbLibraryName(nullptr);
  auto device = std::make_unique<dongle::BdmDongle>();
  EXPECT_EQ(device->Open(dongle::DONGLE_VENDOR_ID, dongle::DONGLE_PRODUCT_ID), 0);
  EXPECT_EQ(device->GetHandle(), nullptr);
  EXPECT_EQ(device->claimed, 0);
  EXPECT_EQ(device->Connect(), dongle::CONNECT_NOT_FOUND);
  EXPECT_NE(UsbLibrary::SlotAddress(UsbLibrary::SLOT_USB_GET_BUSSES), nullptr);
}

}  // namespace
