// The dongle layer in-process against the simulated USB library, bound through the real
// binding: packets are checked byte for byte in the simulator's wire trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "SimHarness.h"
#include "dongle/BdmDongle.h"
#include "dongle/UsbLibrary.h"
#include "support/TempDir.h"
#include "support/TestName.h"

namespace {

using dongle::BdmDongle;
using dongle::UsbLibrary;
using dongletest::SimLibrary;
using dongletest::Transfer;
using Bytes = std::vector<std::uint8_t>;

// The P-Flash runs for 0x20000 bytes up to 0x7FFFFF and the D-Flash for 0x2000 bytes up to
// 0x101FFF. The tests of the last phrase and the last block count from these bases.
constexpr std::uint32_t PFLASH_BASE = 0x7E0000;
constexpr std::uint32_t DFLASH_BASE = 0x100000;

// One simulator serves every test in the process, so its trace, faults, counters and memories
// carry over until a Reset.
SimLibrary& Sim() {
  static SimLibrary sim(dongletest::SimLibraryPath());
  return sim;
}

// Made-up data in which misplaced bytes show. A step of 37 alone would repeat every 256 bytes; the
// added i >> 3 stretches that to 2048. With seed 3, byte 0 is 3, byte 1 is 40 and byte 256 is 35
// instead of 3 again, so swapped packets do not compare equal.
Bytes Pattern(std::size_t length, unsigned seed) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(seed + 37 * i + (i >> 3));
  return bytes;
}

// base with its first bytes replaced.
Bytes Overlay(Bytes base, std::initializer_list<std::uint8_t> prefix) {
  // base is a copy, so the caller's packet stays as it was. at() throws if the prefix is longer
  // than the packet.
  std::size_t i = 0;
  for (std::uint8_t byte : prefix) base.at(i++) = byte;
  return base;
}

// "h=N" of a usb_open line.
std::string HandleOpened(const std::string& openLine) {
  // The last arrow is looked for, and the 3 characters of "-> " are skipped, so a line ending in
  // "-> h=1" gives "h=1". A line with no arrow gives an empty string.
  const auto at = openLine.rfind("-> ");
  return at == std::string::npos ? std::string() : openLine.substr(at + 3);
}

// The length is cut to what is there, so a transfer that is too short fails the comparison instead
// of being read past its end.
Bytes Head(const Bytes& bytes, std::size_t length) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(length, bytes.size())));
}

// Each test gets a reset simulator and a new BdmDongle, so both the number of a transfer and the
// bytes left in the command buffer are known from the start. The tests depend on this: faults name
// transfers by number, and packets are compared in full, including bytes that the command did not
// set.
class DongleSim : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Sim().Loaded()) << "simulator not found at " << Sim().Path();
    dongle::SetUsbLibraryName(Sim().Path().c_str());
    Sim().Reset();
    device = std::make_unique<BdmDongle>();
  }

  void TearDown() override {
    // The wire tells what went wrong.
    if (HasFailure()) std::fprintf(stderr, "---- simulator trace ----\n%s", Sim().Trace().c_str());
    // Closing works whether the test left the link open, closed it or never opened it. It comes
    // before the count of violations, so the calls made by the closing are judged too.
    if (device != nullptr) device->Close();
    // A few tests break the dongle's rules on purpose, such as reading when nothing was asked for,
    // and set the flag to be let off this check.
    if (!expectViolations) {
      EXPECT_EQ(Sim().Counter("violations"), 0) << Sim().Trace();
    }
    dongle::SetUsbLibraryName(nullptr);
  }

  // A copy of the first packet's length only. The copy matters because responses are read into the
  // same buffer and would change a reference under the test's feet.
  Bytes CommandBuffer() const {
    return Bytes(device->commandBuffer, device->commandBuffer + dongle::PACKET_SIZE);
  }

  std::size_t Mark() { return Sim().Trace().size(); }
  std::string TraceSince(std::size_t mark) { return Sim().Trace().substr(mark); }
  // Only the transfers after the mark, so a test can index them from 0 whatever connecting cost
  // before.
  std::vector<Transfer> TransfersSince(std::size_t mark) { return dongletest::TransfersIn(TraceSince(mark)); }

  // Connected, synchronised, flash initialised and erased, as a job has it before its blocks.
  void Ready() {
    // Connect and the three commands take two transfers each, 8 in all, so the first transfer
    // after Ready is number 9 in the faults. A failed ASSERT here leaves only this helper and not
    // the test that called it.
    ASSERT_EQ(device->Connect(), dongle::CONNECT_OK);
    ASSERT_EQ(device->Sync(), 1);
    ASSERT_EQ(device->InitFlash(), 1);
    ASSERT_EQ(device->Erase(), 1);
  }

  // The memory is asked of the simulator and not read through the device, so an error in
  // ReadMemory cannot hide one in WriteBlock.
  Bytes TargetBytes(std::uint32_t address, std::size_t length) {
    Bytes bytes(length);
    EXPECT_TRUE(Sim().ReadMemory(address, bytes.data(), static_cast<unsigned>(length)));
    return bytes;
  }

  std::unique_ptr<BdmDongle> device;
  bool expectViolations = false;
};

// ---- The binding ----

TEST_F(DongleSim, TwoBindsFillEverySlotWithTheSameAddressesAndInitTwice) {
  UsbLibrary::Bind();
  void* first[UsbLibrary::SLOT_COUNT];
  for (int slot = 0; slot < UsbLibrary::SLOT_COUNT; ++slot) {
    first[slot] = UsbLibrary::SlotAddress(slot);
    EXPECT_NE(first[slot], nullptr) << UsbLibrary::EntryPointName(slot);
    // Each slot is compared with the library's own symbol of that name. A slot that held its
    // neighbour's function would not be null and would pass the first check.
    EXPECT_EQ(first[slot], Sim().Symbol(UsbLibrary::EntryPointName(slot)))
        << UsbLibrary::EntryPointName(slot);
  }
  EXPECT_EQ(Sim().Counter("usb_init"), 1);
  UsbLibrary::Bind();
  for (int slot = 0; slot < UsbLibrary::SLOT_COUNT; ++slot)
    EXPECT_EQ(UsbLibrary::SlotAddress(slot), first[slot]) << UsbLibrary::EntryPointName(slot);
  // Each bind that loads the library runs usb_init, the second one too, although the addresses do
  // not change.
  EXPECT_EQ(Sim().Counter("usb_init"), 2);
}

TEST_F(DongleSim, ABindThatCannotLoadTheLibraryKeepsTheEarlierAddresses) {
  UsbLibrary::Bind();
  void* bound = UsbLibrary::SlotAddress(UsbLibrary::SLOT_USB_BULK_WRITE);
  ASSERT_NE(bound, nullptr);
  testsupport::TempDir empty;
  // The name points into a directory just made and empty, so loading must fail.
  dongle::SetUsbLibraryName(empty.File("libusb0.dll").c_str());
  UsbLibrary::Bind();
  EXPECT_EQ(UsbLibrary::SlotAddress(UsbLibrary::SLOT_USB_BULK_WRITE), bound);
  // Still the earlier library, and usb_init ran only on the bind that loaded it.
  EXPECT_EQ(device->Connect(), dongle::CONNECT_OK);
  // Connect binds once more, still under the name that cannot be loaded. After one good bind and
  // two failed ones the count is 1.
  EXPECT_EQ(Sim().Counter("usb_init"), 1);
}

TEST_F(DongleSim, WrappersPassTheirArgumentsAndResultsThrough) {
  UsbLibrary::Bind();
  // The order is the library's own: buses are found first, then the devices on them, and only then
  // does the list of buses hold something to open.
  UsbLibrary::usb_find_busses();
  UsbLibrary::usb_find_devices();
  dongle::usb_bus* bus = UsbLibrary::usb_get_busses();
  ASSERT_NE(bus, nullptr);
  ASSERT_NE(bus->devices, nullptr);
  dongle::usb_dev_handle* handle = UsbLibrary::usb_open(bus->devices);
  ASSERT_NE(handle, nullptr);
  // The handle must lead back to the very device record it was opened from, which shows that
  // pointers pass through both ways unchanged.
  EXPECT_EQ(UsbLibrary::usb_device(handle), bus->devices);
  EXPECT_EQ(UsbLibrary::usb_close(handle), 0);
  EXPECT_EQ(Sim().Counter("usb_close"), 1);
}

