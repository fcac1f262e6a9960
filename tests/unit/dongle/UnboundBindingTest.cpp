// The binding in a process where the USB library is never found: the tool must behave as
// if no dongle were attached. Nothing in this executable may bind a library successfully.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "WrapperTable.h"
#include "dongle/BdmDongle.h"
#include "dongle/UsbLibrary.h"
#include "support/TempDir.h"

namespace {

using dongle::UsbLibrary;

// Points the binding at a file that does not exist in a fresh temporary folder, so the lookup
// fails even on a machine that has libusb installed. The default name is put back after each test.
class UnboundBinding : public ::testing::Test {
 protected:
  // The string behind c_str() is gone at the end of this statement; that is enough because the
  // binding keeps its own copy of the name.
  void SetUp() override { dongle::SetUsbLibraryName(missing.File("no-such-usb-library").c_str()); }
  void TearDown() override { dongle::SetUsbLibraryName(nullptr); }

  static void ExpectEverySlotNullAndEveryFallback() {
    for (int slot = 0; slot < UsbLibrary::SLOT_COUNT; ++slot)
      EXPECT_EQ(UsbLibrary::SlotAddress(slot), nullptr) << UsbLibrary::EntryPointName(slot);
    for (const auto& wrapper : dongletest::AllWrappers())
      EXPECT_EQ(wrapper.call(), wrapper.fallback) << wrapper.name;
  }

  testsupport::TempDir missing;
};

// This holds in whatever order the tests run, since a bind that fails leaves the slots null as
// well.
TEST_F(UnboundBinding, EveryWrapperGivesItsFallbackBeforeAnyBind) {
  ExpectEverySlotNullAndEveryFallback();
}

TEST_F(UnboundBinding, ABindThatFindsNoLibraryLeavesEverySlotNull) {
  UsbLibrary::Bind();
  // A second attempt after a failed one must end in the same state.
  UsbLibrary::Bind();
  ExpectEverySlotNullAndEveryFallback();
}

// Every entry point but usb_init (which only Bind calls) has a wrapper of its own.
TEST_F(UnboundBinding, EveryEntryPointButInitHasItsWrapper) {
  std::vector<int> slots;
  for (const auto& wrapper : dongletest::AllWrappers()) slots.push_back(wrapper.slot);
  // The table need not be in slot order. Comparing sorted lists catches a slot that is missing and
  // also one that is listed twice.
  std::sort(slots.begin(), slots.end());
  std::vector<int> expected;
  for (int slot = 0; slot < UsbLibrary::SLOT_COUNT; ++slot)
    if (slot != UsbLibrary::SLOT_USB_INIT) expected.push_back(slot);
  EXPECT_EQ(expected, slots);
  // SLOT_COUNT is one past the last slot, and asking for its name gives null instead of reading
  // beyond the table.
  EXPECT_EQ(nullptr, UsbLibrary::EntryPointName(UsbLibrary::SLOT_COUNT));
}

TEST_F(UnboundBinding, OpenAndConnectFindNothingAndLeaveTheLinkClosed) {
  auto device = std::make_unique<dongle::BdmDongle>();
  EXPECT_EQ(device->Open(dongle::DONGLE_VENDOR_ID, dongle::DONGLE_PRODUCT_ID), 0);
  EXPECT_EQ(device->GetHandle(), nullptr);
  EXPECT_EQ(device->claimed, 0);
  EXPECT_EQ(device->Connect(), dongle::CONNECT_NOT_FOUND);
  EXPECT_EQ(device->claimed, 0);
  // Nothing was built: Connect gave up before its packet.
  for (std::uint8_t byte : device->commandBuffer) ASSERT_EQ(byte, 0);
  // Both calls are made on a link that never opened, and Disconnect still reports success.
  device->Close();
  EXPECT_EQ(device->Disconnect(), 1);
}

TEST_F(UnboundBinding, TransfersFailAndLeaveTheDestinationAlone) {
  auto device = std::make_unique<dongle::BdmDongle>();
  std::uint8_t packet[dongle::PACKET_SIZE];
  // A fill other than zero shows a read that clears the destination as well as one that writes to
  // it.
  std::memset(packet, 0x5A, sizeof packet);
  EXPECT_EQ(device->WritePacket(packet), 0);
  EXPECT_EQ(device->ReadPacket(packet), 0);
  EXPECT_EQ(device->WriteData(packet, 64), 0);
  EXPECT_EQ(device->ReadData(packet, 64), 0);
  EXPECT_EQ(device->ReadFrom(packet, 64, 1), 0);
  for (std::uint8_t byte : packet) ASSERT_EQ(byte, 0x5A);
  // The commands built on the packet transfers pass the failure on as 0.
  EXPECT_EQ(device->Sync(), 0);
  EXPECT_EQ(device->SendEnd(), 0);
}

TEST(UsbLibraryName, DefaultsToThePlatformsLibraryAndKeepsACopyOfAnotherName) {
#if defined(_WIN32)
  EXPECT_STREQ(dongle::UsbLibraryName(), "libusb0.dll");
#else
  EXPECT_STREQ(dongle::UsbLibraryName(), "libusb-0.1.so.4");
#endif
  std::string path = "/some/where/libusb.so";
  dongle::SetUsbLibraryName(path.c_str());
  // Overwrites the characters at the same length, so a binding that had kept only the pointer
  // would now return a row of x.
  path.assign(path.size(), 'x');
  EXPECT_STREQ(dongle::UsbLibraryName(), "/some/where/libusb.so");
  dongle::SetUsbLibraryName("");
  EXPECT_STRNE(dongle::UsbLibraryName(), "");
  // Sets a different name first, so that the return to the default below can only come from the
  // null.
  dongle::SetUsbLibraryName("other");
  dongle::SetUsbLibraryName(nullptr);
#if defined(_WIN32)
  EXPECT_STREQ(dongle::UsbLibraryName(), "libusb0.dll");
#else
  EXPECT_STREQ(dongle::UsbLibraryName(), "libusb-0.1.so.4");
#endif
}

}  // namespace
