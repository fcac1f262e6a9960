// Several dongles on the buses (dongles=N): each with its serial number, its target, its
// files, counters and transfer numbers, its own faults (@K:), and transfers on different
// dongles running side by side.
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "SimFixture.h"
#include "support/TempDir.h"

namespace simtest {
namespace {

using GetStringSimpleFn = int (*)(void*, int, char*, std::size_t);

// Adds access by dongle number to the common fixture. Connect(int) hides the base class's Connect
// without arguments, so tests on this fixture have to say which dongle they mean.
class SimSeveral : public SimTest {
 protected:
  // The serial number string the dongle answers; "" when its descriptor names none.
  std::string Serial(void* dev) {
    // Descriptor index 0 means that the device has no such string, so there is nothing to open or
    // ask for.
    const int index = SerialIndex(dev);
    if (index == 0) return "";
    auto getString = reinterpret_cast<GetStringSimpleFn>(sim.Symbol("usb_get_string_simple"));
    SimClient::Handle h = sim.usb_open(dev);
    char text[256] = {};
    // The call returns the length or a negative error. A failed open is turned into -1 too, so
    // both end as "(error)" and cannot pass for a dongle without a serial number.
    const int got = h ? getString(h, index, text, sizeof text) : -1;
    if (h) sim.usb_close(h);
    return got < 0 ? "(error)" : std::string(text, static_cast<std::size_t>(got));
  }
  // Opens dongle k (from 1) and checks its identity; null when it cannot be opened.
  SimClient::Handle Connect(int k) {
    // Dongles are numbered from 1 and the list from 0, so k must be at least 1; a k past the end
    // gives null.
    std::vector<void*> dongles = sim.Dongles();
    if (k > static_cast<int>(dongles.size())) return nullptr;
    SimClient::Handle h = sim.Open(dongles[static_cast<std::size_t>(k - 1)]);
    if (h && sim.Command(h, {0x00}) < 0) return nullptr;
    return h;
  }
};

struct SerialCase {
  // The text given to sim_configure, which also makes the test's name.
  const char* faults;
  // In the order the dongles are listed; the length doubles as the expected dongle count.
  std::vector<std::string> serials;
};
// GoogleTest finds this by argument type and prints the text in failure messages in place of the
// struct's raw bytes.
void PrintTo(const SerialCase& c, std::ostream* os) {
  *os << c.faults;
}

class SimSerials : public SimSeveral, public ::testing::WithParamInterface<SerialCase> {};

TEST_P(SimSerials, EachDongleAnswersItsSerialNumber) {
  ASSERT_EQ(sim.sim_configure(GetParam().faults), 1);
  std::vector<std::string> serials;
  for (void* dev : sim.Dongles()) serials.push_back(Serial(dev));
  EXPECT_EQ(serials, GetParam().serials);
  EXPECT_EQ(sim.sim_dongle_count(), static_cast<int>(GetParam().serials.size()));
  EXPECT_EQ(Violations(), 0) << sim.Trace();
}

// Items may stand in any order and be separated by a comma or a semicolon. An empty place between
// bars gives a dongle without a serial number, and dongles beyond the list fall back to their own
// number: X|Y with four dongles continues with SIM-0003, not SIM-0001. The pair of buses=two
// shares one serial number, and buses=none outweighs dongles=4.
INSTANTIATE_TEST_SUITE_P(
    Layouts, SimSerials,
    ::testing::Values(SerialCase{"", {"SIM-0001"}}, SerialCase{"dongles=1", {"SIM-0001"}},
                      SerialCase{"buses=two", {"SIM-0001", "SIM-0001"}},
                      SerialCase{"dongles=3", {"SIM-0001", "SIM-0002", "SIM-0003"}},
                      SerialCase{"dongles=3, serials=LINE-A||Line C", {"LINE-A", "", "Line C"}},
                      SerialCase{"serials=X|Y;dongles=4", {"X", "Y", "SIM-0003", "SIM-0004"}},
                      SerialCase{"dongles=16",
                                 {"SIM-0001", "SIM-0002", "SIM-0003", "SIM-0004", "SIM-0005", "SIM-0006",
                                  "SIM-0007", "SIM-0008", "SIM-0009", "SIM-0010", "SIM-0011", "SIM-0012",
                                  "SIM-0013", "SIM-0014", "SIM-0015", "SIM-0016"}},
                      SerialCase{"dongles=4,buses=none", {}}),
    [](const ::testing::TestParamInfo<SerialCase>& info) {
      // GoogleTest accepts letters, digits and underscores in a parameter name and refuses an
      // empty one, so the case without any text needs a name given here.
      return *info.param.faults ? Identifier(info.param.faults) : std::string("Default");
    });

TEST_F(SimSeveral, DonglesHaveNamesOfTheirOwnOnBothBuses) {
  // An odd number shows how the split is rounded: three on the first bus, two on the second.
  ASSERT_EQ(sim.sim_configure("dongles=5"), 1);
  std::vector<std::string> names;
  for (void* dev : sim.Dongles()) names.push_back(BusName(DeviceBus(dev)) + ":" + DeviceName(dev));
#if defined(_WIN32)
  EXPECT_THAT(names, testing::ElementsAre("bus-0:\\\\.\\libusb0-0018--0x28e9-0x0002",
                                          "bus-0:\\\\.\\libusb0-0019--0x28e9-0x0002",
                                          "bus-0:\\\\.\\libusb0-0020--0x28e9-0x0002",
                                          "bus-1:\\\\.\\libusb0-0033--0x28e9-0x0002",
                                          "bus-1:\\\\.\\libusb0-0034--0x28e9-0x0002"));
#else
  // Addresses begin at 2 on the first bus and at 1 on the second, so an address alone does not
  // identify a dongle.
  EXPECT_THAT(names, testing::ElementsAre("001:002", "001:003", "001:004", "002:001", "002:002"));
#endif
}

// What is done on one dongle shows in its target, files and counters only.
TEST_F(SimSeveral, EachDongleKeepsItsTargetFilesAndCounters) {
  testsupport::TempDir dir;
  ASSERT_EQ(sim.sim_set_output_folder(dir.path().string().c_str()), 1);
  ASSERT_EQ(sim.sim_configure("dongles=3"), 1);
  // The middle dongle is used so that a mix-up with either neighbour would show.
  SimClient::Handle h = Connect(2);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(sim.Prepare(h));
  const std::vector<std::uint8_t> block = Pattern(64, 0x31);
  ASSERT_EQ(sim.WriteBlock(h, PFLASH + 64, block, 0x06), 1);
  sim.Close(h);

  const std::vector<std::uint8_t> erased(64, 0xFF);
  EXPECT_EQ(sim.DongleMemory(2, PFLASH + 64, 64), block);
  EXPECT_EQ(sim.DongleMemory(1, PFLASH + 64, 64), erased);
  EXPECT_EQ(sim.DongleMemory(3, PFLASH + 64, 64), erased);
  EXPECT_EQ(sim.Memory(PFLASH + 64, 64), erased) << "sim_read_memory reads dongle 1";
  // The highest number a layout can have is 16; beyond it the read gives an empty result, not
  // erased bytes.
  EXPECT_EQ(sim.DongleMemory(17, PFLASH, 1), std::vector<std::uint8_t>()) << "no dongle 17";

  const std::vector<std::uint8_t> pflash2 = testsupport::ReadBytes(dir.File("pflash-2.bin"));
  ASSERT_EQ(pflash2.size(), 0x20000u);
  EXPECT_EQ(std::vector<std::uint8_t>(pflash2.begin() + 64, pflash2.begin() + 128), block);
  EXPECT_EQ(testsupport::ReadBytes(dir.File("dflash-2.bin")), std::vector<std::uint8_t>(0x2000, 0xFF));
  // A close writes its own dongle's files; sim_write_files (and the exit) every dongle's.
  EXPECT_FALSE(std::filesystem::exists(dir.File("pflash.bin")));
  // After this the files of dongles 1 and 3 exist as well. Dongle 1's memory files carry no
  // number, dongle 2's end in -2, and so on.
  ASSERT_EQ(sim.sim_write_files(), 1);
  EXPECT_EQ(testsupport::ReadBytes(dir.File("pflash.bin")), std::vector<std::uint8_t>(0x20000, 0xFF));
  EXPECT_EQ(testsupport::ReadBytes(dir.File("pflash-3.bin")), std::vector<std::uint8_t>(0x20000, 0xFF));

  EXPECT_THAT(ReadText(dir.File("counters-2.txt")), testing::HasSubstr("\nprogrammed_blocks 1\n"));
  // Unlike the memory files, dongle 1's counters do carry a number, because counters.txt holds the
  // total of the process.
  EXPECT_THAT(ReadText(dir.File("counters-1.txt")), testing::HasSubstr("\nprogrammed_blocks 0\n"));
  EXPECT_THAT(ReadText(dir.File("counters.txt")), testing::HasSubstr("\nprogrammed_blocks 1\n"));
  EXPECT_EQ(sim.DongleCounter(2, "CMD_PROGRAM"), 1);
  EXPECT_EQ(sim.DongleCounter(1, "CMD_PROGRAM"), 0);
  EXPECT_EQ(sim.DongleCounter(2, "usb_close"), 1);
  // An unknown name gives -1, which keeps it apart from a counter that is still 0.
  EXPECT_EQ(sim.DongleCounter(2, "nonsense"), -1);
  EXPECT_EQ(sim.Counter("usb_init"), 1) << "the process's own calls count in its total";
  // Each dongle numbers its own transfers, and every line says which dongle it concerns.
  const std::string trace = sim.Trace();
  // The handle is h=1, being the first one opened, while the dongle is 2: handle numbers and
  // dongle numbers are independent.
  EXPECT_THAT(trace,
              testing::HasSubstr("usb_bulk_write h=1 dongle=2 ep=0x01 size=64 timeout=5000 xfer=1 -> 64"));
  EXPECT_THAT(trace, testing::HasSubstr(
                         "\nDONGLE CMD_PROGRAM fc=0x06 addr=0x7E0040 len=64 -> 0x01 [h=1 dongle=2]\n"));
  sim.sim_set_output_folder("");
}

// The two dongles of buses=two keep driving one target.
TEST_F(SimSeveral, TwoDonglesOfTheOldLayoutShareTheirTarget) {
  ASSERT_EQ(sim.sim_configure("buses=two"), 1);
  SimClient::Handle h = Connect(2);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(sim.Prepare(h));
  ASSERT_EQ(sim.WriteBlock(h, PFLASH, Pattern(64, 7), 0x06), 1);
  // Written through dongle 2 and read through dongle 1, the one that Memory looks at. With
  // dongles=2 the same read would find erased bytes.
  EXPECT_EQ(sim.Memory(PFLASH, 64), Pattern(64, 7));
  EXPECT_THAT(sim.Trace(), testing::HasSubstr("usb_open dev=2/1 (28E9:0002) -> h=1 dongle=2\n"));
}

// Faults with @K: act on dongle K alone; those without act on each dongle, which counts its
// own commands and transfers.
struct AddressedCase {
  const char* faults;
  // The vector's length also says how many dongles the test visits.
  std::vector<int> statuses;  // per dongle: the first block's status, -1 a failed transfer, -2 not opened
};
void PrintTo(const AddressedCase& c, std::ostream* os) {
  *os << c.faults;
}

class SimAddressed : public SimSeveral, public ::testing::WithParamInterface<AddressedCase> {};

TEST_P(SimAddressed, ActOnTheirDongle) {
  ASSERT_EQ(sim.sim_configure(GetParam().faults), 1);
  std::vector<int> statuses;
  // The dongles are visited one after another, each closed before the next is opened, so a fault's
  // count on one must not have been used up by an earlier one.
  for (int k = 1; k <= static_cast<int>(GetParam().statuses.size()); ++k) {
    SimClient::Handle h = Connect(k);
    if (!h) {
      statuses.push_back(-2);
      continue;
    }
    // A failure during Prepare and one during the block both end as -1; any other value is the
    // status byte that the dongle answered.
    statuses.push_back(sim.Prepare(h) ? sim.WriteBlock(h, PFLASH, Pattern(64, 1), 0x06) : -1);
    sim.Close(h);
  }
  EXPECT_EQ(statuses, GetParam().statuses) << sim.Trace();
  // An injected fault is the dongle's behaviour and must not be recorded as a mistake of the
  // client.
  EXPECT_EQ(Violations(), 0) << sim.Trace();
}

// program#1=0 without an address gives {0, 0}, since each dongle has a first program command of
// its own; with @2: it gives {1, 0}. An address may come before the dongles item it depends on,
// and blanks around it are ignored.
INSTANTIATE_TEST_SUITE_P(Faults, SimAddressed,
                         ::testing::Values(AddressedCase{"dongles=2,@2:program#1=0", {1, 0}},
                                           AddressedCase{"dongles=2,program#1=0", {0, 0}},
                                           AddressedCase{"dongles=3,@1:open-fails", {-2, 1, 1}},
                                           AddressedCase{"@3:unplug#4, dongles=3", {1, 1, -1}},
                                           AddressedCase{"dongles=2;@2:claim-refused", {1, -2}},
                                           AddressedCase{"dongles=3,@2:short-write#3=0", {1, -1, 1}},
                                           AddressedCase{"dongles=2, @ 1 : program=0x80", {0x80, 1}}),
                         [](const ::testing::TestParamInfo<AddressedCase>& info) {
                           return Identifier(info.param.faults);
                         });

TEST_F(SimSeveral, OneBusHoldsThemAll) {
  ASSERT_EQ(sim.sim_configure("dongles=3,one-bus"), 1);
  std::vector<std::string> names;
  for (void* dev : sim.Dongles()) names.push_back(BusName(DeviceBus(dev)) + ":" + DeviceName(dev));
#if defined(_WIN32)
  EXPECT_THAT(names, testing::ElementsAre("bus-0:\\\\.\\libusb0-0018--0x28e9-0x0002",
                                          "bus-0:\\\\.\\libusb0-0019--0x28e9-0x0002",
                                          "bus-0:\\\\.\\libusb0-0020--0x28e9-0x0002"));
#else
  // With two buses the third dongle would be 002:001; one-bus gives it the next address on the
  // first.
  EXPECT_THAT(names, testing::ElementsAre("001:002", "001:003", "001:004"));
#endif
}

// The bus and the layout belong to every dongle.
TEST_F(SimSeveral, BusItemsAreCheckedAndNeverAddressed) {
  // Beside malformed values, this refuses an address on usb and on one-bus, which hold for the
  // whole layout.
  for (const char* text : {"usb=half-speed", "usb", "@1:usb=full-speed", "@2:one-bus", "one-bus=1",
                           "command-time", "command-time=-5"})
    EXPECT_EQ(sim.sim_configure(text), 0) << text;
  // command-time describes a single dongle and so may be addressed. @2 is accepted although the
  // text sets no number of dongles.
  for (const char* text : {"usb=full-speed", "usb=instant", "command-time=20", "@2:command-time=30"})
    EXPECT_EQ(sim.sim_configure(text), 1) << text;
}

TEST_F(SimSeveral, BadLayoutsAndAddressesAreRefused) {
  // The texts cover counts outside 1 to 16, a control character in a serial number, addresses that
  // are out of range or not numbers, addresses with nothing after them, and layout items behind an
  // address. In the last one a valid dongles=2 precedes the bad item.
  const char* const bad[] = {
      "dongles=0",    "dongles=17", "dongles",       "serials=A|B\x01",  "@0:sync=1",
      "@17:sync=1",   "@x:sync=1",  "@2:",           "@2:dongles=3",     "@2 : buses=two",
      "@2:serials=A", "@2",         "@2:frobnicate", "dongles=2,@2:sync"};
  for (const char* text : bad) EXPECT_EQ(sim.sim_configure(text), 0) << text;
  // Each refused text adds exactly one error, however many items it has.
  EXPECT_EQ(sim.Counter("errors"), static_cast<long long>(std::size(bad)));
  // Had the valid half of "dongles=2,@2:sync" been applied, the count would be 2.
  EXPECT_EQ(sim.sim_dongle_count(), 1) << "nothing of a refused text is applied";
}

// A dongle in the middle of a slow transfer holds up no other: while dongle 1's transfer
// waits out its latency, dongle 2 runs a whole session.
TEST_F(SimSeveral, ASlowTransferOnOneDongleHoldsUpNoOther) {
  ASSERT_EQ(sim.sim_configure("dongles=2"), 1);
  SimClient::Handle first = Connect(1);
  SimClient::Handle second = Connect(2);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Set after both dongles are connected, because dongle 1's identity exchange would otherwise be
  // slowed too. The open handles stay usable across this call.
  ASSERT_EQ(sim.sim_configure("@1:latency=3000000"), 1);
  // Atomic, because the thread sets it while the main thread reads it.
  std::atomic<bool> firstDone{false};
  // The main thread spins until dongle 1 has counted the sync. From then on the write is known to
  // be under way, and dongle 2's session really overlaps it.
  std::thread slow([&] {
    std::uint8_t sync[64] = {0x10};
    sim.Write(first, sync, 64);
    firstDone = true;
  });
  while (sim.DongleCounter(1, "CMD_SYNC") < 1) std::this_thread::yield();
  ASSERT_TRUE(sim.Prepare(second));
  EXPECT_EQ(sim.WriteBlock(second, PFLASH, Pattern(64, 2), 0x06), 1);
  EXPECT_EQ(sim.ReadMemory(second, PFLASH, 64), Pattern(64, 2));
  sim.Close(second);
  // Has to be looked at before the join, after which the flag is set in any case.
  EXPECT_FALSE(firstDone) << "dongle 2 had to wait for dongle 1";
  // The thread still uses the first handle, so it must end before that handle is closed.
  slow.join();
  sim.Close(first);
  EXPECT_EQ(Violations(), 0) << sim.Trace();
}

// Four clients at once, each on its own dongle: every target, counter and numbering comes
// out as if each had run alone, and each line of a call stays with the call.
TEST_F(SimSeveral, ClientsOnDifferentDonglesRunSideBySide) {
  constexpr int DONGLES = 4, BLOCKS = 24;
  ASSERT_EQ(sim.sim_configure("dongles=4"), 1);
  std::vector<SimClient::Handle> handles;
  for (int k = 1; k <= DONGLES; ++k) handles.push_back(Connect(k));
  for (SimClient::Handle h : handles) ASSERT_NE(h, nullptr);
  // Dongle 1 stands for all of them: each has had just the identity's two transfers so far.
  const long long before = sim.DongleCounter(1, "transfers");
  // Each thread writes its own element, so no lock is needed; the vector must not grow while they
  // run.
  std::vector<int> good(DONGLES, 0);
  std::vector<std::thread> threads;
  for (int k = 0; k < DONGLES; ++k) {
    // k is captured by value, since the loop changes it while the threads are running.
    threads.emplace_back([&, k] {
      // A client of its own (the same library) for each thread.
      SimClient client;
      // A thread that gives up leaves its count at 0, which the comparison after the join reports.
      if (!client.Load()) return;
      SimClient::Handle h = handles[static_cast<std::size_t>(k)];
      if (!client.Prepare(h)) return;
      for (int b = 0; b < BLOCKS; ++b) {
        const std::uint32_t at = PFLASH + 64 * static_cast<std::uint32_t>(b);
        // The seed differs between dongles at the same address (block 0 has 0, 16, 32 and 48), so
        // data that reached the wrong target is noticed. The largest, 16 * 3 + 23 = 71, fits a
        // byte.
        const std::vector<std::uint8_t> data = Pattern(64, static_cast<std::uint8_t>(16 * k + b));
        if (client.WriteBlock(h, at, data, 0x06) == 1 && client.ReadMemory(h, at, 64) == data) ++good[k];
      }
      client.Close(h);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good, std::vector<int>(DONGLES, BLOCKS));
  for (int k = 1; k <= DONGLES; ++k) {
    // The last block, at offset 64 * 23 = 1472, with the seed its thread used; k counts from 1
    // here and from 0 there.
    EXPECT_EQ(sim.DongleMemory(k, PFLASH + 64 * (BLOCKS - 1), 64),
              Pattern(64, static_cast<std::uint8_t>(16 * (k - 1) + BLOCKS - 1)));
    EXPECT_EQ(sim.DongleCounter(k, "programmed_blocks"), BLOCKS);
    // Prepare 6, each block 4 + 4 (write, read back), on top of the identity's 2.
    EXPECT_EQ(sim.DongleCounter(k, "transfers"), before + 6 + BLOCKS * 8) << k;
  }
  EXPECT_EQ(sim.Counter("programmed_blocks"), DONGLES * BLOCKS);
  EXPECT_EQ(Violations(), 0) << sim.Trace();
  // Every call on a handle names its dongle; a note ends with the naming of the call line
  // above it.
  std::istringstream in(sim.Trace());
  // naming carries the handle and dongle of the latest call line down to the notes below it. If
  // another thread's call could come between a call and its notes, the two would disagree.
  std::string previous, naming;
  int notes = 0;
  for (std::string line; std::getline(in, line); previous = line) {
    if (line.rfind("usb_", 0) == 0 && line.find(" h=") != std::string::npos) {
      EXPECT_THAT(line, testing::HasSubstr(" dongle="));
    }
    if (line.rfind("usb_", 0) == 0) {
      const std::size_t h = line.find(" h=");
      // From "usb_bulk_write h=1 dongle=2 ep=0x01" this cuts "h=1 dongle=2". When dongle= is the
      // last thing on the line, end is npos and substr stops at the end of the line. Without a
      // handle both searches still run, but their result is not used.
      const std::size_t end = line.find(" ", line.find(" dongle=", h) + 1);
      naming = h == std::string::npos ? "" : line.substr(h + 1, end - h - 1);
    } else if (line.rfind("DONGLE ", 0) == 0) {
      ++notes;
      EXPECT_THAT(line, testing::EndsWith(" [" + naming + "]")) << "after: " << previous;
    }
  }
  // At least 4 * 24 * 3 = 288 notes, so that the loop cannot pass by finding none.
  EXPECT_GE(notes, DONGLES * BLOCKS * 3);
}

}  // namespace
}  // namespace simtest
