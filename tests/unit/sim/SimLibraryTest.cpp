// The simulated library through its C interface: what it exports, the buses it shows, and
// the dongle and target behind them.
#include <functional>
#include <set>

#include "SimFixture.h"

namespace simtest {
namespace {

#if defined(_WIN32)
// Drives the simulated USB library through the function pointers in SimClient and checks results
// against its counters, trace and memory model. Parameterised suites cover the bus layouts, the
// commands the target refuses and the misuse of the protocol; single tests follow whole sessions
// and the less used entry points. A refusal is an orderly answer with status 0, while a violation
// is counted separately, and many tests end by checking that count. SimTest resets the library
// before each of its tests, so counters and memory start afresh.
const char* const BUS1 = "bus-0";
const char* const BUS2 = "bus-1";
#else
const char* const BUS1 = "001";
const char* const BUS2 = "002";
#endif

// Uses plain TEST because it loads the variants itself and needs no session.
TEST(SimExports, EachVariantLacksExactlyItsEntryPoint) {
  for (auto [variant, missing] :
       {std::pair{"no-reset-ex", "usb_reset_ex"}, std::pair{"no-bulk-write", "usb_bulk_write"}}) {
    platform::LibraryHandle library = platform::LoadLibrary(LibraryPath(variant).c_str());
    ASSERT_NE(library, nullptr) << LibraryPath(variant);
    // Were both paths to give one handle, the symbol checks below would examine the default
    // library instead of the variant.
    ASSERT_NE(library, platform::LoadLibrary(LibraryPath().c_str()))
        << "the variant must be a library of its own";
    // Comparing two booleans checks both directions: the named entry point must be absent, and the
    // others in the list must be present.
    for (const char* name : USB_ENTRY_POINTS)
      EXPECT_EQ(platform::FindSymbol(library, name) == nullptr, std::string(name) == missing)
          << variant << ": " << name;
  }
}

// The fault text goes to sim_configure as it stands. The devices are listed in the order the walk
// must meet them, with duplicates kept.
struct WalkCase {
  const char* faults;
  std::vector<DeviceId> devices;
};
// GoogleTest finds this by argument-dependent lookup and prints the fault text in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const WalkCase& c, std::ostream* os) {
  *os << c.faults;
}

class SimWalk : public SimTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(SimWalk, BusesHoldTheirDevicesInOrder) {
  // The layout is configured before the first scan, since the scans below must already report it.
  ASSERT_EQ(sim.sim_configure(GetParam().faults), 1);
  EXPECT_EQ(sim.usb_get_busses(), nullptr) << "no bus before usb_find_busses";
  sim.usb_init();
  std::set<std::string> buses;
  // The set reduces the device list to distinct bus names: for "buses=two", three devices give two
  // buses.
  for (const DeviceId& d : GetParam().devices) buses.insert(d.bus);
  // In libusb 0.1 both scans return the number of changes since the previous one, so a first scan
  // counts everything it finds.
  EXPECT_EQ(sim.usb_find_busses(), static_cast<int>(buses.size()));
  EXPECT_EQ(sim.usb_find_devices(), static_cast<int>(GetParam().devices.size()));
  EXPECT_EQ(sim.Walk(), GetParam().devices);
  EXPECT_EQ(sim.usb_find_devices(), 0) << "a second scan finds no change";
  // Walks the raw lists again to check the back pointers: each device must name the bus whose list
  // holds it.
  for (const void* bus = sim.usb_get_busses(); bus; bus = NextBus(bus))
    for (const void* dev = BusDevices(bus); dev; dev = NextDevice(dev)) EXPECT_EQ(DeviceBus(dev), bus);
}

// "buses=none" takes away only the 0x28E9 device; the bus and its 0x1D6B entry remain. With
// "dongles=3" the third dongle lands on the second bus, so that case covers both equal neighbours
// on one bus and a device on another.
INSTANTIATE_TEST_SUITE_P(
    Layouts, SimWalk,
    ::testing::Values(WalkCase{"", {{BUS1, 0x1D6B, 0x0002}, {BUS1, 0x28E9, 0x0002}}},
                      WalkCase{"buses=none", {{BUS1, 0x1D6B, 0x0002}}},
                      WalkCase{"buses=two",
                               {{BUS1, 0x1D6B, 0x0002}, {BUS1, 0x28E9, 0x0002}, {BUS2, 0x28E9, 0x0002}}},
                      WalkCase{"dongles=3",
                               {{BUS1, 0x1D6B, 0x0002},
                                {BUS1, 0x28E9, 0x0002},
                                {BUS1, 0x28E9, 0x0002},
                                {BUS2, 0x28E9, 0x0002}}}),
    [](const ::testing::TestParamInfo<WalkCase>& info) {
      // GoogleTest needs a non-empty name of letters, digits and underscores. "buses=two" becomes
      // "buses_two", and the empty text needs a name of its own.
      return *info.param.faults ? Identifier(info.param.faults) : std::string("Default");
    });

// Follows a full session: connect, prepare, program one block in each memory, read back, end and
// close. The result is checked through the protocol, in the model's memory and in the counters.
TEST_F(SimTest, ProgramsBlocksAndReadsThemBack) {
  SimClient::Handle h = Connect();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(sim.usb_device(h), sim.Find()) << "usb_device gives the record that was opened";
  ASSERT_TRUE(sim.Prepare(h));

  // Pattern adds 7 per byte modulo 256, so the 64 values in a block all differ and a shifted or
  // repeated byte shows up. The two seeds keep the blocks distinguishable.
  const std::vector<std::uint8_t> flashBlock = Pattern(64, 0x11), eepromBlock = Pattern(64, 0x99);
  EXPECT_EQ(sim.WriteBlock(h, PFLASH + 64, flashBlock, 0x06), 1);
  // 0x100000 + 127 * 64 is 0x101FC0, so this block ends exactly at 0x102000, the end of D-Flash.
  EXPECT_EQ(sim.WriteBlock(h, DFLASH + 127 * 64, eepromBlock, 0x11), 1);
  EXPECT_EQ(sim.ReadMemory(h, PFLASH + 64, 64), flashBlock);
  EXPECT_EQ(sim.ReadMemory(h, DFLASH + 127 * 64, 64), eepromBlock);
  EXPECT_EQ(sim.ReadMemory(h, PFLASH, 16), std::vector<std::uint8_t>(16, 0xFF)) << "the rest stays erased";

  // Memory looks at the model directly. It adds nothing to CMD_READ, which stays at the three
  // ReadMemory calls above.
  EXPECT_EQ(sim.Memory(PFLASH + 64, 64), flashBlock);
  EXPECT_EQ(sim.Memory(DFLASH + 127 * 64, 64), eepromBlock);
  // Send does not wait for an answer, and 0x11 leaves none pending: the ProgramAfterEnd case sends
  // another command after it without a violation.
  EXPECT_TRUE(sim.Send(h, {0x11}));
  sim.Close(h);

  EXPECT_EQ(sim.Counter("usb_open"), 1);
  EXPECT_EQ(sim.Counter("usb_claim_interface"), 1);
  EXPECT_EQ(sim.Counter("usb_release_interface"), 1);
  EXPECT_EQ(sim.Counter("usb_close"), 1);
  EXPECT_EQ(sim.Counter("CMD_PROGRAM"), 2);
  EXPECT_EQ(sim.Counter("CMD_DATA_OUT"), 2);
  EXPECT_EQ(sim.Counter("CMD_READ"), 3);
  // Counts blocks that were really programmed, whereas CMD_PROGRAM counts commands; here both are
  // 2 because neither block was refused.
  EXPECT_EQ(sim.Counter("programmed_blocks"), 2);
  EXPECT_EQ(Violations(), 0) << sim.Trace();
}

TEST_F(SimTest, PhraseAndParameterCommands) {
  SimClient::Handle h = Connect();
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(sim.Prepare(h));
  // 0x7E0000 + 0x20000 - 8 is 0x7FFFF8, the last eight bytes of P-Flash, so the upper limit is
  // tested from the inside.
  const std::uint32_t lastPhrase = PFLASH + 0x20000 - 8;
  // The packet is the command 0x18, the flash command, the address bytes and then the eight data
  // bytes, all in one transfer with no separate data stage.
  std::vector<std::uint8_t> phrase = {0x18, 0x06};
  for (auto b : SimClient::Address(lastPhrase)) phrase.push_back(b);
  for (std::uint8_t b : {1, 2, 3, 4, 5, 6, 7, 8}) phrase.push_back(b);
  EXPECT_EQ(sim.Command(h, phrase), 1);
  EXPECT_EQ(sim.Memory(lastPhrase, 8), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // The data is identical to what is already there, so the refusal depends on the erased state and
  // not on a difference in content.
  EXPECT_EQ(sim.Command(h, phrase), 0) << "the phrase is no longer erased";
  phrase[1] = 0x11;
  EXPECT_EQ(sim.Command(h, phrase), 0) << "phrases go to P-Flash only";

  // -1 means that no parameter has arrived since the reset. A received byte is reported as 0 to
  // 255, so the two cannot be confused.
  EXPECT_EQ(sim.sim_last_param(), -1);
  EXPECT_EQ(sim.Command(h, {0x17, 0xA5}), 1);
  EXPECT_EQ(sim.sim_last_param(), 0xA5);
  EXPECT_EQ(Violations(), 0) << sim.Trace();
}

// Byte 0 of an answer is the status, byte 1 repeats the command and byte 2 is a running number.
// The identity query in Connect does not advance that number, so the sync that follows it is
// answer 1.
TEST_F(SimTest, ResponsesEchoTheCommandAndNumberTheAnswers) {
  SimClient::Handle h = Connect();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(sim.Command(h, {0x10}), 1);
  EXPECT_EQ(sim.lastResponse[1], 0x10);
  EXPECT_EQ(sim.lastResponse[2], 1);
  ASSERT_EQ(sim.Command(h, {0x12}), 1);
  EXPECT_EQ(sim.lastResponse[1], 0x12);
  EXPECT_EQ(sim.lastResponse[2], 2);
}

// Each case leaves the target model one step short; the last command must answer status 0
// and the target must stay erased.
struct Refusal {
  // Also serves as the GoogleTest case name, so it must be unique in the list and hold only
  // letters, digits and underscores.
  const char* name;
  bool prepared;  // sync, init flash and erase first
  // Returns the status of the last command, or -1 if a step leading up to it failed, so that a
  // broken set-up cannot pass as the expected 0.
  std::function<int(SimClient&, SimClient::Handle)> last;
  // True when the refused command must also be counted as a protocol violation.
  bool violation;
};
void PrintTo(const Refusal& c, std::ostream* os) {
  *os << c.name;
}

class SimRefusal : public SimTest, public ::testing::WithParamInterface<Refusal> {};

// Runs one case and checks that the refusal had no side effect on P-Flash.
TEST_P(SimRefusal, AnswersStatusZero) {
  SimClient::Handle h = Connect();
  ASSERT_NE(h, nullptr);
  if (GetParam().prepared) {
    ASSERT_TRUE(sim.Prepare(h));
  }
  // Takes all 128 KiB of P-Flash, so a stray write far from the addressed block is noticed too.
  std::vector<std::uint8_t> before = sim.Memory(PFLASH, 0x20000);
  EXPECT_EQ(GetParam().last(sim, h), 0);
  EXPECT_EQ(sim.Memory(PFLASH, 0x20000), before);
  // Exactly one refusal proves that the steps before the last command were accepted and that the
  // refusal came from the model.
  EXPECT_EQ(sim.TraceCount(" refused: "), 1) << sim.Trace();
  EXPECT_EQ(Violations(), GetParam().violation ? 1 : 0) << sim.Trace();
}

// Programs a fixed 64-byte pattern, so that a case varies only in address and flash command. The
// data starts 1, 8, 15.
int Block(SimClient& s, SimClient::Handle h, std::uint32_t address, int flashCommand) {
  return s.WriteBlock(h, address, Pattern(64, 1), flashCommand);
}

// The first three cases climb the required order of sync (0x10), init flash (0x12), erase (0x13)
// and program, leaving out one step each time. Most later cases start from a prepared target and
// get one thing wrong.
INSTANTIATE_TEST_SUITE_P(TargetModel, SimRefusal,
                         ::testing::Values(Refusal{"InitBeforeSync", false,
                                                   [](SimClient& s, SimClient::Handle h) {
                                                     return s.Command(h, {0x12});
                                                   },
                                                   false},
                                           Refusal{"EraseBeforeInit", false,
                                                   [](SimClient& s, SimClient::Handle h) {
                                                     return s.Command(h, {0x10}) == 1 ? s.Command(h, {0x13})
                                                                                      : -1;
                                                   },
                                                   false},
                                           Refusal{"ProgramBeforeErase", false,
                                                   [](SimClient& s, SimClient::Handle h) {
                                                     return s.Command(h, {0x10}) == 1 &&
                                                                    s.Command(h, {0x12}) == 1
                                                                ? Block(s, h, PFLASH, 0x06)
                                                                : -1;
                                                   },
                                                   false},
                                           Refusal{"ProgramAfterEnd", true,
                                                   [](SimClient& s, SimClient::Handle h) {
                                                     // The target was fully prepared, so only the 0x11
                                                     // that ends the session can cause the refusal.
                                                     return s.Send(h, {0x11}) ? Block(s, h, PFLASH, 0x06)
                                                                              : -1;
                                                   },
                                                   false},
                                           Refusal{"FlashCommandIntoDFlash", true,
                                                   [](SimClient& s, SimClient::Handle h) {
                                                     // 0x06 programs P-Flash and 0x11 programs D-Flash.
                                                     // This case and the next swap them, at addresses
                                                     // that are valid in themselves.
                                                     return Block(s, h, DFLASH, 0x06);
                                                   },
                                                   false},
                                           Refusal{"EepromCommandIntoPFlash", true,
                                                   [](SimClient& s, SimClient::Handle h) {
                                                     return Block(s, h, PFLASH, 0x11);
                                                   },
                                                   false},
                                           Refusal{"UnknownFlashCommand", true,
                                                   [](SimClient& s, SimClient::Handle h) {
                                                     return Block(s, h, PFLASH, 0x07);
                                                   },
                                                   false},
                                           Refusal{"BlockAcrossTheEndOfPFlash", true,
                                                   [](SimClient& s, SimClient::Handle h) {
                                                     // Starts at 0x7FFFE0, so 32 bytes fit and 32 would
                                                     // pass the end at 0x800000. The whole block must be
                                                     // refused, not cut short.
                                                     return Block(s, h, PFLASH + 0x20000 - 32, 0x06);
                                                   },
                                                   false},
                                           Refusal{"BlockAcrossTheEndOfDFlash", true,
                                                   [](SimClient& s, SimClient::Handle h) {
                                                     // Starts at 0x101FF8, where only 8 of the 64 bytes
                                                     // fit before 0x102000.
                                                     return Block(s, h, DFLASH + 0x2000 - 8, 0x11);
                                                   },
                                                   false},
                                           Refusal{"BlockOutsideBothMemories", true,
                                                   [](SimClient& s, SimClient::Handle h) {
                                                     // 0x200000 lies in the gap between the end of
                                                     // D-Flash at 0x102000 and the start of P-Flash at
                                                     // 0x7E0000.
                                                     return Block(s, h, 0x200000, 0x06);
                                                   },
                                                   false},
                                           Refusal{"LengthDiffersFromDataOut", true,
                                                   [](SimClient& s, SimClient::Handle h) {
                                                     std::vector<std::uint8_t> data = Pattern(64, 3);
                                                     // The transfer itself takes all 64 bytes although 32
                                                     // were announced; the mismatch is answered only when
                                                     // the program command asks for 64.
                                                     if (!s.Send(h, SimClient::DataOutPacket(32)) ||
                                                         s.Write(h, data.data(), 64) != 64)
                                                       return -1;
                                                     return s.Command(
                                                         h, SimClient::ProgramPacket(0x06, PFLASH, 64));
                                                   },
                                                   false},
                                           Refusal{"LessDataThanAnnounced", true,
                                                   [](SimClient& s, SimClient::Handle h) {
                                                     // The reverse case: 64 bytes announced and
                                                     // requested, but 32 delivered. A short data transfer
                                                     // is not a violation, unlike a short command packet.
                                                     std::vector<std::uint8_t> data = Pattern(32, 3);
                                                     if (!s.Send(h, SimClient::DataOutPacket(64)) ||
                                                         s.Write(h, data.data(), 32) != 32)
                                                       return -1;
                                                     return s.Command(
                                                         h, SimClient::ProgramPacket(0x06, PFLASH, 64));
                                                   },
                                                   false},
                                           Refusal{"ProgramWithoutItsData", true,
                                                   [](SimClient& s, SimClient::Handle h) {
                                                     // With no data stage at all the host has broken the
                                                     // protocol, so this is the one case in the list that
                                                     // expects a violation as well.
                                                     return s.Command(
                                                         h, SimClient::ProgramPacket(0x06, PFLASH, 64));
                                                   },
                                                   true},
                                           Refusal{"ReadBeforeSync", false,
                                                   [](SimClient& s, SimClient::Handle h) {
                                                     // ReadMemory gives bytes instead of a status, so an
                                                     // empty result is mapped to 0 and any data to 1.
                                                     return s.ReadMemory(h, PFLASH, 16).empty() ? 0 : 1;
                                                   },
                                                   false},
                                           Refusal{
                                               "ReadAddressWithoutBit7", true,
                                               [](SimClient& s, SimClient::Handle h) {
                                                 // Built by hand to control the address bytes: 0x15,
                                                 // four address bytes in which neither 0x7E has bit 7
                                                 // set, then the length 16 with its low byte first.
                                                 return s.Command(h, {0x15, 0x7E, 0x7E, 0, 0, 16, 0, 0, 0});
                                               },
                                               false},
                                           Refusal{"ReadOutsideTheMemories", true,
                                                   [](SimClient& s, SimClient::Handle h) {
                                                     // Starts at 0x7FFFF0, so 16 bytes lie inside P-Flash
                                                     // and 16 beyond it; no partial data may come back.
                                                     return s.ReadMemory(h, PFLASH + 0x1FFF0, 32).empty() ? 0
                                                                                                          : 1;
                                                   },
                                                   false}),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                           return std::string(info.param.name);
                         });

// Flash must be erased before it is programmed again, and a refused attempt must leave the first
// contents whole.
TEST_F(SimTest, ProgrammedBytesRefuseASecondProgram) {
  SimClient::Handle h = Connect();
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(sim.Prepare(h));
  EXPECT_EQ(Block(sim, h, PFLASH, 0x06), 1);
  // Uses a different pattern, so the memory check below can tell the old data from the new.
  EXPECT_EQ(sim.WriteBlock(h, PFLASH, Pattern(64, 50), 0x06), 0);
  EXPECT_EQ(sim.Memory(PFLASH, 64), Pattern(64, 1));
  // A new session's erase makes the block programmable again.
  ASSERT_TRUE(sim.Prepare(h));
  // Checked before programming again, to show that the erase itself restored 0xFF.
  EXPECT_EQ(sim.Memory(PFLASH, 64), std::vector<std::uint8_t>(64, 0xFF));
  EXPECT_EQ(sim.WriteBlock(h, PFLASH, Pattern(64, 50), 0x06), 1);
}

// One wrong use of the USB interface. Set-up failures return 0, which the test's check for a
// negative result rejects.
struct Misuse {
  const char* name;
  std::function<int(SimClient&)> act;  // returns the result of the misused call
};
void PrintTo(const Misuse& c, std::ostream* os) {
  *os << c.name;
}

class SimMisuse : public SimTest, public ::testing::WithParamInterface<Misuse> {};

// The call must fail, and the counter and the trace must both record exactly one violation. The
// leading newline in the search text matches the word only at the start of a line.
TEST_P(SimMisuse, IsAViolationAndFails) {
  EXPECT_LT(GetParam().act(sim), 0);
  EXPECT_EQ(Violations(), 1) << sim.Trace();
  EXPECT_EQ(sim.TraceCount("\nVIOLATION "), 1) << sim.Trace();
}

INSTANTIATE_TEST_SUITE_P(
    Protocol, SimMisuse,
    ::testing::Values(Misuse{"TransferBeforeClaim",
                             [](SimClient& s) {
                               // Opens through usb_open because SimClient's Open also claims the
                               // interface. The configuration is set, so the missing claim is the
                               // only thing wrong.
                               SimClient::Handle h = s.usb_open(s.Find());
                               std::uint8_t packet[64] = {};
                               return h && s.usb_set_configuration(h, 1) == 0 ? s.Write(h, packet, 64) : 0;
                             }},
                      Misuse{"TransferAfterClose",
                             [](SimClient& s) {
                               SimClient::Handle h = s.Open();
                               if (!h) return 0;
                               s.Close(h);
                               std::uint8_t packet[64] = {};
                               // Passes on the old handle value after closing it, which the
                               // library must answer with an error.
                               return s.Write(h, packet, 64);
                             }},
                      Misuse{"ReadWithNothingToRead",
                             [](SimClient& s) {
                               SimClient::Handle h = s.Open();
                               std::uint8_t packet[64];
                               // No command was sent after opening, so there is no answer to
                               // fetch.
                               return h ? s.Read(h, packet, 64) : 0;
                             }},
                      Misuse{"WrongEndpoint",
                             [](SimClient& s) {
                               SimClient::Handle h = s.Open();
                               char packet[64] = {};
                               // Calls the library directly because SimClient's Write takes no
                               // endpoint. The dongle's endpoints are 0x01 out and 0x81 in, so
                               // 0x02 does not exist.
                               return h ? s.usb_bulk_write(h, 0x02, packet, 64, 5000) : 0;
                             }}),
    [](const ::testing::TestParamInfo<Misuse>& info) { return std::string(info.param.name); });

TEST_F(SimTest, CommandPacketNot64BytesIsNotCarriedOut) {
  SimClient::Handle h = sim.Open();
  ASSERT_NE(h, nullptr);
  std::uint8_t packet[64] = {0x10};
  // The USB transfer succeeds and reports 32 bytes; only the command inside is ignored, as the
  // unchanged sync counter shows.
  EXPECT_EQ(sim.Write(h, packet, 32), 32);
  EXPECT_EQ(sim.Counter("CMD_SYNC"), 0);
  EXPECT_EQ(Violations(), 1);
}

TEST_F(SimTest, UnreadResponseIsAViolation) {
  SimClient::Handle h = Connect();
  ASSERT_NE(h, nullptr);
  // Send leaves the answer to the sync waiting, so the next command arrives too early. This
  // violation is recorded without failing the call, unlike those in SimMisuse.
  ASSERT_TRUE(sim.Send(h, {0x10}));
  EXPECT_EQ(sim.Command(h, {0x12}), 1) << "the second command is still carried out";
  EXPECT_EQ(Violations(), 1) << sim.Trace();
}

}  // namespace
}  // namespace simtest

