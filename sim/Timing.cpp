/*
 * Models when bulk packets travel on a shared bus by handing out numbered slots, PACKETS_PER_FRAME
 * to a frame. Buses picks a schedule and locks it, and FrameSchedule::Book then reserves one free
 * slot per packet, so transfers booked earlier push later ones back.
 */
#include "Timing.h"

#include <algorithm>
#include <chrono>

namespace sim {
namespace {

long long Monotonic() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

long long FrameSchedule::SlotStart(long long slot) {
  // Slot 20 is slot 1 of frame 1: 1000000 + 1000000 / 19 = 1052631 ns, rounded down.
  return slot / PACKETS_PER_FRAME * FRAME_NS + slot % PACKETS_PER_FRAME * FRAME_NS / PACKETS_PER_FRAME;
}

long long FrameSchedule::FirstSlotFrom(long long ns) {
  // The division below rounds up, so a time late in the frame gives k = 19, which is slot 0 of the
  // next frame.
  const long long frame = ns / FRAME_NS, within = ns % FRAME_NS;
  // The first slot of this frame that has not begun yet.
  long long k = (within * PACKETS_PER_FRAME + FRAME_NS - 1) / FRAME_NS;
  return frame * PACKETS_PER_FRAME + k;
}

FrameSchedule::Booking FrameSchedule::Book(long long earliestNs, const std::vector<long long>& busyNs) {
  // Slots of frames before this one can no longer be taken.
  const long long firstFrameSlot = earliestNs / FRAME_NS * PACKETS_PER_FRAME;
  taken.erase(taken.begin(), taken.lower_bound(firstFrameSlot));
  Booking booking;
  long long at = earliestNs, slot = 0;
  // An empty busyNs still books one slot, with no busy time after it.
  for (std::size_t i = 0; i < std::max<std::size_t>(busyNs.size(), 1); ++i) {
    slot = FirstSlotFrom(at);
    while (taken.count(slot)) ++slot;
    taken.insert(slot);
    const long long arrived = SlotStart(slot + 1);
    // The next packet may not start before this moment, even if earlier slots are free.
    at = arrived + (i < busyNs.size() ? busyNs[i] : 0);
  }
  booking.doneNs = (slot / PACKETS_PER_FRAME + 1) * FRAME_NS;
  booking.readyNs = at;
  return booking;
}

Buses::Buses() : startNs(Monotonic()) {}

long long Buses::Now() const {
  return Monotonic() - startNs;
}

FrameSchedule::Booking Buses::Book(int bus, long long earliestNs, const std::vector<long long>& busyNs) {
  Bus& b = buses[bus == 2 ? 1 : 0];
  std::lock_guard<std::mutex> hold(b.mutex);
  return b.schedule.Book(earliestNs, busyNs);
}

void Buses::Reset() {
  for (Bus& b : buses) {
    std::lock_guard<std::mutex> hold(b.mutex);
    b.schedule = FrameSchedule();
  }
}

}  // namespace sim
