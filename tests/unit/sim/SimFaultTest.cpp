// The faults the simulator shows on request, each through sim_configure or the identity
// setters. Transfers are numbered from 1 over all bulk reads and writes: after Connect
// (identify out 1, answer in 2) and Prepare (3 to 8), a block takes 9 to 12.
#include <gmock/gmock.h>

#include <functional>

#include "SimFixture.h"

namespace simtest {
namespace {

TEST_F(SimTest, IdentityAnswerCanBeAnotherText) {
  ASSERT_EQ(sim.sim_set_identity("CORVANTA-BDM FW 0.99.1"), 1);
  SimClient::Handle h = sim.Open();
  ASSERT_NE(h, nullptr);
  sim.Command(h, {0x00});
  EXPECT_EQ(IdentityAnswer(), "CORVANTA-BDM FW 0.99.1");
}

TEST_F(SimTest, IdentityAnswerCanCarryBytesAfterItsNul) {
  // The doubled backslashes send the escapes as plain text, which the library decodes itself. The
  // visible text has 22 characters, so its NUL lands at index 22, 0x41 at 23, 0xFF at 24, and
  // padding starts at 25.
  ASSERT_EQ(sim.sim_set_identity("CORVANTA-BDM FW 1.00.0\\x00\\x41\\xff"), 1);
  SimClient::Handle h = sim.Open();
  ASSERT_NE(h, nullptr);
  sim.Command(h, {0x00});
  EXPECT_EQ(IdentityAnswer(), "CORVANTA-BDM FW 1.00.0");
  EXPECT_EQ(sim.lastResponse[23], 0x41);
  EXPECT_EQ(sim.lastResponse[24], 0xFF);
  EXPECT_EQ(sim.lastResponse[25], 0x00);

  std::string longer = std::string(SIM_TEST_IDENTITY) + "X";
  // This setter takes a length, so the X sits at index 22 where the NUL was, and the zero at 23
  // shows that the earlier 0x41 is gone.
  ASSERT_EQ(sim.sim_set_identity_bytes(longer.data(), static_cast<int>(longer.size())), 1);
  sim.Command(h, {0x00});
  EXPECT_EQ(sim.lastResponse[22], 'X') << "raw bytes, no NUL added";
  EXPECT_EQ(sim.lastResponse[23], 0) << "padded with zeros";
}

TEST_F(SimTest, UnansweredIdentityTimesOutAtOnce) {
  ASSERT_EQ(sim.sim_configure("no-identity"), 1);
  SimClient::Handle h = sim.Open();
  ASSERT_NE(h, nullptr);
  std::uint8_t packet[64] = {0x00};
  // Write and Read are called directly because Command turns every failed transfer into -1, which
  // would hide the timeout code.
  EXPECT_EQ(sim.Write(h, packet, 64), 64);
  EXPECT_EQ(sim.Read(h, packet, 64), ERR_TIMEDOUT);
  EXPECT_EQ(Violations(), 0) << sim.Trace();
  EXPECT_EQ(sim.Counter("faults"), 1);
}

TEST_F(SimTest, OnlyTheNamedIdentityRequestGoesUnanswered) {
  // The number counts identity requests, not transfers: the first and third are answered and only
  // the second fails. Command returns the first response byte, here the first character of the
  // identity.
  ASSERT_EQ(sim.sim_configure("no-identity#2"), 1);
  SimClient::Handle h = sim.Open();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(sim.Command(h, {0x00}), SIM_TEST_IDENTITY[0]);
  EXPECT_EQ(sim.Command(h, {0x00}), -1);
  EXPECT_EQ(sim.Command(h, {0x00}), SIM_TEST_IDENTITY[0]);
}

// A status fault answers its status; 0 also keeps the command from being carried out.
struct StatusCase {
  // Text for sim_configure. With #n the fault hits only the nth command of that name; without it,
  // as in init=0, it hits each one.
  const char* fault;
  std::vector<std::uint8_t> commands;  // sent in order, each answered
  // One expected answer per entry of commands, in the same order.
  std::vector<int> statuses;
};
void PrintTo(const StatusCase& c, std::ostream* os) {
  *os << c.fault;
}

class SimStatusFault : public SimTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(SimStatusFault, AnswersTheGivenStatus) {
  ASSERT_EQ(sim.sim_configure(GetParam().fault), 1);
  SimClient::Handle h = Connect();
  ASSERT_NE(h, nullptr);
  std::vector<int> statuses;
  for (std::uint8_t code : GetParam().commands) {
    // Programming needs its data sent first, so 0x14 stands for a whole WriteBlock. The number of
    // answers so far picks the address, giving each block its own 64 bytes: after sync, init and
    // erase, the first goes to PFLASH + 192 and the next to PFLASH + 256.
    if (code == 0x14)
      statuses.push_back(
          sim.WriteBlock(h, PFLASH + 64 * static_cast<std::uint32_t>(statuses.size()), Pattern(64, 5), 0x06));
    else
      statuses.push_back(sim.Command(h, {code}));
  }
  EXPECT_EQ(statuses, GetParam().statuses);
  EXPECT_EQ(Violations(), 0) << sim.Trace();
}

// A zero status has consequences for later commands: after sync#2=0 the init answers 0 too, and
// after erase#1=0 so does the program. A non-zero one such as 0x80 only changes the answer, so the
// next command still gives 1. The texts hold # and =, which gtest does not allow in test names,
// hence Identifier.
INSTANTIATE_TEST_SUITE_P(
    Faults, SimStatusFault,
    ::testing::Values(StatusCase{"sync#1=0x80", {0x10, 0x12}, {0x80, 1}},
                      StatusCase{"sync#2=0", {0x10, 0x10, 0x12}, {1, 0, 0}},
                      StatusCase{"init=0", {0x10, 0x12, 0x12}, {1, 0, 0}},
                      StatusCase{"erase#1=0", {0x10, 0x12, 0x13, 0x14}, {1, 1, 0, 0}},
                      StatusCase{
                          "program#2=0x80", {0x10, 0x12, 0x13, 0x14, 0x14, 0x14}, {1, 1, 1, 1, 0x80, 1}},
                      StatusCase{"program#1=0", {0x10, 0x12, 0x13, 0x14, 0x14}, {1, 1, 1, 0, 1}}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return Identifier(info.param.fault); });

TEST_F(SimTest, StatusZeroFaultLeavesTheBlockUnprogrammed) {
  ASSERT_EQ(sim.sim_configure("program#1=0"), 1);
  SimClient::Handle h = Connect();
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(sim.Prepare(h));
  EXPECT_EQ(sim.WriteBlock(h, PFLASH, Pattern(64, 9), 0x06), 0);
  // The block still reads as erased flash, 0xFF throughout, although its data was sent in full
  // before the command was refused.
  EXPECT_EQ(sim.Memory(PFLASH, 64), std::vector<std::uint8_t>(64, 0xFF));
}

TEST_F(SimTest, ShortReadDeliversFewerBytes) {
  // Open makes no bulk transfers, so the request is transfer 1 and its answer transfer 2, cut from
  // 64 bytes to 63.
  ASSERT_EQ(sim.sim_configure("short#2=63"), 1);
  SimClient::Handle h = sim.Open();
  ASSERT_NE(h, nullptr);
  std::uint8_t packet[64] = {0x00};
  ASSERT_EQ(sim.Write(h, packet, 64), 64);
  EXPECT_EQ(sim.Read(h, packet, 64), 63);
  EXPECT_EQ(Violations(), 0) << sim.Trace();
}

TEST_F(SimTest, ShortWriteOfACommandDropsIt) {
  // The write reports 0 bytes moved instead of an error, and the counter shows that no sync was
  // received.
  ASSERT_EQ(sim.sim_configure("short-write#1=0"), 1);
  SimClient::Handle h = sim.Open();
  ASSERT_NE(h, nullptr);
  std::uint8_t packet[64] = {0x10};
  EXPECT_EQ(sim.Write(h, packet, 64), 0);
  EXPECT_EQ(sim.Counter("CMD_SYNC"), 0);
}

TEST_F(SimTest, ShortWriteOfBlockDataIsRefusedByTheProgramCommand) {
  // Transfer 9 is the data-out packet and 10 the data itself, of which 10 bytes out of 64 arrive.
  // The steps are sent one by one because WriteBlock rejects only negative results and would not
  // show the short count.
  ASSERT_EQ(sim.sim_configure("short#10=10"), 1);
  SimClient::Handle h = Connect();
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(sim.Prepare(h));
  std::vector<std::uint8_t> data = Pattern(64, 2);
  ASSERT_TRUE(sim.Send(h, SimClient::DataOutPacket(64)));
  EXPECT_EQ(sim.Write(h, data.data(), 64), 10);
  EXPECT_EQ(sim.Command(h, SimClient::ProgramPacket(0x06, PFLASH, 64)), 0);
  EXPECT_EQ(Violations(), 0) << sim.Trace();
}

TEST_F(SimTest, ShortFaultOfTheOtherDirectionIsNotApplied) {
  // Transfer 1 is a write, so a fault for reads does not match it. It is not held over for the
  // next read either, which still delivers all 64 bytes.
  ASSERT_EQ(sim.sim_configure("short-read#1=5"), 1);
  SimClient::Handle h = sim.Open();
  ASSERT_NE(h, nullptr);
  std::uint8_t packet[64] = {0x00};
  EXPECT_EQ(sim.Write(h, packet, 64), 64);
  EXPECT_EQ(sim.Read(h, packet, 64), 64);
}

TEST_F(SimTest, UnpluggedDeviceFailsEveryLaterCallAndLeavesTheBus) {
  // The device goes once transfer 2, the identity answer, is complete. Connect therefore succeeds
  // and the sync packet is the first transfer to fail.
  ASSERT_EQ(sim.sim_configure("unplug#2"), 1);
  SimClient::Handle h = Connect();
  ASSERT_NE(h, nullptr);
  std::uint8_t packet[64] = {0x10};
  EXPECT_EQ(sim.Write(h, packet, 64), ERR_NODEV);
  EXPECT_EQ(sim.Read(h, packet, 64), ERR_NODEV);
  // Called directly because Close discards the results of both calls.
  EXPECT_EQ(sim.usb_release_interface(h, 0), ERR_NODEV);
  EXPECT_EQ(sim.usb_close(h), 0) << "a handle to a gone device still closes";
  EXPECT_EQ(sim.Find(), nullptr) << "the next scan no longer lists it";
  EXPECT_EQ(Violations(), 0) << sim.Trace();
}

TEST_F(SimTest, UnplugBeforeTheFirstTransfer) {
  // Zero is valid here, meaning gone before transfer 1. Open still succeeds because scanning,
  // configuring and claiming use no bulk transfers.
  ASSERT_EQ(sim.sim_configure("unplug#0"), 1);
  SimClient::Handle h = sim.Open();
  ASSERT_NE(h, nullptr);
  std::uint8_t packet[64] = {0x00};
  EXPECT_EQ(sim.Write(h, packet, 64), ERR_NODEV);
}

// The system's libusb 0.1.12 reports a transfer the device went away under as 0 bytes
// moved; the library face answers the same, so callers meet that case here too.
TEST_F(SimTest, UnplugDuringATransferMovesNothingAndTheDeviceIsGone) {
  // Same moment as unplug#2 seen from the caller, but the device goes within transfer 3 instead of
  // before it: the write then returns 0 rather than ERR_NODEV, and the error appears only on the
  // following call.
  ASSERT_EQ(sim.sim_configure("unplug-during#3"), 1);
  SimClient::Handle h = Connect();
  ASSERT_NE(h, nullptr) << "identity out 1, answer in 2";
  std::uint8_t packet[64] = {0x10};
  EXPECT_EQ(sim.Write(h, packet, 64), 0);
  EXPECT_EQ(sim.Counter("CMD_SYNC"), 0) << "the packet never reached the dongle";
  EXPECT_EQ(sim.Read(h, packet, 64), ERR_NODEV);
  EXPECT_EQ(sim.usb_close(h), 0);
  EXPECT_EQ(sim.Find(), nullptr);
  EXPECT_THAT(sim.Trace(), testing::HasSubstr("FAULT unplug: device 1/2 is gone during transfer 3"));
}

TEST_F(SimTest, CorruptFaultFlipsAProgrammedByte) {
  // The value after the colon is a mask XORed into the byte at that address. The block starts at
  // 0x7E0040, so 0x7E0045 is its byte 5 and 0x80 flips the top bit. The program status stays 1, so
  // only reading back reveals the change.
  ASSERT_EQ(sim.sim_configure("corrupt=0x7E0045:0x80"), 1);
  SimClient::Handle h = Connect();
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(sim.Prepare(h));
  std::vector<std::uint8_t> block = Pattern(64, 0x20);
  EXPECT_EQ(sim.WriteBlock(h, PFLASH + 64, block, 0x06), 1) << "the dongle does not notice";
  std::vector<std::uint8_t> expected = block;
  expected[5] ^= 0x80;
  EXPECT_EQ(sim.ReadMemory(h, PFLASH + 64, 64), expected);
}

struct OpenFault {
  const char* fault;
  // The library call that must appear in the trace as the point where Open gave up.
  const char* failingCall;
};
void PrintTo(const OpenFault& c, std::ostream* os) {
  *os << c.fault;
}

class SimOpenFault : public SimTest, public ::testing::WithParamInterface<OpenFault> {};

TEST_P(SimOpenFault, DongleCannotBeOpened) {
  ASSERT_EQ(sim.sim_configure(GetParam().fault), 1);
  EXPECT_EQ(sim.Open(), nullptr);
  // The newline and the space tie the match to a whole call name at the start of a trace line. A
  // count of 1 also shows that Open does not retry.
  EXPECT_EQ(sim.TraceCount(std::string("\n") + GetParam().failingCall + " "), 1) << sim.Trace();
  EXPECT_EQ(sim.Counter("faults"), 1);
  // A failed usb_open is counted but yields no handle to close, so open-fails expects 1 open and 0
  // closes. For the other two faults Open must close the handle it got, giving 1 and 1.
  EXPECT_EQ(sim.Counter("usb_close"),
            sim.Counter("usb_open") - (std::string(GetParam().fault) == "open-fails" ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(Faults, SimOpenFault,
                         ::testing::Values(OpenFault{"open-fails", "usb_open"},
                                           OpenFault{"config-refused", "usb_set_configuration"},
                                           OpenFault{"claim-refused", "usb_claim_interface"}),
                         [](const ::testing::TestParamInfo<OpenFault>& info) {
                           return Identifier(info.param.fault);
                         });

TEST_F(SimTest, TwoDonglesOpenTheFirstOnly) {
  ASSERT_EQ(sim.sim_configure("buses=two"), 1);
  SimClient::Handle h = sim.Open();
  ASSERT_NE(h, nullptr);
  // Find scans again and returns the first match, so this also requires the device record to keep
  // its address across a rescan while the handle is open.
  EXPECT_EQ(sim.usb_device(h), sim.Find());
  EXPECT_EQ(sim.Counter("usb_open"), 1);
  EXPECT_EQ(sim.TraceCount("usb_open dev=1/2 "), 1) << sim.Trace();
}

TEST_F(SimTest, LatencyFaultsStillProgram) {
  // A comma joins several faults in one text. No time is measured; the delays just must not change
  // the statuses.
  ASSERT_EQ(sim.sim_configure("latency=100,block-latency=200"), 1);
  SimClient::Handle h = Connect();
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(sim.Prepare(h));
  EXPECT_EQ(sim.WriteBlock(h, PFLASH, Pattern(64, 4), 0x06), 1);
}

// Covers numbers below 1 where counting starts at 1, a status too big for a byte (256), missing or
// unwanted values, a corrupt mask of 0 that would change nothing, and unknown names. The last text
// pairs a valid fault with an unknown one.
TEST_F(SimTest, BadFaultTextsAreRefusedWhole) {
  for (const char* bad :
       {"sync#0=1", "sync=256", "sync", "short#3", "short#0=1", "unplug", "unplug-during#0", "latency=-1",
        "corrupt=0x7E0000:0", "buses=three", "frobnicate", "open-fails=1", "sync#1=0x80,nonsense"}) {
    EXPECT_EQ(sim.sim_configure(bad), 0) << bad;
  }
  // One error for each of the 13 texts, including the last, which holds two faults.
  EXPECT_EQ(sim.Counter("errors"), 13);
  SimClient::Handle h = Connect();
  ASSERT_NE(h, nullptr);
  // Had the valid half of the last text been kept, this first sync would answer 0x80.
  EXPECT_EQ(sim.Command(h, {0x10}), 1) << "nothing of a refused text is applied";
}

}  // namespace
}  // namespace simtest
