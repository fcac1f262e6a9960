// The full-speed bus's frames, on times given by the test (no clock is read): when a
// transfer is done, how the 19 packets of a frame are shared, and how a busy dongle holds
// back the packets after a command.
#include <gtest/gtest.h>

#include <vector>

#include "Timing.h"

namespace {

using sim::FrameSchedule;

constexpr long long MS = 1000000;  // in nanoseconds
constexpr long long US = 1000;

std::vector<long long> Packets(int n, long long busy = 0) {
  return std::vector<long long>(static_cast<std::size_t>(n), busy);
}

TEST(FrameSchedule, SynchronousTransfersTakeAFrameEach) {
  FrameSchedule bus;
  long long at = 0;
  for (int i = 1; i <= 3; ++i) {
    const FrameSchedule::Booking b = bus.Book(at, Packets(1));
    EXPECT_EQ(b.doneNs, i * MS) << i;
    at = b.doneNs + 5 * US;  // the host's own few microseconds before the next
  }
}

struct Case {
  const char* name;
  long long earliest;
  int packets;
  long long done;
};

class OneTransfer : public testing::TestWithParam<Case> {};

TEST_P(OneTransfer, IsDoneAtTheEndOfTheFrameOfItsLastPacket) {
  FrameSchedule bus;
  EXPECT_EQ(bus.Book(GetParam().earliest, Packets(GetParam().packets)).doneNs, GetParam().done);
}

INSTANTIATE_TEST_SUITE_P(Cases, OneTransfer,
                         testing::Values(Case{"ZeroLength", 0, 0, MS}, Case{"NineteenFitOneFrame", 0, 19, MS},
                                         Case{"TheTwentiethGoesIntoTheNext", 0, 20, 2 * MS},
                                         Case{"ThreeOfABlock", 3 * MS + 10 * US, 3, 4 * MS},
                                         // Slot 10 of 19 begins at 526.3 us, slot 18 at 947.4 us.
                                         Case{"MidFrameInTheSlotsLeft", MS / 2, 9, MS},
                                         Case{"MidFrameOneTooMany", MS / 2, 10, 2 * MS},
                                         Case{"AfterTheLastSlotBegan", MS - US, 1, 2 * MS}),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(FrameSchedule, DonglesOnOneBusShareTheFrames) {
  FrameSchedule bus;
  EXPECT_EQ(bus.Book(0, Packets(12)).doneNs, MS);
  EXPECT_EQ(bus.Book(0, Packets(7)).doneNs, MS);
  EXPECT_EQ(bus.Book(0, Packets(1)).doneNs, 2 * MS) << "frame 0 is full";
  // Another bus has frames of its own.
  FrameSchedule other;
  EXPECT_EQ(other.Book(0, Packets(1)).doneNs, MS);
}

TEST(FrameSchedule, ABusyDongleTakesItsNextPacketWhenDone) {
  FrameSchedule bus;
  // The first packet arrives at the end of slot 0 (52.6 us); 600 us later slot 13 (684.2 us)
  // is the next to begin.
  FrameSchedule::Booking b = bus.Book(0, {600 * US, 0, 0});
  EXPECT_EQ(b.doneNs, MS);
  EXPECT_EQ(b.readyNs, FrameSchedule::SlotStart(15));
  // A longer command pushes the rest into the next frame.
  b = bus.Book(5 * MS, {MS, 0});
  EXPECT_EQ(b.doneNs, 7 * MS);
  // The dongle's time after the last packet: the transfer is done, the dongle later.
  b = bus.Book(10 * MS, {0, 2 * MS});
  EXPECT_EQ(b.doneNs, 11 * MS);
  EXPECT_EQ(b.readyNs, FrameSchedule::SlotStart(10 * 19 + 2) + 2 * MS);
}

}  // namespace