// One wrapper call and the line it must leave in the trace. The handle's number is known only once
// the device is open, so the line has an H in its place.
struct ForwardCase {
  const char* line;  // the call as the simulator saw it, without its result; H for the handle
  std::function<long long(dongle::usb_dev_handle*)> call;
};

class WrapperForwarding : public DongleSim, public ::testing::WithParamInterface<ForwardCase> {};

TEST_P(WrapperForwarding, PassesTheArgumentsAndTheResultUnchanged) {
  ASSERT_EQ(device->Open(dongle::DONGLE_VENDOR_ID, dongle::DONGLE_PRODUCT_ID), 1);
  // The trace, not the device, tells the handle's name, since the simulator writes its own "h=N"
  // for it.
  const std::string handle = HandleOpened(dongletest::LinesStarting(Sim().Trace(), "usb_open ").at(0));
  const std::size_t mark = Mark();
  const long long result = GetParam().call(device->GetHandle());
  const auto calls = dongletest::LinesStarting(TraceSince(mark), "usb_");
  // Exactly one line: a wrapper that called a second entry point on the way would be seen here.
  ASSERT_EQ(calls.size(), 1u) << TraceSince(mark);
  std::string expected = GetParam().line;
  // The H is looked for with the space before it, and 1 is added to keep that space. Calls that
  // take no handle have no H, and their line is used as it is.
  const auto at = expected.find(" H");
  if (at != std::string::npos) expected.replace(at + 1, 1, handle);
  // The sizes may differ, so only the front of the line is compared. The ASSERT is needed because
  // the rest of the line is cut at that length.
  ASSERT_EQ(calls[0].substr(0, expected.size()), expected);
  // " -> RESULT", except for usb_set_debug, which has none.
  const std::string rest = calls[0].substr(expected.size());
  if (rest.empty()) return;
  ASSERT_EQ(rest.substr(0, 4), " -> ");
  const std::string shown = rest.substr(4);
  // Only a result shown as a number can be compared with the returned value. Any other form in the
  // trace is passed over.
  if (!shown.empty() && (shown[0] == '-' || std::isdigit(static_cast<unsigned char>(shown[0])))) {
    EXPECT_EQ(result, std::stoll(shown));
  }
}

// The part of the line up to the first space, which is the wrapper's name. Each wrapper has a
// single row, so the names stay unique; a second row for one of them would need another way of
// naming.
std::string WrapperName(const ::testing::TestParamInfo<ForwardCase>& info) {
  const std::string line = info.param.line;
  return line.substr(0, line.find(' '));
}

// These stand at file level so that the lambdas below need no captures. The largest length passed
// with the buffer is 201, within its 256 bytes.
char forwardBuffer[256];
void* forwardContext = nullptr;

INSTANTIATE_TEST_SUITE_P(
    Unused, WrapperForwarding,
    ::testing::Values(
        ForwardCase{"usb_get_string H index=2 langid=0x0407 buflen=200",
                    [](dongle::usb_dev_handle* h) {
                      // Index 2, language 0x0407 and length 200 all differ, so two arguments
                      // exchanged on the way would show in the trace.
                      return UsbLibrary::usb_get_string(h, 2, 0x407, forwardBuffer, 200);
                    }},
        ForwardCase{"usb_get_string_simple H index=1 buflen=201",
                    [](dongle::usb_dev_handle* h) {
                      return UsbLibrary::usb_get_string_simple(h, 1, forwardBuffer, 201);
                    }},
        ForwardCase{"usb_get_descriptor_by_endpoint H ep=0x00 type=0x01 index=0 size=18",
                    [](dongle::usb_dev_handle* h) {
                      return UsbLibrary::usb_get_descriptor_by_endpoint(h, 0, 1, 0, forwardBuffer, 18);
                    }},
        ForwardCase{"usb_get_descriptor H type=0x02 index=0 size=9",
                    [](dongle::usb_dev_handle* h) {
                      return UsbLibrary::usb_get_descriptor(h, 2, 0, forwardBuffer, 9);
                    }},
        ForwardCase{"usb_interrupt_write H ep=0x01 size=8 timeout=77",
                    [](dongle::usb_dev_handle* h) {
                      return UsbLibrary::usb_interrupt_write(h, 1, forwardBuffer, 8, 77);
                    }},
        ForwardCase{"usb_interrupt_read H ep=0x81 size=7 timeout=78",
                    [](dongle::usb_dev_handle* h) {
                      return UsbLibrary::usb_interrupt_read(h, 0x81, forwardBuffer, 7, 78);
                    }},
        ForwardCase{
            "usb_control_msg H requesttype=0x80 request=0x06 value=0x0100 index=0x0000 size=18 timeout=79",
            [](dongle::usb_dev_handle* h) {
              return UsbLibrary::usb_control_msg(h, 0x80, 6, 0x100, 0, forwardBuffer, 18, 79);
            }},
        ForwardCase{"usb_set_altinterface H alternate=0",
                    [](dongle::usb_dev_handle* h) { return UsbLibrary::usb_set_altinterface(h, 0); }},
        ForwardCase{"usb_resetep H ep=0x81",
                    [](dongle::usb_dev_handle* h) { return UsbLibrary::usb_resetep(h, 0x81); }},
        ForwardCase{"usb_clear_halt H ep=0x01",
                    [](dongle::usb_dev_handle* h) { return UsbLibrary::usb_clear_halt(h, 0x01); }},
        ForwardCase{"usb_reset H", [](dongle::usb_dev_handle* h) { return UsbLibrary::usb_reset(h); }},
        ForwardCase{"usb_reset_ex H reset_type=3",
                    [](dongle::usb_dev_handle* h) { return UsbLibrary::usb_reset_ex(h, 3); }},
        ForwardCase{"usb_set_debug level=3",
                    [](dongle::usb_dev_handle*) {
                      UsbLibrary::usb_set_debug(3);
                      // The wrapper returns nothing, while the table wants a number. The 0 is
                      // never compared, because the traced line has no result and the test returns
                      // before that.
                      return 0LL;
                    }},
        ForwardCase{"usb_install_service_np",
                    [](dongle::usb_dev_handle*) { return UsbLibrary::usb_install_service_np(); }},
        ForwardCase{"usb_uninstall_service_np",
                    [](dongle::usb_dev_handle*) { return UsbLibrary::usb_uninstall_service_np(); }},
        ForwardCase{"usb_install_driver_np inf_file=x.inf",
                    [](dongle::usb_dev_handle*) { return UsbLibrary::usb_install_driver_np("x.inf"); }},
        ForwardCase{"usb_bulk_setup_async H ep=0x82",
                    [](dongle::usb_dev_handle* h) {
                      // The address of the context pointer is passed, as the library stores the
                      // new transfer through it. The stored value is not looked at in these rows.
                      return UsbLibrary::usb_bulk_setup_async(h, &forwardContext, 0x82);
                    }},
        ForwardCase{"usb_isochronous_setup_async H ep=0x81 pktsize=64",
                    [](dongle::usb_dev_handle* h) {
                      return UsbLibrary::usb_isochronous_setup_async(h, &forwardContext, 0x81, 64);
                    }},
        ForwardCase{"usb_interrupt_setup_async H ep=0x81",
                    [](dongle::usb_dev_handle* h) {
                      return UsbLibrary::usb_interrupt_setup_async(h, &forwardContext, 0x81);
                    }}),
    WrapperName);

