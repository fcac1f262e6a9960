// The dongle layer bound to the system's libusb 0.1 (libusb 0.1.12 on Debian, libusb-compat
// elsewhere), in this process, driving the simulated dongle behind an emulated usbfs: the
// bus walk, open, configuration and claim, packets and data byte for byte against the
// wire trace, a real time-out, unplugging, close and reopen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "SimHarness.h"
#include "dongle/BdmDongle.h"
#include "dongle/UsbLibrary.h"
#include "platform/Library.h"
#include "usbfs/EmulatedBus.h"

namespace {

using dongle::BdmDongle;
using dongletest::TransfersIn;
using Bytes = std::vector<std::uint8_t>;

// The tests write at this address and at 0x40 above it, and Memory looks up the same addresses on
// the emulated side.
constexpr std::uint32_t PFLASH_BASE = 0x7E0000;
// Linux's ETIMEDOUT, negated, as the trace prints the result of a transfer that ran out of time.
constexpr int ERR_TIMEDOUT = -110;

// Neighbouring bytes differ by 37, or by 38 where i crosses a multiple of eight, modulo 256. With
// seed 3 the bytes start 3, 40, 77, and byte 8 is 3 + 296 + 1 = 300, kept as 44. A shifted,
// swapped or blank block therefore does not compare equal by accident.
Bytes Pattern(std::size_t length, unsigned seed) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(seed + 37 * i + (i >> 3));
  return bytes;
}

// The bytes a command sets; the rest of its packet keeps what earlier exchanges left.
Bytes Head(const Bytes& packet, std::size_t length) {
  // The length is cut to the packet's own, so a short packet gives a short head and a failed
  // comparison, not a read past its end.
  return Bytes(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(std::min(length, packet.size())));
}

// A fresh emulated bus for each test, with its own fault text.
class RealStack : public ::testing::Test {
 protected:
  // The environment is set before the bus is made, and the bus stands before the device makes its
  // first USB call. The device is made but not connected, because tests differ in what Connect
  // should return.
  void Start(const char* faults = "") {
    setenv("CORVANTA_SIM_FAULTS", faults, 1);
    // A value inherited from the calling shell must not carry over into the test.
    unsetenv("CORVANTA_SIM_OUT");
    bus = std::make_unique<sim::usbfs::EmulatedBus>();
    ASSERT_EQ("", bus->Error());
    dongle::SetUsbLibraryName(nullptr);  // the system's, by its usual name
    device = std::make_unique<BdmDongle>();
  }
  // Disconnect comes before the count, so the closing calls are checked for violations too, and
  // the bus must still exist for them. Tests that have already disconnected, or never connected,
  // go through it again. The device is null if Start stopped at its bus check.
  void TearDown() override {
    if (device) device->Disconnect();
    if (bus) {
      EXPECT_EQ(0, bus->Counter("violations")) << bus->Trace();
    }
  }
  // Looks into the emulated memory directly, not over the link. It therefore confirms a write
  // independently of the device's ReadMemory, and it adds no transfers to the trace that the tests
  // count.
  Bytes Memory(std::uint32_t address, std::uint32_t length) {
    Bytes bytes(length);
    EXPECT_TRUE(bus->ReadMemory(address, bytes.data(), length));
    return bytes;
  }

  // Declared before the device so that it is destroyed after it.
  std::unique_ptr<sim::usbfs::EmulatedBus> bus;
  std::unique_ptr<BdmDongle> device;
};

