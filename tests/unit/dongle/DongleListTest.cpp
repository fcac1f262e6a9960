// The walk over every dongle, the serial numbers, the probe that list makes, and a link to a
// chosen dongle, in-process against the simulated USB library.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "SimHarness.h"
#include "dongle/BdmDongle.h"
#include "dongle/DongleList.h"
#include "dongle/LinkReport.h"
#include "dongle/UsbLibrary.h"
#include "support/TestName.h"

namespace {

using dongle::DongleState;

// The library is loaded on the first call and then kept for the whole process. Tests share it, so
// what one leaves behind must be cleared by the Reset in SetUp.
dongletest::SimLibrary& Sim() {
  static dongletest::SimLibrary sim(dongletest::SimLibraryPath());
  return sim;
}

#if defined(_WIN32)
// libusb-win32's names: the bus "bus-0", the device the driver's file name.
constexpr bool WINDOWS_NAMES = true;
#else
// A constant is used in place of preprocessor branches in the tests, so both forms of the path
// check are compiled on every platform. Here a path is the bus and the device, as in "001:002".
constexpr bool WINDOWS_NAMES = false;
#endif

// Every test starts with the simulator bound by name and reset, and ends with the check that the
// simulator counted no violation of its rules.
class DongleList : public ::testing::Test {
 protected:
  // The name must be set before anything binds the library. The reset then makes the counts and
  // the trace start afresh, which the exact counts in the tests rely on.
  void SetUp() override {
    ASSERT_TRUE(Sim().Loaded()) << "simulator not found at " << Sim().Path();
    dongle::SetUsbLibraryName(Sim().Path().c_str());
    Sim().Reset();
  }
  // The trace is printed first, for failures in the test's own body; a violation found after that
  // brings the trace in its own message. The library name is put back last.
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "---- simulator trace ----\n%s", Sim().Trace().c_str());
    EXPECT_EQ(Sim().Counter("violations"), 0) << Sim().Trace();
    dongle::SetUsbLibraryName(nullptr);
  }
  // A mark is the length of the trace so far, and TraceSince cuts from there. It holds only while
  // the trace grows: after a Reset an old mark may lie past the end, and substr would throw.
  std::size_t Mark() { return Sim().Trace().size(); }
  std::string TraceSince(std::size_t mark) { return Sim().Trace().substr(mark); }
};

TEST_F(DongleList, TheWalkFindsEveryDongleInBusOrderWithItsPath) {
  ASSERT_TRUE(Sim().Configure("buses=two"));
  dongle::LinkReport report;
  const std::vector<dongle::DongleEntry> dongles = dongle::FindDongles(report);
  ASSERT_EQ(dongles.size(), 2u);
  if (!WINDOWS_NAMES) {
    EXPECT_EQ(dongles[0].path, "001:002");
    EXPECT_EQ(dongles[1].path, "002:001");
  } else {
    EXPECT_EQ(dongles[0].path.rfind("bus-0:", 0), 0u) << dongles[0].path;
    EXPECT_EQ(dongles[1].path.rfind("bus-1:", 0), 0u) << dongles[1].path;
  }
  // The device pointers must differ, since a later open picks its dongle by that pointer and not
  // by the path.
  EXPECT_NE(dongles[0].device, dongles[1].device);
  EXPECT_TRUE(report.found);
  EXPECT_EQ(report.buses, 2);
  EXPECT_EQ(report.devices, 3);  // the other vendor's device is counted, not listed
  // Walking opens nothing.
  EXPECT_EQ(Sim().Counter("usb_open"), 0);

  ASSERT_TRUE(Sim().Configure("buses=none"));
  EXPECT_TRUE(dongle::FindDongles(report).empty());
  // The same report served the first walk, which set found, so a walk that finds nothing has to
  // clear it.
  EXPECT_FALSE(report.found);
}

TEST_F(DongleList, TheSerialNumberIsReadWithoutClaimingOrTransferring) {
  dongle::LinkReport report;
  const std::vector<dongle::DongleEntry> dongles = dongle::FindDongles(report);
  ASSERT_EQ(dongles.size(), 1u);
  // The mark is taken after the walk, so the trace below holds only what reading the serial number
  // did.
  const std::size_t mark = Mark();
  EXPECT_EQ(dongle::ReadSerialNumber(dongles[0].device), "SIM-0001");
  const std::string trace = TraceSince(mark);
  EXPECT_EQ(dongletest::LinesStarting(trace, "usb_open ").size(), 1u) << trace;
  EXPECT_EQ(dongletest::LinesStarting(trace, "usb_close ").size(), 1u) << trace;
  // A claim is exclusive and would get in the way of a program that is using the dongle. The
  // number is had from the open handle alone.
  EXPECT_TRUE(dongletest::LinesStarting(trace, "usb_claim_interface").empty()) << trace;
  EXPECT_TRUE(dongletest::LinesStarting(trace, "usb_bulk_").empty()) << trace;

  // A dongle that cannot be opened has none to give.
  ASSERT_TRUE(Sim().Configure("open-fails"));
  EXPECT_EQ(dongle::ReadSerialNumber(dongles[0].device), "");
}

// The faults are set after the walk and so strike only the probe. The text expected is the
// identity for Answered, the reason for NoAccess, and empty for Busy and NoAnswer.
struct ProbeRow {
  const char* faults;
  const char* identity;  // another identity for the simulator to answer, or null
  DongleState state;
  const char* text;  // exactly; null: the build's identity
  bool ours;
};