TEST_F(DongleSim, TheAsyncWrappersPassTheTransferContextThrough) {
  ASSERT_EQ(device->Open(dongle::DONGLE_VENDOR_ID, dongle::DONGLE_PRODUCT_ID), 1);
  void* context = nullptr;
  // The four calls have to run in this order: setup fills the context, submit starts the transfer,
  // reap waits for it and gives the byte count, and free takes the address of the pointer again.
  ASSERT_EQ(UsbLibrary::usb_bulk_setup_async(device->GetHandle(), &context, dongle::EP_OUT), 0);
  ASSERT_NE(context, nullptr);
  Bytes packet = Overlay(Bytes(64, 0), {dongle::CMD_SYNC});
  EXPECT_EQ(UsbLibrary::usb_submit_async(context, reinterpret_cast<char*>(packet.data()), 64), 0);
  // The time-out of 81 is unlike the others used here, so the line searched for below can only
  // come from this call.
  EXPECT_EQ(UsbLibrary::usb_reap_async(context, 81), 64);
  EXPECT_EQ(UsbLibrary::usb_free_async(&context), 0);
  const std::string handle = HandleOpened(dongletest::LinesStarting(Sim().Trace(), "usb_open ").at(0));
  EXPECT_EQ(
      dongletest::LinesStarting(Sim().Trace(), "usb_reap_async " + handle + " ep=0x01 size=64 timeout=81 ")
          .size(),
      1u);
  // The packet arrived as a command.
  EXPECT_EQ(Sim().Counter("CMD_SYNC"), 1);
  // A sync sent this way has a response like any other. It is read with the ordinary packet read,
  // over the command in the same buffer.
  ASSERT_EQ(device->ReadPacket(packet.data()), 1);
}

TEST_F(DongleSim, ThePointerWrappersGiveTheLibrarysRecords) {
  ASSERT_EQ(device->Open(dongle::DONGLE_VENDOR_ID, dongle::DONGLE_PRODUCT_ID), 1);
  const dongle::usb_version* version = UsbLibrary::usb_get_version();
  ASSERT_NE(version, nullptr);
  // The numbers read from the returned record must be those the simulator wrote in its trace, so
  // the record is the library's and its layout is read correctly.
  EXPECT_NE(Sim().Trace().find("usb_get_version -> " + std::to_string(version->dll.major) + "." +
                               std::to_string(version->dll.minor)),
            std::string::npos);
  dongle::usb_device* opened = UsbLibrary::usb_device(device->GetHandle());
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->descriptor.idVendor, dongle::DONGLE_VENDOR_ID);
  EXPECT_EQ(opened->descriptor.idProduct, dongle::DONGLE_PRODUCT_ID);
  // A call made before asking for the error text. Its own result does not matter here and is not
  // checked.
  UsbLibrary::usb_interrupt_read(device->GetHandle(), 0x81, forwardBuffer, 8, 10);
  const char* error = UsbLibrary::usb_strerror();
  ASSERT_NE(error, nullptr);
  EXPECT_NE(Sim().Trace().find(std::string("usb_strerror -> \"") + error + "\""), std::string::npos)
      << Sim().Trace();
}

// ---- The device link ----

struct WalkCase {
  const char* faults;
  // The ids are ints and wider than the 16 bits of a descriptor. 0x128E9 cut to 16 bits would be
  // 0x28E9, the dongle's own id, and must still match nothing.
  int vendorId;
  int productId;
  const char* opened;  // the device usb_open gets, or null when none
};

class DeviceWalk : public DongleSim, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(DeviceWalk, OpensOnlyTheFirstDeviceWithBothIds) {
  const WalkCase& c = GetParam();
  if (c.faults[0] != '\0') {
    ASSERT_TRUE(Sim().Configure(c.faults));
  }
  const std::size_t mark = Mark();
  const int opened = device->Open(c.vendorId, c.productId);
  const auto opens = dongletest::LinesStarting(TraceSince(mark), "usb_open ");
  // With no match, success is not the only thing ruled out: no device may have been opened on the
  // way to find that out.
  if (c.opened == nullptr) {
    EXPECT_EQ(opened, 0);
    EXPECT_TRUE(opens.empty()) << TraceSince(mark);
    EXPECT_EQ(device->claimed, 0);
    return;
  }
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(device->claimed, 1);
  EXPECT_NE(device->GetHandle(), nullptr);
  // One open in total: the walk judges a device by its descriptor and does not open the foreign
  // one it passes.
  ASSERT_EQ(opens.size(), 1u) << TraceSince(mark);
  EXPECT_NE(opens[0].find(c.opened), std::string::npos) << opens[0];
  const std::string handle = HandleOpened(opens[0]);
  const std::string trace = TraceSince(mark);
  // Configuration 1 and interface 0 have to be taken on the handle that was just opened, so its
  // name is part of the line searched for.
  EXPECT_EQ(
      dongletest::LinesStarting(trace, "usb_set_configuration " + handle + " configuration=1 -> 0").size(),
      1u);
  EXPECT_EQ(dongletest::LinesStarting(trace, "usb_claim_interface " + handle + " interface=0 -> 0").size(),
            1u);
}

INSTANTIATE_TEST_SUITE_P(
    Buses, DeviceWalk,
    ::testing::Values(WalkCase{"", 0x28E9, 0x0002, "dev=1/2 (28E9:0002)"},           // past a foreign device
                      WalkCase{"buses=two", 0x28E9, 0x0002, "dev=1/2 (28E9:0002)"},  // the first of two
                      WalkCase{"", 0x1D6B, 0x0002, "dev=1/1 (1D6B:0002)"},
                      WalkCase{"", 0x28E9, 0x0003, nullptr},
                      WalkCase{"", 0x128E9, 0x0002, nullptr},  // not cut down to 16 bits
                      WalkCase{"buses=none", 0x28E9, 0x0002, nullptr}),
    [](const auto& info) {
      const WalkCase& c = info.param;
      // The fault alone would give several rows the same name, so both ids are added.
      return (c.faults[0] != '\0' ? testsupport::TestName(c.faults) : std::string("OneBus")) + "_" +
             testsupport::HexName(c.vendorId, 4) + "_" + testsupport::HexName(c.productId, 4);
    });

TEST_F(DongleSim, AnOpenThatFailsLeavesNothingOpen) {
  ASSERT_TRUE(Sim().Configure("open-fails"));
  EXPECT_EQ(device->Open(dongle::DONGLE_VENDOR_ID, dongle::DONGLE_PRODUCT_ID), 0);
  EXPECT_EQ(device->GetHandle(), nullptr);
  EXPECT_EQ(device->claimed, 0);
  // With no handle there is nothing to configure, so the open must stop before the next call.
  EXPECT_EQ(Sim().Counter("usb_set_configuration"), 0);
}

class RefusedDevice : public DongleSim, public ::testing::WithParamInterface<const char*> {};

TEST_P(RefusedDevice, IsClosedAgainAndALaterCloseDoesNothing) {
  ASSERT_TRUE(Sim().Configure(GetParam()));
  EXPECT_EQ(device->Open(dongle::DONGLE_VENDOR_ID, dongle::DONGLE_PRODUCT_ID), 0);
  EXPECT_EQ(device->claimed, 0);
  // The device was opened before it refused, so Open has to close it itself; the caller gets 0 and
  // has no reason to do so.
  EXPECT_EQ(Sim().Counter("usb_close"), 1);
  device->Close();
  EXPECT_EQ(Sim().Counter("usb_close"), 1);
  // Nothing was claimed in either case, so there is no interface to release.
  EXPECT_EQ(Sim().Counter("usb_release_interface"), 0);
  // Connect gives 0 with the link closed, as for no dongle at all.
  EXPECT_EQ(device->Connect(), dongle::CONNECT_NOT_FOUND);
  EXPECT_EQ(device->claimed, 0);
  // The second close belongs to the handle that Connect opened. Every open that is refused has its
  // own close.
  EXPECT_EQ(Sim().Counter("usb_close"), 2);
}

INSTANTIATE_TEST_SUITE_P(Faults, RefusedDevice, ::testing::Values("config-refused", "claim-refused"),
                         [](const auto& info) { return testsupport::TestName(info.param); });