TEST_F(RealStack, BusWalkFindsTheDongleBehindTheOtherDeviceAndClaimsIt) {
  Start();
  ASSERT_EQ(dongle::CONNECT_OK, device->Connect()) << bus->Trace();
  EXPECT_NE(nullptr, device->GetHandle());
  const std::string trace = bus->Trace();
  // The three lines are searched as one string, so they must follow one another directly, with no
  // other traced call between them.
  EXPECT_NE(std::string::npos, trace.find("usb_open dev=1/2 (28E9:0002) -> h=1 dongle=1\n"
                                          "usb_set_configuration h=1 dongle=1 configuration=1 -> 0\n"
                                          "usb_claim_interface h=1 dongle=1 interface=0 -> 0\n"))
      << trace;
  EXPECT_EQ(std::string::npos, trace.find("dev=1/1")) << "the other vendor's device is left alone";
  const auto transfers = TransfersIn(trace);
  // Connect costs exactly two transfers, a packet out and a packet in. Later tests number their
  // transfers from this, so a sync is transfers 3 and 4.
  ASSERT_EQ(2u, transfers.size()) << trace;
  EXPECT_EQ(Bytes(64, 0), transfers[0].bytes) << "the zero-filled first packet";
  EXPECT_EQ(0x01, transfers[0].endpoint);
  EXPECT_EQ(0x81, transfers[1].endpoint);
  EXPECT_EQ(64, transfers[1].result);
  EXPECT_EQ(0,
            std::memcmp(transfers[1].bytes.data(), dongle::DONGLE_IDENTITY, sizeof dongle::DONGLE_IDENTITY));
}

struct Refusal {
  const char* faults;
  const char* lastCall;  // the call whose refusal the trace shows; null: nothing opened
};
// GoogleTest finds this by its name and prints the fault text for the parameter instead of the
// struct's raw bytes.
void PrintTo(const Refusal& r, std::ostream* os) {
  *os << r.faults;
}

// RealStack is a plain fixture that the TEST_F cases share, so the parameter is mixed in through
// the interface class instead of TestWithParam.
class RealStackRefusal : public RealStack, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RealStackRefusal, LeavesTheLinkClosed) {
  Start(GetParam().faults);
  // A refused configuration or claim is reported like an absent dongle, not as an I/O failure, and
  // no packet may have gone out by then.
  EXPECT_EQ(dongle::CONNECT_NOT_FOUND, device->Connect());
  EXPECT_EQ(0, device->claimed);
  EXPECT_EQ(0, bus->Counter("transfers"));
  if (GetParam().lastCall) {
    EXPECT_NE(std::string::npos, bus->Trace().find(GetParam().lastCall)) << bus->Trace();
  } else {
    EXPECT_EQ(0, bus->Counter("usb_open"));
  }
}

// The results are negated Linux error numbers: -32 is EPIPE and -16 is EBUSY.
INSTANTIATE_TEST_SUITE_P(
    Faults, RealStackRefusal,
    ::testing::Values(Refusal{"buses=none", nullptr},
                      Refusal{"config-refused", "usb_set_configuration h=1 dongle=1 configuration=1 -> -32"},
                      Refusal{"claim-refused", "usb_claim_interface h=1 dongle=1 interface=0 -> -16"}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in a parameter's name, so
      // "buses=none" becomes "buses_none".
      std::string name = info.param.faults;
      for (char& c : name)
        if (c == '-' || c == '=') c = '_';
      return name;
    });

TEST_F(RealStack, BlockAndReadBackTravelByteForByte) {
  Start();
  ASSERT_EQ(dongle::CONNECT_OK, device->Connect());
  ASSERT_EQ(1, device->Sync());
  ASSERT_EQ(1, device->InitFlash());
  ASSERT_EQ(1, device->Erase());
  const Bytes block = Pattern(64, 3);
  // Sync, InitFlash and Erase have to succeed first, hence the ASSERTs above: a failure there
  // would make this result meaningless.
  ASSERT_EQ(1, device->WriteBlock(PFLASH_BASE + 0x40, block.data(), 64, 0x06)) << bus->Trace();
  EXPECT_EQ(block, Memory(PFLASH_BASE + 0x40, 64));
  Bytes back(64);
  ASSERT_EQ(1, device->ReadMemory(PFLASH_BASE + 0x40, back.data(), 64));
  EXPECT_EQ(block, back);

  const auto t = TransfersIn(bus->Trace());
  // Four exchanges of two transfers make eight, and the block write and the read back add four
  // each. This is an ASSERT because the lines below index up to t[15].
  ASSERT_EQ(16u, t.size()) << bus->Trace();
  // identity 0-1, sync 2-3, init 4-5, erase 6-7, then data out, data, program, status.
  EXPECT_EQ((Bytes{0x20, 64, 0, 0, 0}), Head(t[8].bytes, 5));
  EXPECT_EQ(block, t[9].bytes);
  // The address 0x7E0040 travels as its top byte 0x7E and then its low sixteen bits, low byte
  // first, as 0x40 0x00. The length 64 follows, also low byte first.
  EXPECT_EQ((Bytes{0x14, 0x06, 0x7E, 0x40, 0x00, 64, 0, 0, 0}), Head(t[10].bytes, 9));
  EXPECT_EQ(0x01, t[11].bytes.at(0));
  // read, its status, data in, the data.
  EXPECT_EQ((Bytes{0x15, 0xFE, 0xFE, 0x40, 0x00, 64, 0, 0, 0}), Head(t[12].bytes, 9));
  EXPECT_EQ((Bytes{0x21, 64, 0, 0, 0}), Head(t[14].bytes, 5));
  EXPECT_EQ(block, t[15].bytes);
  // Commands, statuses and data alike move as full 64-byte packets, writes on endpoint 0x01 and
  // reads on 0x81.
  for (const auto& transfer : t) {
    EXPECT_EQ(transfer.write ? 0x01 : 0x81, transfer.endpoint);
    EXPECT_EQ(64, transfer.size);
    EXPECT_EQ(64, transfer.result);
  }
}