class ProbeStates : public DongleList, public ::testing::WithParamInterface<ProbeRow> {};

TEST_P(ProbeStates, EachDongleSaysWhatItIsOrWhyItCannotBeAsked) {
  const ProbeRow& row = GetParam();
  dongle::LinkReport walk;
  const std::vector<dongle::DongleEntry> dongles = dongle::FindDongles(walk);
  ASSERT_EQ(dongles.size(), 1u);
  ASSERT_TRUE(Sim().Configure(row.faults));
  if (row.identity != nullptr) {
    ASSERT_TRUE(Sim().SetIdentity(row.identity));
  }
  const std::size_t mark = Mark();
  const dongle::DongleProbe probe = dongle::ProbeDongle(dongles[0].device);
  EXPECT_EQ(probe.state, row.state);
  EXPECT_EQ(probe.text, row.text != nullptr ? row.text : dongle::DONGLE_IDENTITY);
  EXPECT_EQ(probe.ours, row.ours);
  // Nothing reaches the target: the identity request at most, never a session.
  const std::string trace = TraceSince(mark);
  // A session would begin with the sync and finish with the end command, so neither may appear in
  // any row, including those where the dongle answers.
  EXPECT_EQ(trace.find("DONGLE CMD_SYNC"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("DONGLE CMD_END"), std::string::npos) << trace;
  // Every handle opened is closed again.
  std::size_t opened = 0;
  // An open that failed ends in "-> null" and gave no handle, so it is not counted. In the
  // open-fails row that makes 0 opens to match 0 closes.
  for (const std::string& line : dongletest::LinesStarting(trace, "usb_open "))
    opened += line.find("-> null") == std::string::npos;
  EXPECT_EQ(opened, dongletest::LinesStarting(trace, "usb_close ").size()) << trace;
  // The probe's link has its own report: neither the walk's nor the process's is touched.
  for (const dongle::LinkReport* report : {&walk, &dongle::ProcessLinkReport()}) {
    // Even the rows with a refused configuration or claim must leave these two reports as they
    // were, or one probe would colour what is later said of another link.
    EXPECT_FALSE(report->identityAnswered);
    EXPECT_EQ(report->refusal, dongle::LinkReport::Refusal::None);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ProbeStates,
                         ::testing::Values(ProbeRow{"", nullptr, DongleState::Answered, nullptr, true},
                                           ProbeRow{"", "BDM Other Firmware 9.9", DongleState::Answered,
                                                    "BDM Other Firmware 9.9", false},
                                           ProbeRow{"claim-refused", nullptr, DongleState::Busy, "", false},
                                           ProbeRow{"config-refused", nullptr, DongleState::NoAccess,
                                                    "configuration 1 refused (error -32)", false},
                                           ProbeRow{"open-fails", nullptr, DongleState::NoAccess,
                                                    "the system would not open it", false},
                                           ProbeRow{"no-identity", nullptr, DongleState::NoAnswer, "",
                                                    false}),
                         [](const auto& info) {
                           const ProbeRow& row = info.param;
                           // Test names must be unique. The first two rows have no fault to be
                           // named after, so the identity tells them apart.
                           if (row.faults[0] != '\0') return testsupport::TestName(row.faults);
                           return std::string(row.identity != nullptr ? "OtherFirmware" : "OurFirmware");
                         });

TEST_F(DongleList, AChosenDongleIsOpenedWithoutBindingOrWalkingAgain) {
  ASSERT_TRUE(Sim().Configure("buses=two"));
  dongle::LinkReport walk;
  const std::vector<dongle::DongleEntry> dongles = dongle::FindDongles(walk);
  ASSERT_EQ(dongles.size(), 2u);
  const long long walks = Sim().Counter("usb_find_devices");
  auto link = std::make_unique<dongle::BdmDongle>();
  // The second of the two dongles is chosen on purpose: a link that ignored the choice and
  // searched for itself would open the first, dev=1/2, and fail the last check.
  link->chosenDevice = dongles[1].device;
  ASSERT_EQ(link->Connect(), dongle::CONNECT_OK);
  EXPECT_EQ(link->Sync(), 1);
  link->SendEnd();
  link->Disconnect();
  EXPECT_EQ(Sim().Counter("usb_find_devices"), walks);
  // The one usb_init is the walk's. Binding again in Connect would make it two.
  EXPECT_EQ(Sim().Counter("usb_init"), 1);
  const auto opens = dongletest::LinesStarting(Sim().Trace(), "usb_open ");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_NE(opens[0].find("dev=2/1"), std::string::npos) << opens[0];
}

TEST_F(DongleList, ALinkGivenAReportWritesThatOneAndNoOther) {
  dongle::LinkReport mine;
  // The process's report is marked as found beforehand. The failed connect below would clear that
  // mark if it wrote to the wrong report.
  dongle::ProcessLinkReport().found = true;
  auto link = std::make_unique<dongle::BdmDongle>();
  EXPECT_EQ(&link->Report(), &dongle::ProcessLinkReport());
  link->report = &mine;
  EXPECT_EQ(&link->Report(), &mine);
  ASSERT_TRUE(Sim().Configure("buses=none"));
  EXPECT_EQ(link->Connect(), dongle::CONNECT_NOT_FOUND);
  // bound without found tells that the library was there and no dongle was.
  EXPECT_TRUE(mine.bound);
  EXPECT_FALSE(mine.found);
  EXPECT_TRUE(dongle::ProcessLinkReport().found);
}

}  // namespace
