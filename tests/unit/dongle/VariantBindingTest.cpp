// The binding against libraries that lack one entry point (the simulator's variants): only
// that slot is null, only its wrapper gives its fallback, and a later bind overwrites an
// address with null.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "SimHarness.h"
#include "dongle/BdmDongle.h"
#include "dongle/UsbLibrary.h"

namespace {

using dongle::UsbLibrary;

struct VariantCase {
  const char* folder;
  int missingSlot;
  int connectResult;
};

class VariantBinding : public ::testing::TestWithParam<VariantCase> {
 protected:
  void TearDown() override { dongle::SetUsbLibraryName(nullptr); }
};

TEST_P(VariantBinding, LeavesOnlyTheMissingSlotNull) {
  const VariantCase& c = GetParam();
  dongletest::SimLibrary sim(dongletest::SimLibraryPath(c.folder));
  ASSERT_TRUE(sim.Loaded()) << sim.Path();
  sim.Reset();
  // Bind the other variant first, so that every slot held an address before.
  const std::string other = c.missingSlot == UsbLibrary::SLOT_USB_RESET_EX ? "no-bulk-write" : "no-reset-ex";
  dongle::SetUsbLibraryName(dongletest::SimLibraryPath(other).c_str());
  UsbLibrary::Bind();
  ASSERT_NE(UsbLibrary::SlotAddress(c.missingSlot), nullptr);

  dongle::SetUsbLibraryName(sim.Path().c_str());
  UsbLibrary::Bind();
  for (int slot = 0; slot < UsbLibrary::SLOT_COUNT; ++slot) {
    const char* name = UsbLibrary::EntryPointName(slot);
    if (slot == c.missingSlot) {
      EXPECT_EQ(UsbLibrary::SlotAddress(slot), nullptr) << name;
    } else {
      EXPECT_NE(UsbLibrary::SlotAddress(slot), nullptr) << name;
      EXPECT_EQ(UsbLibrary::SlotAddress(slot), sim.Symbol(name)) << name;
    }
  }
  EXPECT_EQ(sim.Counter("usb_init"), 1);

  auto device = std::make_unique<dongle::BdmDongle>();
  EXPECT_EQ(device->Connect(), c.connectResult);
  EXPECT_EQ(device->claimed, 1);
  if (c.missingSlot == UsbLibrary::SLOT_USB_RESET_EX) {
    EXPECT_EQ(UsbLibrary::usb_reset_ex(device->GetHandle(), 0), -1);
    EXPECT_EQ(sim.Counter("usb_reset"), 0);
  } else {
    EXPECT_EQ(sim.Counter("transfers"), 0);  // nothing could go out
  }
  EXPECT_EQ(device->Disconnect(), 1);
  EXPECT_EQ(sim.Counter("usb_close"), 1);
}

INSTANTIATE_TEST_SUITE_P(Variants, VariantBinding,
                         ::testing::Values(VariantCase{"no-reset-ex", UsbLibrary::SLOT_USB_RESET_EX,
                                                       dongle::CONNECT_OK},
                                           // Without usb_bulk_write the identity request cannot go out.
                                           VariantCase{"no-bulk-write", UsbLibrary::SLOT_USB_BULK_WRITE,
                                                       dongle::CONNECT_IO_FAILED}),
                         [](const auto& info) {
                           return info.param.missingSlot == UsbLibrary::SLOT_USB_RESET_EX
                                      ? std::string("NoResetEx")
                                      : std::string("NoBulkWrite");
                         });

}  // namespace