TEST_F(DongleSim, CloseTwiceReleasesAndClosesOnce) {
  ASSERT_EQ(device->Open(dongle::DONGLE_VENDOR_ID, dongle::DONGLE_PRODUCT_ID), 1);
  const std::size_t mark = Mark();
  device->Close();
  EXPECT_EQ(device->claimed, 0);
  // claimed is already 0, which makes the second call do nothing. Closing again would hand the
  // library a handle it has already given up.
  device->Close();
  EXPECT_EQ(Sim().Counter("usb_release_interface"), 1);
  EXPECT_EQ(Sim().Counter("usb_close"), 1);
  const auto calls = dongletest::LinesStarting(TraceSince(mark), "usb_");
  ASSERT_EQ(calls.size(), 2u);
  // The interface is released before the handle is closed, as the release needs a handle that is
  // still open.
  EXPECT_EQ(calls[0].rfind("usb_release_interface h=", 0), 0u);
  EXPECT_NE(calls[0].find(" interface=0 "), std::string::npos);
  EXPECT_EQ(calls[1].rfind("usb_close h=", 0), 0u);
}

TEST_F(DongleSim, OpenAfterCloseBindsAndSearchesAgain) {
  ASSERT_EQ(device->Open(dongle::DONGLE_VENDOR_ID, dongle::DONGLE_PRODUCT_ID), 1);
  device->Close();
  ASSERT_EQ(device->Open(dongle::DONGLE_VENDOR_ID, dongle::DONGLE_PRODUCT_ID), 1);
  // Nothing is kept from the first open: the library is bound again and the buses are walked
  // again, so a dongle that was plugged in elsewhere in between can be found.
  for (const char* call : {"usb_init", "usb_find_busses", "usb_find_devices", "usb_get_busses", "usb_open"})
    EXPECT_EQ(Sim().Counter(call), 2) << call;
  const auto opens = dongletest::LinesStarting(Sim().Trace(), "usb_open ");
  ASSERT_EQ(opens.size(), 2u);
  // A handle kept over from the first open would show up here as the same name twice.
  EXPECT_NE(HandleOpened(opens[0]), HandleOpened(opens[1]));
}

TEST_F(DongleSim, PacketsGoOutAndComeInWholeWithTheTimeout) {
  ASSERT_EQ(device->Connect(), dongle::CONNECT_OK);
  const std::size_t mark = Mark();
  ASSERT_EQ(device->Sync(), 1);
  const auto transfers = TransfersSince(mark);
  // A command is one packet out and one packet in, and both are the full 64 bytes however few the
  // command itself needs.
  ASSERT_EQ(transfers.size(), 2u);
  EXPECT_TRUE(transfers[0].write);
  EXPECT_EQ(transfers[0].endpoint, 0x01);
  EXPECT_EQ(transfers[0].size, 64);
  EXPECT_FALSE(transfers[1].write);
  EXPECT_EQ(transfers[1].endpoint, 0x81);
  EXPECT_EQ(transfers[1].size, 64);
  EXPECT_EQ(dongletest::LinesStarting(TraceSince(mark), "usb_bulk_").size(), 2u);
  for (const auto& line : dongletest::LinesStarting(TraceSince(mark), "usb_bulk_"))
    EXPECT_NE(line.find(" timeout=5000 "), std::string::npos) << line;
  // The response replaced the command.
  EXPECT_EQ(CommandBuffer(), transfers[1].bytes);
}

// The runs of data have the packets' time-out as well: a block's data out, a read's data
// in (both reads, ours that counts the bytes too), each passed to the library as 5000 ms.
TEST_F(DongleSim, DataTransfersHaveTheTimeoutToo) {
  Ready();
  const Bytes block = Pattern(64, 3);
  Bytes back(64);
  const std::size_t mark = Mark();
  ASSERT_EQ(device->WriteBlock(PFLASH_BASE, block.data(), 64, 0x06), 1);
  ASSERT_EQ(device->ReadMemory(PFLASH_BASE, back.data(), 64), 1);
  ASSERT_EQ(device->ReadMemoryExact(PFLASH_BASE, back.data(), 64), 1);
  EXPECT_EQ(back, block);
  const std::vector<std::string> lines = dongletest::LinesStarting(TraceSince(mark), "usb_bulk_");
  // 12 is three calls of four transfers: the block write sends data-out, the data and the program
  // packet and reads a response; each read sends the read packet, takes its response, sends
  // data-in and takes the data.
  ASSERT_EQ(lines.size(), 12u);
  for (const auto& line : lines) EXPECT_NE(line.find(" timeout=5000 "), std::string::npos) << line;
}

struct ShortReadCase {
  // How many of the 64 bytes the simulator hands over, and what ReadPacket must then give.
  int delivered;
  int result;
};

class PacketRead : public DongleSim, public ::testing::WithParamInterface<ShortReadCase> {};