// The one test that waits out the link's whole time-out: the identity is never answered.
TEST_F(RealStack, AnUnansweredReadTimesOutAndTheLinkStillWorks) {
  Start("no-identity#1");
  // The device was opened and claimed, so this is an I/O failure and not CONNECT_NOT_FOUND. The
  // link stays open, which is what lets Sync succeed below without another Connect.
  EXPECT_EQ(dongle::CONNECT_IO_FAILED, device->Connect());
  const std::string trace = bus->Trace();
  // Transfer 1 is the identity request, which goes out; transfer 2 is the read that waits for its
  // answer.
  EXPECT_NE(std::string::npos, trace.find("xfer=2 -> " + std::to_string(ERR_TIMEDOUT))) << trace;
  EXPECT_NE(std::string::npos, trace.find("FAULT time-out: the identity request was never answered"))
      << trace;
  EXPECT_EQ(1, device->Sync()) << "the link works after the time-out";
}

// A dongle that takes 1.5 s to program a block is still heard: the link waits long enough.
TEST_F(RealStack, ASlowBlockIsStillConfirmed) {
  Start("block-latency=1500000");
  ASSERT_EQ(dongle::CONNECT_OK, device->Connect());
  ASSERT_EQ(1, device->Sync());
  ASSERT_EQ(1, device->InitFlash());
  ASSERT_EQ(1, device->Erase());
  const Bytes block = Pattern(64, 9);
  // The status read of this call has to outlast the 1,500,000 microseconds of latency set above.
  EXPECT_EQ(1, device->WriteBlock(PFLASH_BASE, block.data(), 64, 0x06)) << bus->Trace();
  EXPECT_EQ(block, Memory(PFLASH_BASE, 64));
}

TEST_F(RealStack, UnplugAfterATransferFailsTheNextAndStillCloses) {
  // Transfers 1 and 2 are the identity and 3 and 4 the sync, so Sync still succeeds and InitFlash
  // is the first to meet the missing device.
  Start("unplug#4");
  ASSERT_EQ(dongle::CONNECT_OK, device->Connect());
  ASSERT_EQ(1, device->Sync());
  EXPECT_EQ(0, device->InitFlash());
  // Disconnect reports success even though releasing the interface returns -19, ENODEV: a vanished
  // device must not keep the link from closing.
  EXPECT_EQ(1, device->Disconnect());
  EXPECT_NE(std::string::npos, bus->Trace().find("FAULT unplug: device 1/2 is gone after transfer 4"));
  EXPECT_NE(std::string::npos, bus->Trace().find("usb_release_interface h=1 dongle=1 interface=0 -> -19"));
}

TEST_F(RealStack, UnplugDuringAPacketWriteFailsTheCommand) {
  // Transfer 3 is the packet Sync writes. The write reports 0 bytes moved instead of 64, and Sync
  // has to take that as a failure.
  Start("unplug-during#3");
  ASSERT_EQ(dongle::CONNECT_OK, device->Connect());
  EXPECT_EQ(0, device->Sync());
  EXPECT_EQ(0, bus->Counter("CMD_SYNC")) << "the packet never reached the dongle";
  EXPECT_NE(std::string::npos, bus->Trace().find("usb_bulk_write h=1 dongle=1 ep=0x01 size=64 xfer=3 -> 0 |"))
      << bus->Trace();
}

