// `corvanta` as a Linux user runs it: under corvanta-usbfs-sim, bound to the system's libusb
// 0.1 (libusb 0.1.12 on Debian, libusb-compat elsewhere), with the simulated dongle behind
// an emulated usbfs. The emulation costs about 0.6 ms a transfer, so one run writes and
// verifies a full image and the others use a few blocks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "e2e/FailureRows.h"

namespace e2e {
namespace {

using testing::ElementsAre;

const std::regex TIME_LINE("Time: [0-9]+ s");

class RealStackWrite : public CorvantaRun {
 protected:
  RealStackWrite() { throughUsbfs = true; }
};

// EEPROM blocks 1 and 3, flash blocks 0, 2 and 16, as the failure table's runs have.
Bytes SmallImage() {
  Bytes img = BlankImage();
  for (std::uint32_t i : {1u, 3u}) FillBlock(img, image::EEPROM_IMAGE_OFFSET, i);
  for (std::uint32_t i : {0u, 2u, 16u}) FillBlock(img, image::FLASH_IMAGE_OFFSET, i);
  return img;
}

TEST_F(RealStackWrite, FullImageWrittenAndVerified) {
  Bytes img = FullImage();
  ProcessResult r = Run({"write", DataFile(img), "--verify"});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  const std::vector<std::string> out = Lines(r.out);
  ASSERT_EQ(2u, out.size()) << r.out;
  EXPECT_TRUE(std::regex_match(out[0], TIME_LINE)) << out[0];
  EXPECT_EQ("Verify: OK", out[1]);
  EXPECT_EQ(Slice(img, image::FLASH_IMAGE_OFFSET, image::FLASH_IMAGE_SIZE), PFlash());
  EXPECT_EQ(Slice(img, image::EEPROM_IMAGE_OFFSET, image::EEPROM_PROGRAM_SIZE), DFlash());
  EXPECT_EQ(image::FLASH_BLOCK_COUNT + image::EEPROM_BLOCK_COUNT,
            static_cast<std::uint32_t>(Counter("programmed_blocks")));
  EXPECT_EQ(0, Counter("violations")) << Trace();
  EXPECT_EQ(0, Counter("errors")) << Trace();
  EXPECT_THAT(EventsAfterLast(Events(Trace()), "CMD_DATA_IN"),
              ElementsAre("CMD_END", "usb_release_interface", "usb_close"));
}

// Three dongles at once through the system's libusb 0.1, each unit on its own handle.
TEST_F(RealStackWrite, SeveralDonglesAtOnce) {
  const Bytes img = SmallImage();
  ProcessResult r = Run({"write", DataFile(img), "--all"}, {{"CORVANTA_SIM_FAULTS", "dongles=3"}});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  std::map<std::string, std::vector<std::string>> units;
  for (const std::string& line : Lines(r.out)) {
    const std::size_t colon = line.find(": ");
    ASSERT_NE(colon, std::string::npos) << line;
    units[line.substr(0, colon)].push_back(line.substr(colon + 2));
  }
  ASSERT_EQ(units.size(), 3u) << r.out;
  for (int k = 1; k <= 3; ++k) {
    const std::string serial = "SIM-000" + std::to_string(k);
    ASSERT_EQ(units[serial].size(), 2u) << r.out;
    EXPECT_TRUE(std::regex_match(units[serial][0], TIME_LINE)) << units[serial][0];
    EXPECT_EQ(units[serial][1], "Verify: OK");
    const std::string suffix = k == 1 ? "" : "-" + std::to_string(k);
    EXPECT_EQ(Slice(img, image::FLASH_IMAGE_OFFSET, image::FLASH_IMAGE_SIZE),
              testsupport::ReadBytes(dir.File("sim/pflash" + suffix + ".bin")))
        << serial;
  }
  EXPECT_EQ(0, Counter("violations")) << Trace();
  EXPECT_EQ(0, Counter("errors")) << Trace();
}

// The system's libusb walks bus 1's dongles from the last one plugged in: list shows them as
// it walks, each with its USB port path from sysfs; --all runs them by serial number all the
// same, so the first failure is SIM-0001's (7), not the walk's first, SIM-0002's (8).
TEST_F(RealStackWrite, PortPathsAndTheStableOrderOfAll) {
  const Environment three = {{"CORVANTA_SIM_FAULTS", "dongles=3"}};
  const ProcessResult listed = Run({"list"}, three);
  ASSERT_EQ(0, listed.status) << listed.err;
  std::map<std::string, std::string> portOf;
  for (const std::string& line : Lines(listed.out)) {
    std::istringstream words(line);
    std::string path, port, serial;
    words >> path >> port >> serial;
    portOf[serial] = port;
  }
  EXPECT_EQ(portOf, (std::map<std::string, std::string>{
                        {"SIM-0001", "1-1"}, {"SIM-0002", "1-2"}, {"SIM-0003", "2-1"}}))
      << listed.out;

  const ProcessResult r = Run({"write", DataFile(SmallImage()), "--all"},
                              {{"CORVANTA_SIM_FAULTS", "dongles=3,@1:program#3=0,@2:corrupt=0x7E0000"}});
  EXPECT_EQ(7, r.status) << r.out << r.err;
}

// A slot bound by its port programs the dongle plugged in there, whatever its serial.
TEST_F(RealStackWrite, AStationSlotBoundByItsPort) {
  const Bytes img = SmallImage();
  const std::string station = dir.File("station.toml");
  const std::string text = "[[slots]]\nname = \"socket-2\"\nport = \"1-2\"\n";
  testsupport::WriteBytes(station, Bytes(text.begin(), text.end()));
  const ProcessResult r = Run({"write", DataFile(img), "--station", station},
                              {{"CORVANTA_SIM_FAULTS", "dongles=3,serials=X|X|X"}});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  const std::vector<std::string> out = Lines(r.out);
  ASSERT_EQ(2u, out.size()) << r.out;
  EXPECT_EQ("socket-2: Verify: OK", out[1]);
  EXPECT_EQ(Slice(img, image::FLASH_IMAGE_OFFSET, image::FLASH_IMAGE_SIZE),
            testsupport::ReadBytes(dir.File("sim/pflash-2.bin")));
  EXPECT_EQ(-1, [this] {
    // Dongle 1 and 3 were never claimed: their counters show no claim.
    long long claims = -1;
    for (int k : {1, 3})
      for (const std::string& line : Lines(ReadText(dir.File("sim/counters-" + std::to_string(k) + ".txt"))))
        if (line.rfind("usb_claim_interface ", 0) == 0 && line != "usb_claim_interface 0") claims = k;
    return claims;
  }());
}

// A row of each kind from the stand-in's table: identity, I/O, sync, erase, block write.
class RealStackFailure : public RealStackWrite, public testing::WithParamInterface<FailureRow> {};

TEST_P(RealStackFailure, SameTextStatusAndClosingAsWithTheStandIn) {
  CheckFailureRow(*this, GetParam());
}

std::vector<FailureRow> RowsOfEachKind() {
  const std::set<std::string> names{"NoDongle", "ClaimRefused", "Version",   "IdentityIo",
                                    "Sync",     "Erase",        "FlashBlock"};
  std::vector<FailureRow> rows;
  for (const FailureRow& row : FAILURES)
    if (names.count(row.name)) rows.push_back(row);
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, RealStackFailure, testing::ValuesIn(RowsOfEachKind()),
                         [](const testing::TestParamInfo<FailureRow>& info) { return info.param.name; });

// Identity 1-2, sync 3-4, init 5-6, erase 7-8, two EEPROM blocks 9-16, then flash block 0:
// its program packet is transfer 19. The device goes under it; nothing more reaches it.
TEST_F(RealStackWrite, UnplugDuringABlockWrite) {
  Bytes img = SmallImage();
  ProcessResult r = Run({"write", DataFile(img)}, {{"CORVANTA_SIM_FAULTS", "unplug-during#19"}});
  EXPECT_EQ(7, r.status) << r.err;
  char text[64];
  std::snprintf(text, sizeof text, "Write FLASH ERROR: 0x%08X", 0u);
  EXPECT_EQ(std::string(text) + "\n", r.out);
  EXPECT_EQ(Slice(img, image::EEPROM_IMAGE_OFFSET, image::EEPROM_PROGRAM_SIZE), DFlash());
  EXPECT_EQ(Bytes(image::FLASH_IMAGE_SIZE, 0xFF), PFlash());
  EXPECT_EQ(2, Counter("programmed_blocks"));
  EXPECT_THAT(EventsAfterLast(Events(Trace()), "CMD_DATA_OUT"),
              ElementsAre("usb_release_interface", "usb_close"));
  EXPECT_THAT(Trace(), testing::HasSubstr("FAULT unplug: device 1/2 is gone during transfer 19"));
}

// The run writes five blocks (transfers 9-28) and ends (29); the read-back opens the device
// again: identity 30-31, sync 32-33, then the first block it checks, EEPROM block 1:
// CMD_READ 34, its status 35, CMD_DATA_IN 36 and the data 37. The device goes under that
// read, which the system's library reports as 0 bytes: a read that failed, not a mismatch.
TEST_F(RealStackWrite, UnplugDuringVerifysDataRead) {
  ProcessResult r =
      Run({"write", DataFile(SmallImage()), "--verify"}, {{"CORVANTA_SIM_FAULTS", "unplug-during#37"}});
  EXPECT_EQ(5, r.status) << r.err;
  const std::vector<std::string> out = Lines(r.out);
  ASSERT_EQ(2u, out.size()) << r.out;
  EXPECT_TRUE(std::regex_match(out[0], TIME_LINE)) << out[0];
  char text[128];
  std::snprintf(text, sizeof text, "Verify ERROR: %s 0x%06X cannot be read", "EEPROM", 0x100040u);
  EXPECT_EQ(text, out[1]);
  EXPECT_THAT(Trace(), testing::HasSubstr("usb_bulk_read h=2 dongle=1 ep=0x81 size=64 xfer=37 -> 0\n"));
  EXPECT_THAT(EventsAfterLast(Events(Trace()), "CMD_DATA_IN"),
              ElementsAre("usb_release_interface", "usb_close"));
}

// What the two faces write, with what only one of them can see left out: the time-outs
// (the device never learns them) and the calls a library answers by itself.
std::vector<std::string> WireLines(const std::string& trace) {
  std::vector<std::string> lines;
  const std::regex timeout(" timeout=[0-9]+");
  for (const std::string& line : Lines(trace))
    for (const char* word : {"usb_bulk_", "DONGLE", "FAULT", "VIOLATION", "ERROR", "usb_open", "usb_close",
                             "usb_set_configuration", "usb_claim_interface", "usb_release_interface"})
      if (line.rfind(word, 0) == 0) lines.push_back(std::regex_replace(line, timeout, ""));
  return lines;
}

std::map<std::string, long long> Counters(const std::string& text) {
  std::map<std::string, long long> counters;
  static const std::set<std::string> LIBRARY_ONLY{"usb_init", "usb_find_busses", "usb_find_devices",
                                                  "usb_get_busses", "usb_strerror"};
  for (const std::string& line : Lines(text)) {
    std::istringstream in(line);
    std::string name;
    long long value = 0;
    if (in >> name >> value && !LIBRARY_ONLY.count(name)) counters[name] = value;
  }
  return counters;
}

// One fault text, the same run through the library face and through the usbfs face: the
// same wire, the same counters, the same target.
TEST_F(RealStackWrite, BothFacesAgreeOnOneFaultText) {
  const std::string file = DataFile(SmallImage());
  const Environment faults{{"CORVANTA_SIM_FAULTS",
                            "program#2=0x80,corrupt=0x7E0005:0x04,"
                            "unplug-during#26"}};
  throughUsbfs = false;
  ProcessResult library = Run({"write", file, "--verify"}, faults);
  const std::string libraryTrace = Trace();
  const std::string libraryCounters = ReadText(dir.File("sim/counters.txt"));
  const Bytes libraryFlash = PFlash();
  throughUsbfs = true;
  ProcessResult usbfs = Run({"write", file, "--verify"}, faults);
  EXPECT_EQ(library.status, usbfs.status);
  EXPECT_EQ(library.out, usbfs.out);
  EXPECT_EQ(WireLines(libraryTrace), WireLines(Trace()));
  EXPECT_EQ(Counters(libraryCounters), Counters(ReadText(dir.File("sim/counters.txt"))));
  EXPECT_EQ(libraryFlash, PFlash());
  EXPECT_THAT(Trace(), testing::HasSubstr("FAULT corrupt 0x7E0005 ^ 0x04"));
  EXPECT_THAT(Trace(), testing::HasSubstr("FAULT unplug: device 1/2 is gone during transfer 26"));
}

// The packets a trace's transfers put on the wire, in order: a write cut into its 64-byte
// packets, a read as the bytes it delivered.
std::vector<std::string> PacketStream(const std::string& trace) {
  std::vector<std::string> packets;
  for (const std::string& line : Lines(trace)) {
    const bool write = line.rfind("usb_bulk_write", 0) == 0;
    if (!write && line.rfind("usb_bulk_read", 0) != 0) continue;
    const std::size_t bar = line.find(" | ");
    const std::string hex = bar == std::string::npos ? "" : line.substr(bar + 3);
    const std::size_t packetChars = 64 * 3;  // "XX " a byte
    for (std::size_t at = 0; at == 0 || at < hex.size(); at += packetChars)
      packets.push_back((write ? "out " : "in ") + hex.substr(at, packetChars - 1));
  }
  return packets;
}

std::vector<std::string> DongleLines(const std::string& trace) {
  std::vector<std::string> lines;
  for (const std::string& line : Lines(trace))
    if (line.rfind("DONGLE", 0) == 0) lines.push_back(line);
  return lines;
}

// A write with --packed and one without, through each face: the same packets on the wire
// and the same target, in a third of the block transfers.
TEST_F(RealStackWrite, PackedWritePutsTheSamePacketsOnTheWire) {
  const Bytes img = SmallImage();
  const std::string file = DataFile(img);
  for (bool usbfs : {false, true}) {
    throughUsbfs = usbfs;
    ProcessResult three = Run({"write", file, "--no-verify"});
    ASSERT_EQ(0, three.status) << three.err;
    const std::string threeTrace = Trace();
    const long long threeTransfers = Counter("transfers");
    ProcessResult packed = Run({"write", file, "--no-verify", "--packed"});
    ASSERT_EQ(0, packed.status) << packed.err;
    const std::string face = usbfs ? "usbfs face" : "library face";
    const std::vector<std::string> stream = PacketStream(Trace());
    ASSERT_GT(stream.size(), 20u) << face;
    EXPECT_EQ(PacketStream(threeTrace), stream) << face;
    // What the dongle made of them, packet by packet.
    EXPECT_EQ(DongleLines(threeTrace), DongleLines(Trace())) << face;
    // Five blocks, two transfers fewer each.
    EXPECT_EQ(threeTransfers - 10, Counter("transfers"));
    EXPECT_EQ(5, Counter("programmed_blocks"));
    EXPECT_EQ(0, Counter("violations")) << Trace();
    EXPECT_EQ(Slice(img, image::FLASH_IMAGE_OFFSET, image::FLASH_IMAGE_SIZE), PFlash());
    EXPECT_EQ(Slice(img, image::EEPROM_IMAGE_OFFSET, image::EEPROM_PROGRAM_SIZE), DFlash());
  }
}

// The full-speed bus and a dongle that takes its time for every command: through each face
// the run is the same as without, on the same wire.
TEST_F(RealStackWrite, FullSpeedFramesKeepTheRunAndItsWire) {
  const std::string file = DataFile(SmallImage());
  throughUsbfs = false;
  ProcessResult plain = Run({"write", file, "--verify"});
  ASSERT_EQ(0, plain.status) << plain.err;
  const std::vector<std::string> wire = PacketStream(Trace());
  for (bool usbfs : {false, true}) {
    throughUsbfs = usbfs;
    ProcessResult timed =
        Run({"write", file, "--verify"}, {{"CORVANTA_SIM_FAULTS", "usb=full-speed,command-time=300"}});
    EXPECT_EQ(0, timed.status) << timed.err;
    EXPECT_EQ(Lines(plain.out).back(), Lines(timed.out).back());
    EXPECT_EQ(wire, PacketStream(Trace())) << (usbfs ? "usbfs face" : "library face");
    EXPECT_EQ(0, Counter("violations")) << Trace();
  }
}

}  // namespace
}  // namespace e2e
