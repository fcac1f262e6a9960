// What the simulator records: the trace, the counters and the target's memories as files,
// and the environment variables that a process sets up the simulator with.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "SimFixture.h"
#include "support/TempDir.h"

namespace simtest {
namespace {

// The lines of text that begin with prefix, in order.
std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // getline drops the newline, so the results compare without one. A line shorter than prefix
  // compares unequal and is left out.
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
  return out;
}

// Written as the trace prints bytes, with single spaces between them and none at the end: Zeros(3)
// is "00 00 00".
std::string Zeros(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += i ? " 00" : "00";
  return out;
}

TEST_F(SimTest, TraceAndFilesDescribeTheSession) {
  testsupport::TempDir dir;
  ASSERT_EQ(sim.sim_set_output_folder(dir.path().string().c_str()), 1);
  SimClient::Handle h = Connect();
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(sim.Prepare(h));
  std::vector<std::uint8_t> block = Pattern(64, 0x40);
  ASSERT_EQ(sim.WriteBlock(h, PFLASH + 64, block, 0x06), 1);
  ASSERT_TRUE(sim.Send(h, {0x11}));
  sim.Close(h);

  const std::string trace = ReadText(dir.File("trace.txt"));
  EXPECT_EQ(trace, sim.Trace());
  EXPECT_EQ(Lines(trace, "usb_open "),
            std::vector<std::string>{"usb_open dev=1/2 (28E9:0002) -> h=1 dongle=1"});
  std::vector<std::string> writes = Lines(trace, "usb_bulk_write ");
  // One write for the identity, three for Prepare's commands, three for the block (announcement,
  // data, program command) and one for the 0x11 sent last. That last one has no read, which leaves
  // 1 + 3 + 1 = 5 reads.
  ASSERT_EQ(writes.size(), 8u);
  EXPECT_EQ(writes[0],
            "usb_bulk_write h=1 dongle=1 ep=0x01 size=64 timeout=5000 xfer=1 -> 64 | " + Zeros(64));
  // xfer numbers writes and reads together: the identity takes 1 and 2, Prepare 3 to 8, and the
  // block's announcement 9, so its data is transfer 10.
  EXPECT_EQ(writes[5].substr(0, writes[5].find(" | ")),
            "usb_bulk_write h=1 dongle=1 ep=0x01 size=64 timeout=5000 xfer=10 -> 64");
  // 73 characters of call text and 26 for nine bytes make the 99; the padding after them is not
  // compared. The address 0x7E0040 travels as 7E and then 40 00, low byte first, and the length 64
  // as 40 00 00 00.
  EXPECT_EQ(
      writes[6].substr(0, 99),
      "usb_bulk_write h=1 dongle=1 ep=0x01 size=64 timeout=5000 xfer=11 -> 64 | 14 06 7E 40 00 40 00 00 00");
  std::vector<std::string> reads = Lines(trace, "usb_bulk_read ");
  ASSERT_EQ(reads.size(), 5u);
  EXPECT_EQ(reads[1],
            "usb_bulk_read h=1 dongle=1 ep=0x81 size=64 timeout=5000 xfer=4 -> 64 | 01 10 01 " + Zeros(61));
  EXPECT_EQ(
      Lines(trace, "DONGLE CMD_PROGRAM "),
      std::vector<std::string>{"DONGLE CMD_PROGRAM fc=0x06 addr=0x7E0040 len=64 -> 0x01 [h=1 dongle=1]"});
  EXPECT_EQ(Lines(trace, "DONGLE CMD_IDENTIFY "),
            std::vector<std::string>{"DONGLE CMD_IDENTIFY -> \"" SIM_TEST_IDENTITY "\" [h=1 dongle=1]"});
  // A call's own line comes first, then what the dongle made of it.
  EXPECT_NE(trace.find("xfer=11 -> 64 | 14 06"), std::string::npos);
  // The order matters to a reader of the trace, who looks for the cause of a DONGLE line above it.
  EXPECT_LT(trace.find("xfer=11 -> 64"), trace.find("DONGLE CMD_PROGRAM"));
  EXPECT_TRUE(Lines(trace, "VIOLATION").empty());

  std::vector<std::uint8_t> pflash = testsupport::ReadBytes(dir.File("pflash.bin"));
  ASSERT_EQ(pflash.size(), 0x20000u);
  EXPECT_EQ(std::vector<std::uint8_t>(pflash.begin() + 64, pflash.begin() + 128), block);
  // Counts the erased bytes of the whole file, 131072 - 64, plus any 0xFF the pattern itself
  // holds, so a stray write outside the block would show.
  EXPECT_EQ(std::count(pflash.begin(), pflash.end(), 0xFF),
            0x20000 - 64 + std::count(block.begin(), block.end(), 0xFF));
  // Nothing was programmed here, yet the file is written at full size with erased bytes.
  EXPECT_EQ(testsupport::ReadBytes(dir.File("dflash.bin")), std::vector<std::uint8_t>(0x2000, 0xFF));
  const std::string counters = ReadText(dir.File("counters.txt"));
  // The newline belongs to the search text: without it "usb_open 1" would also match a count of
  // 10.
  for (const char* line :
       {"usb_init 1\n", "usb_open 1\n", "usb_close 1\n", "usb_claim_interface 1\n",
        "usb_release_interface 1\n", "CMD_PROGRAM 1\n", "CMD_SYNC 1\n", "CMD_END 1\n", "violations 0\n"})
    EXPECT_NE(counters.find(line), std::string::npos) << line << counters;
  sim.sim_set_output_folder("");
}

TEST_F(SimTest, TraceIsKeptInMemoryOnlyWhenAsked) {
  sim.sim_keep_trace(0);
  SimClient::Handle h = Connect();
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(sim.Prepare(h));
  ASSERT_EQ(sim.WriteBlock(h, PFLASH, Pattern(64, 3), 0x06), 1);
  EXPECT_EQ(sim.Trace(), "") << "nothing kept, and no folder: no trace at all";
  EXPECT_EQ(sim.Counter("programmed_blocks"), 1) << "the counters count all the same";
  EXPECT_EQ(sim.Memory(PFLASH, 64), Pattern(64, 3));

  // A folder gets every line from when it is named, the packets' bytes too.
  testsupport::TempDir dir;
  // Connect and Prepare ran before the folder was named, so their transfers must be missing from
  // the file.
  ASSERT_EQ(sim.sim_set_output_folder(dir.path().string().c_str()), 1);
  ASSERT_EQ(sim.WriteBlock(h, PFLASH + 64, Pattern(64, 4), 0x06), 1);
  sim.Close(h);
  const std::string file = ReadText(dir.File("trace.txt"));
  EXPECT_EQ(file.rfind("SIM output folder ", 0), 0u) << file;
  EXPECT_EQ(Lines(file, "DONGLE CMD_PROGRAM ").size(), 1u) << file;
  // Just the second block's writes: its announcement, its data and its program command.
  EXPECT_EQ(Lines(file, "usb_bulk_write ").size(), 3u) << file;
  EXPECT_NE(file.find(" | 14 06 7E 40 00 40 00 00 00"), std::string::npos) << file;
  EXPECT_EQ(sim.Trace(), "");
  sim.sim_set_output_folder("");

  // Asked again: kept from then on.
  sim.sim_keep_trace(1);
  // The reset leaves a line of its own as the whole trace, which shows both that keeping is on
  // again and that nothing older was held back.
  sim.sim_reset();
  EXPECT_EQ(sim.Trace(), "SIM reset\n");
}

TEST_F(SimTest, FilesAreRewrittenAtEveryClose) {
  testsupport::TempDir dir;
  ASSERT_EQ(sim.sim_set_output_folder(dir.path().string().c_str()), 1);
  // Both rounds program the same address with different patterns, so a file left over from the
  // first close would fail the second round. The close counter runs on across sessions: 1, then 2.
  for (std::uint8_t round = 1; round <= 2; ++round) {
    SimClient::Handle h = Connect();
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(sim.Prepare(h));
    ASSERT_EQ(sim.WriteBlock(h, DFLASH, Pattern(64, round), 0x11), 1);
    sim.Close(h);
    std::vector<std::uint8_t> dflash = testsupport::ReadBytes(dir.File("dflash.bin"));
    ASSERT_EQ(dflash.size(), 0x2000u);
    EXPECT_EQ(std::vector<std::uint8_t>(dflash.begin(), dflash.begin() + 64), Pattern(64, round));
    EXPECT_NE(ReadText(dir.File("counters.txt")).find("usb_close " + std::to_string(round) + "\n"),
              std::string::npos);
  }
  sim.sim_set_output_folder("");
}

class SimEnvironment : public SimTest {
 protected:
  // The variables are cleared first, because sim_restart reads the environment again; the other
  // way round this test's settings would stay in the simulator for the next one.
  void TearDown() override {
    for (const char* name : {"CORVANTA_SIM_OUT", "CORVANTA_SIM_FAULTS", "CORVANTA_SIM_IDENTITY",
                             "CORVANTA_SIM_PFLASH", "CORVANTA_SIM_DFLASH"})
      SetEnv(name, "");
    sim.sim_restart();
  }
};

TEST_F(SimEnvironment, ProcessSetsUpTheSimulatorThroughTheEnvironment) {
  testsupport::TempDir dir;
  std::vector<std::uint8_t> preload = Pattern(0x20000, 7);
  testsupport::WriteBytes(dir.File("in-pflash.bin"), preload);
  SetEnv("CORVANTA_SIM_OUT", dir.File("out"));
  SetEnv("CORVANTA_SIM_FAULTS", "sync#1=0x80; erase=0x42");
  SetEnv("CORVANTA_SIM_IDENTITY", "OTHER FIRMWARE 2.0");
  SetEnv("CORVANTA_SIM_PFLASH", dir.File("in-pflash.bin"));
  // The environment is read here, so every variable must be set before this call.
  sim.sim_restart();

  EXPECT_EQ(sim.Memory(PFLASH, 0x20000), preload);
  SimClient::Handle h = sim.Open();
  ASSERT_NE(h, nullptr);
  sim.Command(h, {0x00});
  EXPECT_EQ(IdentityAnswer(), "OTHER FIRMWARE 2.0");
  EXPECT_TRUE(sim.ReadMemory(h, PFLASH, 8).empty()) << "no reading before the sync";
  // The fault sync#1 changes the answer to the first sync but not its effect: the read that
  // follows succeeds, while the same kind of read before the sync gave nothing.
  EXPECT_EQ(sim.Command(h, {0x10}), 0x80);
  EXPECT_EQ(sim.ReadMemory(h, PFLASH + 8, 8),
            std::vector<std::uint8_t>(preload.begin() + 8, preload.begin() + 16));
  EXPECT_EQ(sim.Command(h, {0x12}), 1);
  // Without a #n the fault is not tied to one particular erase. Again the answer alone is altered,
  // as the memory check below shows.
  EXPECT_EQ(sim.Command(h, {0x13}), 0x42);
  EXPECT_EQ(sim.Memory(PFLASH, 16), std::vector<std::uint8_t>(16, 0xFF)) << "the erase was carried out";
  sim.Close(h);
  EXPECT_NE(ReadText(dir.File("out/trace.txt"))
                .find("\nSIM faults from CORVANTA_SIM_FAULTS: sync#1=0x80; erase=0x42\n"),
            std::string::npos);
  EXPECT_EQ(testsupport::ReadBytes(dir.File("out/pflash.bin")), std::vector<std::uint8_t>(0x20000, 0xFF));
}

TEST_F(SimEnvironment, BadSettingsAreErrorsAndChangeNothing) {
  testsupport::TempDir dir;
  // A D-flash image needs 0x2000 bytes. The 100 here are zeros, so even a partial load would be
  // visible among the 0xFF bytes checked below.
  testsupport::WriteBytes(dir.File("short.bin"), std::vector<std::uint8_t>(100, 0));
  SetEnv("CORVANTA_SIM_DFLASH", dir.File("short.bin"));
  SetEnv("CORVANTA_SIM_PFLASH", dir.File("missing.bin"));
  // The first item is valid and the second is not. The sync answering 1 at the end of the test
  // shows that the valid one was dropped along with the bad one.
  SetEnv("CORVANTA_SIM_FAULTS", "sync=0x80,bogus");
  SetEnv("CORVANTA_SIM_IDENTITY", "bad \\q escape");
  sim.sim_restart();
  // One error for each of the four bad variables: a refused setting does not stop the others from
  // being examined.
  EXPECT_EQ(sim.Counter("errors"), 4);
  EXPECT_EQ(sim.TraceCount("\nERROR "), 4) << sim.Trace();
  EXPECT_EQ(sim.Memory(DFLASH, 0x2000), std::vector<std::uint8_t>(0x2000, 0xFF));
  SimClient::Handle h = Connect();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(sim.Command(h, {0x10}), 1);
}

}  // namespace
}  // namespace simtest
