// The binding in a process where the USB library is never found: the tool must behave as
// if no dongle were attached. Nothing in this executable may bind a library successfully.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "WrapperTable.h"
#include "dongle/BdmDongle.h"
#include "dongle/UsbLibrary.h"
#include "support/TempDir.h"

namespace {

using dongle::UsbLibrary;

class UnboundBinding : public ::testing::Test {
 protected:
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

TEST_F(UnboundBinding, EveryWrapperGivesItsFallbackBeforeAnyBind) {
  ExpectEverySlotNullAndEveryFallback();
}

TEST_F(UnboundBinding, ABindThatFindsNoLibraryLeavesEverySlotNull) {
  UsbLibrary::Bind();
  UsbLibrary::Bind();
  ExpectEverySlotNullAndEveryFallback();
}

TEST_F(UnboundBinding, TheTableHasThirtySixEntryPointsInLookupOrder) {
  ASSERT_EQ(UsbLibrary::SLOT_COUNT, 36);
  EXPECT_STREQ(UsbLibrary::EntryPointName(0), "usb_open");
  EXPECT_STREQ(UsbLibrary::EntryPointName(UsbLibrary::SLOT_USB_INIT), "usb_init");
  EXPECT_EQ(UsbLibrary::SLOT_USB_INIT, 20);
  EXPECT_STREQ(UsbLibrary::EntryPointName(35), "usb_free_async");
  EXPECT_EQ(UsbLibrary::EntryPointName(36), nullptr);
  // Each wrapper reads its own slot, and only usb_init has none.
  const auto wrappers = dongletest::AllWrappers();
  ASSERT_EQ(wrappers.size(), 35u);
  for (const auto& wrapper : wrappers) EXPECT_STREQ(UsbLibrary::EntryPointName(wrapper.slot), wrapper.name);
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
  device->Close();
  EXPECT_EQ(device->Disconnect(), 1);
}

TEST_F(UnboundBinding, TransfersFailAndLeaveTheDestinationAlone) {
  auto device = std::make_unique<dongle::BdmDongle>();
  std::uint8_t packet[dongle::PACKET_SIZE];
  std::memset(packet, 0x5A, sizeof packet);
  EXPECT_EQ(device->WritePacket(packet), 0);
  EXPECT_EQ(device->ReadPacket(packet), 0);
  EXPECT_EQ(device->WriteData(packet, 64), 0);
  EXPECT_EQ(device->ReadData(packet, 64), 0);
  EXPECT_EQ(device->ReadFrom(packet, 64, 1), 0);
  for (std::uint8_t byte : packet) ASSERT_EQ(byte, 0x5A);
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
  path.assign(path.size(), 'x');
  EXPECT_STREQ(dongle::UsbLibraryName(), "/some/where/libusb.so");
  dongle::SetUsbLibraryName("");
  EXPECT_STRNE(dongle::UsbLibraryName(), "");
  dongle::SetUsbLibraryName("other");
  dongle::SetUsbLibraryName(nullptr);
#if defined(_WIN32)
  EXPECT_STREQ(dongle::UsbLibraryName(), "libusb0.dll");
#else
  EXPECT_STREQ(dongle::UsbLibraryName(), "libusb-0.1.so.4");
#endif
}

}  // namespace
