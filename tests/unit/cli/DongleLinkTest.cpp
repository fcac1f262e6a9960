// A command's own link to its dongle, against the simulated dongle in this process.
#include <gtest/gtest.h>

#include <new>

#include "cli/production/DongleLink.h"
#include "dongle/LinkReport.h"
#include "unit/job/SimulatedDongle.h"

namespace {

// An exception that unwinds through a run (memory exhausted mid-run) leaves the dongle as an
// interrupted run does: its session ended, its interface released and the device closed.
TEST(DongleLink, ALinkLeftOpenEndsItsSessionAndCloses) {
  apptest::SimulatedDongle sim;
  ASSERT_TRUE(sim.Loaded()) << sim.Path();
  try {
    cli::DongleLink link(dongle::LinkReport{}, nullptr);
    ASSERT_EQ(dongle::CONNECT_OK, link.Dongle().Connect());
    ASSERT_NE(0, link.Dongle().Sync());
    throw std::bad_alloc();
  } catch (const std::bad_alloc&) {
  }
  EXPECT_EQ(1, sim.Counter("CMD_END")) << sim.Trace();
  EXPECT_EQ(1, sim.Counter("usb_close")) << sim.Trace();
  const std::string trace = sim.Trace();
  EXPECT_LT(trace.find("CMD_END"), trace.find("usb_release_interface")) << trace;
}

// A run that closed its link itself sends nothing more.
TEST(DongleLink, ALinkClosedByItsRunSendsNothingMore) {
  apptest::SimulatedDongle sim;
  ASSERT_TRUE(sim.Loaded()) << sim.Path();
  {
    cli::DongleLink link(dongle::LinkReport{}, nullptr);
    ASSERT_EQ(dongle::CONNECT_OK, link.Dongle().Connect());
    link.Dongle().Disconnect();
  }
  EXPECT_EQ(0, sim.Counter("CMD_END")) << sim.Trace();
  EXPECT_EQ(1, sim.Counter("usb_close")) << sim.Trace();
}

}  // namespace