TEST_P(PacketRead, CopiesOnlyAWholePacket) {
  ASSERT_EQ(device->Open(dongle::DONGLE_VENDOR_ID, dongle::DONGLE_PRODUCT_ID), 1);
  // Transfer 1 is the sync packet, 2 its response.
  const std::string fault = "short-read#2=" + std::to_string(GetParam().delivered);
  ASSERT_TRUE(Sim().Configure(fault.c_str()));
  Bytes packet(64, 0);
  packet[0] = dongle::CMD_SYNC;
  ASSERT_EQ(device->WritePacket(packet.data()), 1);
  const std::size_t mark = Mark();
  // The filling shows whether anything was copied. With 63 bytes delivered not even those may
  // arrive, so the packet has to be received elsewhere first and copied only when whole.
  Bytes destination(64, 0x5A);
  EXPECT_EQ(device->ReadPacket(destination.data()), GetParam().result);
  const auto transfers = TransfersSince(mark);
  ASSERT_EQ(transfers.size(), 1u);
  if (GetParam().result == 1) {
    EXPECT_EQ(destination, transfers[0].bytes);
  } else {
    EXPECT_EQ(destination, Bytes(64, 0x5A));
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, PacketRead,
                         ::testing::Values(ShortReadCase{64, 1}, ShortReadCase{63, 0}, ShortReadCase{0, 0}),
                         [](const auto& info) { return "Delivered" + std::to_string(info.param.delivered); });

TEST_F(DongleSim, APacketWriteReportedAsZeroBytesFails) {
  ASSERT_EQ(device->Open(dongle::DONGLE_VENDOR_ID, dongle::DONGLE_PRODUCT_ID), 1);
  // The number after # picks the transfer, counted from the simulator's reset, and the one after =
  // is the byte count reported for it.
  ASSERT_TRUE(Sim().Configure("short-write#1=0"));
  Bytes packet(64, 0);
  packet[0] = dongle::CMD_SYNC;
  EXPECT_EQ(device->WritePacket(packet.data()), 0);
}

TEST_F(DongleSim, AShortDataWriteIsNotDetected) {
  ASSERT_EQ(device->Open(dongle::DONGLE_VENDOR_ID, dongle::DONGLE_PRODUCT_ID), 1);
  ASSERT_TRUE(Sim().Configure("short-write#2=10"));
  // The length follows the command code with its low byte first, so 0x40 and three zeros announce
  // the 64 bytes sent next.
  const Bytes announce = Overlay(Bytes(64, 0), {dongle::CMD_DATA_OUT, 0x40, 0x00, 0x00, 0x00});
  ASSERT_EQ(device->WritePacket(announce.data()), 1);
  const Bytes data = Pattern(64, 1);
  const std::size_t mark = Mark();
  EXPECT_EQ(device->WriteData(data.data(), 64), 1);
  const auto transfers = TransfersSince(mark);
  ASSERT_EQ(transfers.size(), 1u);
  EXPECT_EQ(transfers[0].result, 10);
  // The data handed to the library is compared in full, apart from the count that came back for
  // it.
  EXPECT_EQ(transfers[0].bytes, data);
}

TEST_F(DongleSim, AShortDataReadCopiesTheWholeLengthFromTheStagingBuffer) {
  ASSERT_EQ(device->Connect(), dongle::CONNECT_OK);
  ASSERT_EQ(device->Sync(), 1);
  const Bytes stored = Pattern(64, 9);
  // Put straight into the simulated memory. This takes no transfer, so the numbering below is not
  // disturbed.
  ASSERT_TRUE(Sim().WriteMemory(PFLASH_BASE, stored.data(), 64));
  // Identity 1-2, sync 3-4, then read 5-6, data-in 7 and the data 8.
  ASSERT_TRUE(Sim().Configure("short-read#8=10"));
  Bytes destination(64, 0x5A);
  EXPECT_EQ(device->ReadMemory(PFLASH_BASE, destination.data(), 64), 1);
  // The ten bytes that were delivered are the true ones. The check after this shows where the
  // other 54 come from.
  EXPECT_EQ(Head(destination, 10), Head(stored, 10));
  // The rest is what the staging buffer held: the data-in packet that went out before.
  EXPECT_EQ(Bytes(destination.begin() + 10, destination.end()),
            Bytes(device->commandBuffer + 10, device->commandBuffer + 64));
  EXPECT_EQ(device->commandBuffer[0], dongle::CMD_DATA_IN);
}

TEST_F(DongleSim, AFailedDataReadLeavesTheDestinationAlone) {
  expectViolations = true;  // nothing was asked for
  ASSERT_EQ(device->Open(dongle::DONGLE_VENDOR_ID, dongle::DONGLE_PRODUCT_ID), 1);
  Bytes destination(64, 0x5A);
  // No command asked for data, so the dongle has none to give and the read fails. The filling of
  // 0x5A must survive, as in the short packet read.
  EXPECT_EQ(device->ReadData(destination.data(), 64), 0);
  EXPECT_EQ(destination, Bytes(64, 0x5A));
}

TEST_F(DongleSim, WriteToAndReadFromTakeTheLowEightBitsOfTheEndpoint) {
  expectViolations = true;  // the dongle has no endpoint 0x02, and nothing waits to be read
  ASSERT_EQ(device->Open(dongle::DONGLE_VENDOR_ID, dongle::DONGLE_PRODUCT_ID), 1);
  Bytes bytes(16, 0x11);
  const std::size_t mark = Mark();
  // 0x102 keeps its low eight bits and goes out as endpoint 0x02. A read sets the direction bit
  // 0x80 too, so 1 and 0x101 both become 0x81.
  device->WriteTo(bytes.data(), 16, 0x102);
  device->ReadFrom(bytes.data(), 16, 1);
  device->ReadFrom(bytes.data(), 16, 0x101);
  const auto transfers = TransfersSince(mark);
  ASSERT_EQ(transfers.size(), 3u);
  EXPECT_TRUE(transfers[0].write);
  EXPECT_EQ(transfers[0].endpoint, 0x02);
  EXPECT_EQ(transfers[0].size, 16);
  EXPECT_EQ(transfers[1].endpoint, 0x81);
  EXPECT_EQ(transfers[2].endpoint, 0x81);
}

TEST_F(DongleSim, LengthsBeyondTheBuffersAreRefusedWithNothingMoved) {
  ASSERT_EQ(device->Connect(), dongle::CONNECT_OK);
  ASSERT_EQ(device->Sync(), 1);
  const long long transfersBefore = Sim().Counter("transfers");
  const Bytes before = CommandBuffer();
  std::vector<std::uint8_t> big(dongle::STAGING_BUFFER_SIZE + 1, 0x5A);
  // One byte more than the buffer holds is the closest length that must be refused.
  EXPECT_EQ(device->WriteData(big.data(), dongle::STAGING_BUFFER_SIZE + 1), 0);
  EXPECT_EQ(device->ReadData(big.data(), dongle::STAGING_BUFFER_SIZE + 1), 0);
  // 0xFFFFFFFF and 0x80000000 turn negative if taken as a signed 32-bit number. A limit checked
  // that way would let them through.
  EXPECT_EQ(device->WriteTo(big.data(), 0xFFFFFFFFu, dongle::EP_OUT), 0);
  EXPECT_EQ(device->ReadFrom(big.data(), 0x80000000u, 1), 0);
  // The limit for a block is the command buffer's size and not the staging buffer's, because a
  // block is assembled in the command buffer.
  EXPECT_EQ(device->WriteBlock(PFLASH_BASE, big.data(), dongle::COMMAND_BUFFER_SIZE + 1, 0x06), 0);
  EXPECT_EQ(device->ReadMemory(PFLASH_BASE, big.data(), dongle::STAGING_BUFFER_SIZE + 1), 0);
  EXPECT_EQ(Sim().Counter("transfers"), transfersBefore);
  EXPECT_EQ(big, Bytes(dongle::STAGING_BUFFER_SIZE + 1, 0x5A));
  // The refusal comes before any packet is built. A command code already written to the buffer
  // would travel along with the next command.
  EXPECT_EQ(CommandBuffer(), before);
}

TEST_F(DongleSim, TheBuffersWholeLengthsAreTaken) {
  Ready();
  // All of the D-Flash in one block from the command buffer; all of the P-Flash read back
  // through the staging buffer.
  const Bytes eeprom = Pattern(dongle::COMMAND_BUFFER_SIZE, 3);
  // A length equal to the limit is allowed, the counterpart of the refusals one byte above it. The
  // D-Flash is programmed with flash command 0x11 in these tests, the P-Flash with 0x06.
  EXPECT_EQ(device->WriteBlock(DFLASH_BASE, eeprom.data(), dongle::COMMAND_BUFFER_SIZE, 0x11), 1);
  EXPECT_EQ(TargetBytes(DFLASH_BASE, dongle::COMMAND_BUFFER_SIZE), eeprom);
  const Bytes flash = Pattern(dongle::STAGING_BUFFER_SIZE, 5);
  ASSERT_TRUE(Sim().WriteMemory(PFLASH_BASE, flash.data(), dongle::STAGING_BUFFER_SIZE));
  Bytes read(dongle::STAGING_BUFFER_SIZE, 0);
  EXPECT_EQ(device->ReadMemory(PFLASH_BASE, read.data(), dongle::STAGING_BUFFER_SIZE), 1);
  EXPECT_EQ(read, flash);
}

// ---- The commands ----

TEST_F(DongleSim, TheFirstConnectSendsSixtyFourZeroBytes) {
  EXPECT_EQ(device->Connect(), dongle::CONNECT_OK);
  EXPECT_EQ(device->claimed, 1);
  const auto transfers = dongletest::TransfersIn(Sim().Trace());
  ASSERT_EQ(transfers.size(), 2u);
  // The identity request has the code 0, and the rest of a new command buffer is 0 as well, so the
  // whole packet is zeros.
  EXPECT_EQ(transfers[0].bytes, Bytes(64, 0));
  // The identity answer went to a buffer of its own.
  EXPECT_NE(transfers[1].bytes, Bytes(64, 0));
  EXPECT_EQ(CommandBuffer(), Bytes(64, 0));
}

TEST_F(DongleSim, ALaterConnectCarriesWhatTheEarlierJobLeft) {
  Ready();
  const Bytes block = Pattern(64, 7);
  ASSERT_EQ(device->WriteBlock(PFLASH_BASE, block.data(), 64, 0x06), 1);
  const Bytes lastResponse = dongletest::TransfersIn(Sim().Trace()).back().bytes;
  ASSERT_EQ(device->SendEnd(), 1);
  ASSERT_EQ(device->Disconnect(), 1);
  const Bytes left = CommandBuffer();
  // Byte 0 is left out because SendEnd has put its own code there. The other 63 bytes are still
  // those of the last program response.
  EXPECT_EQ(Bytes(left.begin() + 1, left.end()), Bytes(lastResponse.begin() + 1, lastResponse.end()));
  const std::size_t mark = Mark();
  EXPECT_EQ(device->Connect(), dongle::CONNECT_OK);
  const auto transfers = TransfersSince(mark);
  ASSERT_EQ(transfers.size(), 2u);
  // Connect sets byte 0 alone and does not clear the rest, so the request depends on what ran
  // before. Code that clears the buffer between jobs would change what goes over the wire.
  EXPECT_EQ(transfers[0].bytes, Overlay(left, {0x00}));
  EXPECT_NE(transfers[0].bytes, Bytes(64, 0));
}

struct IdentityCase {
  const char* name;
  Bytes answer;
  int result;
};

// sizeof counts the closing NUL, so 22 characters and a NUL are copied and bytes 23 to 63 stay 0.
Bytes IdentityAnswer() {
  Bytes answer(64, 0);
  std::memcpy(answer.data(), dongle::DONGLE_IDENTITY, sizeof dongle::DONGLE_IDENTITY);
  return answer;
}

std::vector<IdentityCase> IdentityCases() {
  std::vector<IdentityCase> cases;
  cases.push_back({"Exact", IdentityAnswer(), dongle::CONNECT_OK});
  Bytes trailing = IdentityAnswer();
  // Fills everything behind the NUL with values from 0xB7 to 0xDF. The comparison must end at the
  // NUL and not look at these.
  for (int i = 23; i < 64; ++i) trailing[i] = static_cast<std::uint8_t>(0xA0 + i);
  cases.push_back({"BytesAfterTheNulAreIgnored", trailing, dongle::CONNECT_OK});
  Bytes longer = IdentityAnswer();
  // Byte 22 is where the NUL belongs. With an X there the first 22 characters still match, so
  // comparing just those would wrongly accept it.
  longer[22] = 'X';
  cases.push_back({"NoNulAfterTwentyTwoCharacters", longer, dongle::CONNECT_WRONG_IDENTITY});
  Bytes shorter = IdentityAnswer();
  // A NUL one place early makes the answer a mere beginning of the identity, which must not be
  // enough.
  shorter[21] = 0;
  cases.push_back({"OneCharacterShort", shorter, dongle::CONNECT_WRONG_IDENTITY});
  Bytes otherCase = IdentityAnswer();
  // Flipping bit 0x20 turns an ASCII letter from one case into the other.
  otherCase[0] = static_cast<std::uint8_t>(otherCase[0] ^ 0x20);
  cases.push_back({"OtherCase", otherCase, dongle::CONNECT_WRONG_IDENTITY});
  Bytes lastDiffers = IdentityAnswer();
  lastDiffers[21] = static_cast<std::uint8_t>(lastDiffers[21] + 1);
  cases.push_back({"LastCharacterDiffers", lastDiffers, dongle::CONNECT_WRONG_IDENTITY});
  cases.push_back({"Empty", Bytes(64, 0), dongle::CONNECT_WRONG_IDENTITY});
  return cases;
}

class Identity : public DongleSim, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(Identity, IsComparedUpToItsNul) {
  ASSERT_TRUE(Sim().SetIdentityBytes(GetParam().answer.data(), 64));
  // A wrong identity is a result of its own and does not close the link. The caller still has to
  // call Disconnect, as after a success.
  EXPECT_EQ(device->Connect(), GetParam().result);
  // Either way the link stays open for Disconnect.
  EXPECT_EQ(device->claimed, 1);
  EXPECT_EQ(dongletest::TransfersIn(Sim().Trace()).back().bytes, GetParam().answer);
  EXPECT_EQ(device->Disconnect(), 1);
  EXPECT_EQ(device->claimed, 0);
  EXPECT_EQ(Sim().Counter("usb_close"), 1);
}

INSTANTIATE_TEST_SUITE_P(Answers, Identity, ::testing::ValuesIn(IdentityCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class IdentityTransfer : public DongleSim, public ::testing::WithParamInterface<const char*> {};

TEST_P(IdentityTransfer, FailureGivesThreeWithTheLinkOpen) {
  ASSERT_TRUE(Sim().Configure(GetParam()));
  // The three faults are no answer at all, a request that does not go out and an answer one byte
  // short. All of them give the same result.
  EXPECT_EQ(device->Connect(), dongle::CONNECT_IO_FAILED);
  EXPECT_EQ(device->claimed, 1);
  // The answer is received in a separate buffer, so even a part of one leaves no trace in the
  // command buffer.
  EXPECT_EQ(CommandBuffer(), Bytes(64, 0));
  EXPECT_EQ(device->Disconnect(), 1);
  EXPECT_EQ(device->claimed, 0);
  EXPECT_EQ(Sim().Counter("usb_release_interface"), 1);
}

INSTANTIATE_TEST_SUITE_P(Faults, IdentityTransfer,
                         ::testing::Values("no-identity", "short-write#1=0", "short-read#2=63"),
                         [](const auto& info) { return testsupport::TestName(info.param); });

TEST_F(DongleSim, ConnectGivesZeroWithNothingOpenWhenThereIsNoDongle) {
  ASSERT_TRUE(Sim().Configure("buses=none"));
  EXPECT_EQ(device->Connect(), dongle::CONNECT_NOT_FOUND);
  EXPECT_EQ(device->claimed, 0);
  EXPECT_EQ(Sim().Counter("transfers"), 0);
}

struct StatusCase {
  const char* fault;
  // A pointer to a member function, so one test body can run all three commands.
  int (BdmDongle::*command)();
  std::uint8_t code;
  int status;
};

class StatusCommand : public DongleSim, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusCommand, SendsItsCodeOverTheLastPacketAndGivesTheStatus) {
  const StatusCase& c = GetParam();
  ASSERT_EQ(device->Connect(), dongle::CONNECT_OK);
  // The commands before this one leave the target ready for it; the fault hits this one.
  if (c.code != dongle::CMD_SYNC) {
    ASSERT_EQ(device->Sync(), 1);
  }
  if (c.code == dongle::CMD_ERASE) {
    ASSERT_EQ(device->InitFlash(), 1);
  }
  // The fault is set only now. Set earlier, it could strike the sync or the init that merely
  // prepares the target.
  ASSERT_TRUE(Sim().Configure(c.fault));
  // Something recognisable in the bytes that the command does not set.
  std::memcpy(device->commandBuffer + 1, Pattern(63, 4).data(), 63);
  const Bytes before = CommandBuffer();
  const std::size_t mark = Mark();
  // The status comes back as an unsigned byte: 0x80 and 0xFF are 128 and 255, not negative
  // numbers, and no value but 0 is turned into something else.
  EXPECT_EQ((device.get()->*c.command)(), c.status);
  const auto transfers = TransfersSince(mark);
  ASSERT_EQ(transfers.size(), 2u);
  // Of the 64 bytes only the first is set by the command. The pattern put behind it must go out
  // untouched.
  EXPECT_EQ(transfers[0].bytes, Overlay(before, {c.code}));
  EXPECT_EQ(CommandBuffer(), transfers[1].bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, StatusCommand,
    ::testing::Values(StatusCase{"sync=0x80", &BdmDongle::Sync, dongle::CMD_SYNC, 0x80},
                      StatusCase{"sync=0", &BdmDongle::Sync, dongle::CMD_SYNC, 0},
                      StatusCase{"init=0xFF", &BdmDongle::InitFlash, dongle::CMD_INIT_FLASH, 0xFF},
                      StatusCase{"init=0", &BdmDongle::InitFlash, dongle::CMD_INIT_FLASH, 0},
                      StatusCase{"erase=2", &BdmDongle::Erase, dongle::CMD_ERASE, 2},
                      StatusCase{"erase=0", &BdmDongle::Erase, dongle::CMD_ERASE, 0}),
    [](const auto& info) { return testsupport::TestName(info.param.fault); });

TEST_F(DongleSim, AStatusCommandWhoseResponseFailsGivesZero) {
  ASSERT_EQ(device->Connect(), dongle::CONNECT_OK);
  // Connect takes transfers 1 and 2, the sync is 3 and its response 4.
  ASSERT_TRUE(Sim().Configure("short-read#4=63"));
  const Bytes before = CommandBuffer();
  EXPECT_EQ(device->Sync(), 0);
  // A response of 63 bytes is not copied, so the buffer still holds the command that was sent.
  EXPECT_EQ(CommandBuffer(), Overlay(before, {dongle::CMD_SYNC}));
}

TEST_F(DongleSim, WriteBlockOfTheSecondFlashBlockMatchesTheWireExample) {
  Ready();
  const Bytes block = Pattern(64, 0x40);
  const Bytes before = CommandBuffer();
  const std::size_t mark = Mark();
  EXPECT_EQ(device->WriteBlock(PFLASH_BASE + 64, block.data(), 64, 0x06), 1);
  const auto transfers = TransfersSince(mark);
  ASSERT_EQ(transfers.size(), 4u) << TraceSince(mark);
  // 0x20 is the data-out code, followed by the length 64 in four bytes, low byte first.
  EXPECT_EQ(Head(transfers[0].bytes, 5), (Bytes{0x20, 0x40, 0x00, 0x00, 0x00}));
  EXPECT_EQ(transfers[0].bytes, Overlay(before, {0x20, 0x40, 0x00, 0x00, 0x00}));
  EXPECT_TRUE(transfers[1].write);
  EXPECT_EQ(transfers[1].endpoint, 0x01);
  EXPECT_EQ(transfers[1].bytes, block);
  // The program packet is the code 0x14, the flash command 0x06, the address and the length.
  // Address 0x7E0040 goes as 7E, 40, 00: high byte, low byte, middle byte.
  EXPECT_EQ(Head(transfers[2].bytes, 9), (Bytes{0x14, 0x06, 0x7E, 0x40, 0x00, 0x40, 0x00, 0x00, 0x00}));
  // Bytes 9-63 of the program packet are the block's own.
  EXPECT_EQ(transfers[2].bytes, Overlay(block, {0x14, 0x06, 0x7E, 0x40, 0x00, 0x40, 0x00, 0x00, 0x00}));
  EXPECT_FALSE(transfers[3].write);
  EXPECT_EQ(transfers[3].size, 64);
  // The response lies over the program packet in the command buffer, so the next block's data-out
  // packet will carry these bytes behind its own five.
  EXPECT_EQ(CommandBuffer(), transfers[3].bytes);
  EXPECT_EQ(TargetBytes(PFLASH_BASE + 64, 64), block);
}

struct AddressCase {
  std::uint32_t address;
  int flashCommand;
  // The first nine bytes of the program packet. The addresses are chosen with three different
  // bytes, so the unusual order shows: 0x101FC0 goes as 10, C0, 1F and 0x12345678 as 34, 78, 56.
  Bytes programHead;
  int status;
};

class ProgramPacket : public DongleSim, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(ProgramPacket, CarriesTheAddressHighByteFirstThenLowThenMiddle) {
  const AddressCase& c = GetParam();
  Ready();
  const Bytes block = Pattern(64, 0x11);
  const std::size_t mark = Mark();
  EXPECT_EQ(device->WriteBlock(c.address, block.data(), 64, c.flashCommand), c.status);
  const auto transfers = TransfersSince(mark);
  // All four transfers take place even for an address that the target refuses. The refusal is
  // known only from the status in the last one.
  ASSERT_EQ(transfers.size(), 4u);
  EXPECT_EQ(Head(transfers[2].bytes, 9), c.programHead);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, ProgramPacket,
    ::testing::Values(
        // The last EEPROM block.
        AddressCase{DFLASH_BASE + 127 * 64, 0x11, {0x14, 0x11, 0x10, 0xC0, 0x1F, 0x40, 0x00, 0x00, 0x00}, 1},
        AddressCase{PFLASH_BASE + 0x1FFC0, 0x06, {0x14, 0x06, 0x7F, 0xC0, 0xFF, 0x40, 0x00, 0x00, 0x00}, 1},
        // Bits 24-31 are not sent; the target refuses what lies outside its memories, and the
        // flash command keeps only its low 8 bits.
        AddressCase{0x12345678, 0x106, {0x14, 0x06, 0x34, 0x78, 0x56, 0x40, 0x00, 0x00, 0x00}, 0}),
    [](const auto& info) { return "At_" + testsupport::HexName(info.param.address, 6); });

TEST_F(DongleSim, WriteBlockSendsNothingMoreWhenItsFirstPacketFails) {
  Ready();
  // Identity 1-2, sync, init and erase 3-8: the data-out packet is transfer 9.
  ASSERT_TRUE(Sim().Configure("short-write#9=0"));
  const Bytes block = Pattern(64, 1);
  const std::size_t mark = Mark();
  EXPECT_EQ(device->WriteBlock(PFLASH_BASE, block.data(), 64, 0x06), 0);
  // Had the data or the program packet followed all the same, the dongle would have taken them
  // without the announcement they belong to.
  EXPECT_EQ(TransfersSince(mark).size(), 1u);
  // The memory still reads as Ready's erase left it.
  EXPECT_EQ(TargetBytes(PFLASH_BASE, 64), Bytes(64, 0xFF));
}

TEST_F(DongleSim, WriteBlockGivesTheStatusOfItsProgramResponse) {
  Ready();
  // The faults count program commands here and not transfers, so each of the two blocks gets its
  // own status.
  ASSERT_TRUE(Sim().Configure("program#1=0,program#2=0x42"));
  const Bytes block = Pattern(64, 1);
  EXPECT_EQ(device->WriteBlock(PFLASH_BASE, block.data(), 64, 0x06), 0);
  // 0x42 is passed on as it came and not reduced to 1. A caller that tests for 1 and one that
  // tests for not 0 would see this result differently.
  EXPECT_EQ(device->WriteBlock(PFLASH_BASE + 64, block.data(), 64, 0x06), 0x42);
}

// What a packed block write must keep: the packets on the wire, what the dongle made of
// them, the target and the command buffer afterwards; only the number of transfers
// differs.
struct BlockRun {
  std::vector<std::string> packets;
  // The dongle's own lines in the trace, which show how it understood the packets and not only
  // that they arrived.
  std::vector<std::string> dongleLines;
  Bytes target;
  Bytes commandBuffer;
  std::size_t transfers = 0;
  // The statuses of the two blocks added up, so 2 stands for both giving 1.
  int status = -1;
};

struct PackedCase {
  const char* name;
  std::uint32_t address;
  std::uint32_t length;
  int flashCommand;
  std::size_t packedTransfers;  // of the two blocks
};

class PackedBlock : public DongleSim, public ::testing::WithParamInterface<PackedCase> {
 protected:
  // Two blocks, the second one after the first (its program packet carries what the
  // first left in the command buffer), on a fresh dongle and a fresh simulator.
  BlockRun Write(bool packed) {
    // The test calls this twice, so the second run has to begin with an empty trace and fresh
    // memories again. SetUp's reset covers only the first.
    Sim().Reset();
    // A new device brings a zeroed command buffer. With the old one, the first packets of the
    // second run would carry bytes of the first.
    device = std::make_unique<BdmDongle>();
    device->packedBlocks = packed;
    Ready();
    const PackedCase& c = GetParam();
    const std::size_t mark = Mark();
    BlockRun run;
    const Bytes first = Pattern(c.length, 3), second = Pattern(c.length, 90);
    run.status = device->WriteBlock(c.address, first.data(), c.length, c.flashCommand);
    // The sum hides which block failed, but the memory and the dongle's lines compared later tell.
    run.status += device->WriteBlock(c.address + c.length, second.data(), c.length, c.flashCommand);
    const auto transfers = TransfersSince(mark);
    run.transfers = transfers.size();
    // The transfers are taken apart into packets, so runs that group them differently can be
    // compared one to one.
    run.packets = dongletest::PacketsOf(transfers);
    run.dongleLines = dongletest::LinesStarting(TraceSince(mark), "DONGLE");
    run.target = TargetBytes(c.address, 2 * c.length);
    // The whole buffer is taken and not just its first packet: a block longer than 64 bytes leaves
    // data further back as well.
    run.commandBuffer.assign(device->commandBuffer, device->commandBuffer + dongle::COMMAND_BUFFER_SIZE);
    // The link is closed before the next run resets the simulator and replaces the device.
    device->Close();
    return run;
  }
};

TEST_P(PackedBlock, PutsTheSamePacketsOnTheWireAsThreeTransfers) {
  const BlockRun three = Write(false);
  const BlockRun packed = Write(true);
  EXPECT_EQ(three.status, 2);
  EXPECT_EQ(packed.status, 2);
  // Two blocks of four transfers. Packed, a block takes two: one out with data-out, data and
  // program packet together, and one in for the response.
  EXPECT_EQ(three.transfers, 8u);
  EXPECT_EQ(packed.transfers, GetParam().packedTransfers);
  EXPECT_EQ(packed.packets, three.packets);
  EXPECT_EQ(packed.dongleLines, three.dongleLines);
  EXPECT_EQ(packed.target, three.target);
  EXPECT_EQ(packed.commandBuffer, three.commandBuffer);
}

// A packed transfer adds two packets to the data, so 14 * 64 = 896 bytes of data become 1,024.
// With 100 or 32 bytes the count stays at 8, since packing is only possible when the data ends on
// a packet's edge.
INSTANTIATE_TEST_SUITE_P(
    Lengths, PackedBlock,
    ::testing::Values(PackedCase{"OnePacket", PFLASH_BASE, 64, 0x06, 4},
                      PackedCase{"TwoPackets", DFLASH_BASE, 128, 0x11, 4},
                      // 1,024 bytes in one transfer, as many as the trace shows of one.
                      PackedCase{"FourteenPackets", PFLASH_BASE, 14 * 64, 0x06, 4},
                      // A short data packet would end the transfer: three transfers, as without.
                      PackedCase{"NotWholePackets", PFLASH_BASE, 100, 0x06, 8},
                      PackedCase{"LessThanAPacket", DFLASH_BASE, 32, 0x11, 8}),
    [](const ::testing::TestParamInfo<PackedCase>& info) { return info.param.name; });

TEST_F(DongleSim, APackedBlockThatArrivesShortFailsAndReadsNothing) {
  Ready();
  device->packedBlocks = true;
  // Identity 1-2, sync, init and erase 3-8: the packed block is transfer 9.
  ASSERT_TRUE(Sim().Configure("short-write#9=100"));
  const Bytes block = Pattern(64, 1);
  const std::size_t mark = Mark();
  // 100 of 192 bytes cover the announcement and part of the data but not the program packet, so
  // the block must count as failed.
  EXPECT_EQ(device->WriteBlock(PFLASH_BASE, block.data(), 64, 0x06), 0);
  const auto transfers = TransfersSince(mark);
  // No read follows: a program command that never arrived has no response, and waiting for one
  // would only run into the time-out.
  ASSERT_EQ(transfers.size(), 1u);
  EXPECT_EQ(transfers[0].size, 192);
  EXPECT_EQ(transfers[0].result, 100);
  EXPECT_EQ(TargetBytes(PFLASH_BASE, 64), Bytes(64, 0xFF));
}

TEST_F(DongleSim, ReadMemoryMatchesTheWireExample) {
  ASSERT_EQ(device->Connect(), dongle::CONNECT_OK);
  ASSERT_EQ(device->Sync(), 1);
  const Bytes stored = Pattern(16, 0x21);
  ASSERT_TRUE(Sim().WriteMemory(PFLASH_BASE, stored.data(), 16));
  const std::size_t mark = Mark();
  Bytes destination(16, 0);
  EXPECT_EQ(device->ReadMemory(PFLASH_BASE, destination.data(), 16), 1);
  EXPECT_EQ(destination, stored);
  const auto transfers = TransfersSince(mark);
  ASSERT_EQ(transfers.size(), 4u) << TraceSince(mark);
  // 0x15 is the read code and bytes 5 to 8 are the length 16, low byte first. The address in bytes
  // 1 to 4 is FE, FE, 00, 00 for 0x7E0000, so it is not written the way the program packet writes
  // it.
  EXPECT_EQ(Head(transfers[0].bytes, 9), (Bytes{0x15, 0xFE, 0xFE, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00}));
  EXPECT_FALSE(transfers[1].write);
  EXPECT_EQ(transfers[1].size, 64);
  // The data-in packet is laid over the response just read, so its bytes from 5 on are still the
  // response's.
  EXPECT_EQ(transfers[2].bytes, Overlay(transfers[1].bytes, {0x21, 0x40, 0x00, 0x00, 0x00}));
  EXPECT_FALSE(transfers[3].write);
  EXPECT_EQ(transfers[3].endpoint, 0x81);
  EXPECT_EQ(transfers[3].size, 16);
}

TEST_F(DongleSim, ReadMemoryStopsAtAStatusOfZero) {
  ASSERT_EQ(device->Connect(), dongle::CONNECT_OK);
  ASSERT_EQ(device->Sync(), 1);
  ASSERT_TRUE(Sim().Configure("read=0"));
  const std::size_t mark = Mark();
  Bytes destination(16, 0x5A);
  EXPECT_EQ(device->ReadMemory(PFLASH_BASE, destination.data(), 16), 0);
  EXPECT_EQ(destination, Bytes(16, 0x5A));
  const auto transfers = TransfersSince(mark);
  // The read packet and its response only. After a status of 0 no data is asked for, so none is
  // left waiting on the link for a later command to trip over.
  ASSERT_EQ(transfers.size(), 2u);
  EXPECT_EQ(transfers[0].bytes[0], dongle::CMD_READ);
  EXPECT_FALSE(transfers[1].write);
}

TEST_F(DongleSim, ProgramPhraseAtTheLastFlashPhraseMatchesTheWireExample) {
  Ready();
  const Bytes phrase = {1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes before = CommandBuffer();
  const std::size_t mark = Mark();
  EXPECT_EQ(device->ProgramPhrase(PFLASH_BASE + 0x20000 - 8, phrase.data()), 1);
  const auto transfers = TransfersSince(mark);
  ASSERT_EQ(transfers.size(), 2u);
  // The phrase is at 0x7FFFF8, sent as 7F, F8, FF. Its 8 bytes travel in the command packet
  // itself, at 5 to 12, so no data transfer is needed; the flash command 0x06 is not the caller's
  // to choose.
  EXPECT_EQ(transfers[0].bytes, Overlay(before, {0x18, 0x06, 0x7F, 0xF8, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(TargetBytes(PFLASH_BASE + 0x20000 - 8, 8), phrase);
}

TEST_F(DongleSim, SendParamSendsTheLowEightBits) {
  ASSERT_EQ(device->Connect(), dongle::CONNECT_OK);
  const Bytes before = CommandBuffer();
  const std::size_t mark = Mark();
  EXPECT_EQ(device->SendParam(0x1A5), 1);
  const auto transfers = TransfersSince(mark);
  ASSERT_EQ(transfers.size(), 2u);
  // 0x1A5 loses its upper bits and goes out as A5 behind the code 0x17.
  EXPECT_EQ(transfers[0].bytes, Overlay(before, {0x17, 0xA5}));
  EXPECT_EQ(Sim().LastParam(), 0xA5);
}

TEST_F(DongleSim, SendEndSendsOnePacketAndReadsNothing) {
  ASSERT_EQ(device->Connect(), dongle::CONNECT_OK);
  ASSERT_EQ(device->Sync(), 1);
  const Bytes before = CommandBuffer();
  const std::size_t mark = Mark();
  EXPECT_EQ(device->SendEnd(), 1);
  const auto transfers = TransfersSince(mark);
  // No response is read after the end command. Code that waited for one would hang until the
  // time-out.
  ASSERT_EQ(transfers.size(), 1u);
  EXPECT_EQ(transfers[0].bytes, Overlay(before, {dongle::CMD_END}));
  // A packet that does not go out is the one failure it reports.
  ASSERT_TRUE(Sim().Configure("short-write#6=0"));
  // Connect, the sync and the first end command used transfers 1 to 5, so the fault on 6 strikes
  // this second one.
  EXPECT_EQ(device->SendEnd(), 0);
}

}  // namespace