namespace simtest {
namespace {

// Looks up an export that SimClient has no typed member for. The cast is unchecked: the signature
// given as Fn must match the exported function, or the call is undefined.
template <typename Fn>
Fn Symbol(SimClient& sim, const char* name) {
  return reinterpret_cast<Fn>(sim.Symbol(name));
}

// The entry points that the tool never calls still answer as a libusb would.
TEST_F(SimTest, DescriptorsStringsAndVersion) {
  SimClient::Handle h = sim.Open();
  ASSERT_NE(h, nullptr);
  auto getDescriptor =
      Symbol<int (*)(void*, unsigned char, unsigned char, void*, int)>(sim, "usb_get_descriptor");
  unsigned char device[18] = {};
  ASSERT_EQ(getDescriptor(h, 0x01, 0, device, sizeof device), 18);
  // USB descriptors store 16-bit values low byte first, so 0xE9 at offset 8 and 0x28 at offset 9
  // give 0x28E9.
  EXPECT_EQ(device[8] | device[9] << 8, 0x28E9);
  EXPECT_EQ(device[10] | device[11] << 8, 0x0002);
  unsigned char config[64] = {};
  // The buffer is larger than needed, and the result is the real length: 9 + 9 + 7 + 7 = 32.
  EXPECT_EQ(getDescriptor(h, 0x02, 0, config, sizeof config), 32)
      << "configuration, interface, two endpoints";
  EXPECT_EQ(config[5], 1) << "configuration value";

  auto control = Symbol<int (*)(void*, int, int, int, int, char*, int, int)>(sim, "usb_control_msg");
  char viaControl[18] = {};
  // The same request in raw form: 0x80 reads from the device, 0x06 is GET_DESCRIPTOR and 0x0100
  // means type 1, index 0. Both routes must give identical bytes.
  EXPECT_EQ(control(h, 0x80, 0x06, 0x0100, 0, viaControl, 18, 1000), 18);
  EXPECT_EQ(std::memcmp(viaControl, device, 18), 0);
  EXPECT_LT(control(h, 0x40, 0x01, 0, 0, viaControl, 0, 1000), 0) << "vendor requests stall";

  auto getString = Symbol<int (*)(void*, int, char*, size_t)>(sim, "usb_get_string_simple");
  char text[64] = {};
  // The result counts the 20 characters without the terminating zero.
  EXPECT_EQ(getString(h, 2, text, sizeof text), 20);
  EXPECT_STREQ(text, "Simulated BDM Dongle");
  EXPECT_LT(getString(h, 9, text, sizeof text), 0);

  auto strerror = Symbol<char* (*)()>(sim, "usb_strerror");
  // Must come after the failed string request above, because the text describes an error that has
  // already happened.
  EXPECT_NE(std::string(strerror()), "no error");

  // Mirrors the record that usb_get_version points to, four ints for the library and four for the
  // driver; the order matters because the fields are read in place.
  struct Version {
    int dll[4];
    int driver[4];
  };
  auto version = Symbol<const Version* (*)()>(sim, "usb_get_version");
  ASSERT_NE(version(), nullptr);
  EXPECT_EQ(version()->dll[0], 1);
  // The stalled request and the unknown string are ordinary USB errors and do not count as
  // protocol violations.
  EXPECT_EQ(Violations(), 0) << sim.Trace();
}

// Each direction has its own context, which goes through setup, submit, reap and free. The
// endpoint is fixed at setup, and reap returns the number of bytes moved.
TEST_F(SimTest, AsyncBulkTransfersTalkToTheDongleToo) {
  SimClient::Handle h = sim.Open();
  ASSERT_NE(h, nullptr);
  auto setup = Symbol<int (*)(void*, void**, unsigned char)>(sim, "usb_bulk_setup_async");
  auto submit = Symbol<int (*)(void*, char*, int)>(sim, "usb_submit_async");
  auto reap = Symbol<int (*)(void*, int)>(sim, "usb_reap_async");
  auto release = Symbol<int (*)(void**)>(sim, "usb_free_async");
  void* out = nullptr;
  void* in = nullptr;
  ASSERT_EQ(setup(h, &out, 0x01), 0);
  ASSERT_EQ(setup(h, &in, 0x81), 0);
  char packet[64] = {0x10};
  char response[64] = {};
  ASSERT_EQ(submit(out, packet, 64), 0);
  // The command is reaped before the read is submitted, since a read with no answer waiting is a
  // violation.
  EXPECT_EQ(reap(out, 5000), 64);
  ASSERT_EQ(submit(in, response, 64), 0);
  EXPECT_EQ(reap(in, 5000), 64);
  EXPECT_EQ(response[0], 1) << "the sync was answered";
  EXPECT_EQ(release(&out), 0);
  // The trace is examined while the second context is still held, which is why it shows two
  // submits but only one free.
  EXPECT_EQ(sim.TraceCount("\nusb_submit_async h=1 dongle=1 size=64 -> 0\n"), 2) << sim.Trace();
  EXPECT_EQ(sim.TraceCount("\nusb_free_async h=1 dongle=1 -> 0\n"), 1) << sim.Trace();
  // Freeing takes the address of the pointer and clears it, so the caller keeps no stale context.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(release(&in), 0);
  // The asynchronous path reaches the same command handling as usb_bulk_write, so the sync is
  // counted in the same place.
  EXPECT_EQ(sim.Counter("CMD_SYNC"), 1);
  EXPECT_EQ(Violations(), 0) << sim.Trace();
}

}  // namespace
}  // namespace simtest