TEST_F(RealStack, CloseAndReopenStartsANewSession) {
  Start();
  ASSERT_EQ(dongle::CONNECT_OK, device->Connect());
  ASSERT_EQ(1, device->Sync());
  EXPECT_EQ(1, device->Disconnect());
  EXPECT_EQ(0, device->claimed);
  ASSERT_EQ(dongle::CONNECT_OK, device->Connect());
  // Connect repeats only the identity exchange. The sync made before the close does not count for
  // the new handle, which the trace numbers h=2.
  EXPECT_EQ(0, device->InitFlash()) << "a new session needs a sync first";
  EXPECT_EQ(1, device->Sync());
  EXPECT_NE(std::string::npos, bus->Trace().find("usb_close h=1 dongle=1 -> 0\n")) << bus->Trace();
  EXPECT_NE(std::string::npos, bus->Trace().find("usb_open dev=1/2 (28E9:0002) -> h=2 dongle=1"))
      << bus->Trace();
}

// The other system library over the same device: libusb-1.0 walks sysfs, asks for a string
// with a control URB and moves the identity over the bulk endpoints.
TEST_F(RealStack, LibusbOneZeroFindsAndDrivesTheDongleToo) {
  Start();
  platform::LibraryHandle usb = platform::LoadLibrary("libusb-1.0.so.0");
  ASSERT_NE(nullptr, usb) << "libusb-1.0-0 is not installed";
  // Gives null for a name the library lacks; the ASSERT below checks all the pointers before the
  // first call.
  auto fn = [&](const char* name) { return platform::FindSymbol(usb, name); };
  // The signatures are written out by hand, with void* for the library's opaque types. Nothing
  // checks them against its header, so they must match the library's own exactly.
  auto init = reinterpret_cast<int (*)(void**)>(fn("libusb_init"));
  auto quit = reinterpret_cast<void (*)(void*)>(fn("libusb_exit"));
  auto openIds =
      reinterpret_cast<void* (*)(void*, std::uint16_t, std::uint16_t)>(fn("libusb_open_device_with_vid_pid"));
  auto close = reinterpret_cast<void (*)(void*)>(fn("libusb_close"));
  auto claim = reinterpret_cast<int (*)(void*, int)>(fn("libusb_claim_interface"));
  auto text = reinterpret_cast<int (*)(void*, std::uint8_t, unsigned char*, int)>(
      fn("libusb_get_string_descriptor_ascii"));
  auto bulk = reinterpret_cast<int (*)(void*, unsigned char, unsigned char*, int, int*, unsigned)>(
      fn("libusb_bulk_transfer"));
  ASSERT_TRUE(init && quit && openIds && close && claim && text && bulk);
  void* context = nullptr;
  ASSERT_EQ(0, init(&context));
  void* h = openIds(context, 0x28E9, 0x0002);
  ASSERT_NE(nullptr, h) << bus->Trace();
  unsigned char serial[64] = {};
  // The result is the text's length without its terminator: "SIM-0001" has 8 characters.
  EXPECT_EQ(8, text(h, 3, serial, sizeof serial));
  EXPECT_STREQ("SIM-0001", reinterpret_cast<char*>(serial));
  ASSERT_EQ(0, claim(h, 0));
  // Sixty-four zero bytes are the identity request, the same packet Connect sends first. The reply
  // is then read over them.
  unsigned char packet[64] = {};
  int moved = 0;
  EXPECT_EQ(0, bulk(h, 0x01, packet, 64, &moved, 5000));
  EXPECT_EQ(64, moved);
  EXPECT_EQ(0, bulk(h, 0x81, packet, 64, &moved, 5000));
  EXPECT_EQ(64, moved);
  EXPECT_EQ(0, std::memcmp(packet, dongle::DONGLE_IDENTITY, sizeof dongle::DONGLE_IDENTITY));
  // libusb-1.0 wants each handle closed before its context is ended.
  close(h);
  quit(context);
}

}  // namespace
