#pragma once
// Full-speed USB time: the host runs a 1 ms frame after frame, and a frame carries at most
// 19 bulk packets of 64 bytes, shared by every device on its bus. A transfer is done at
// the end of the frame that carries its last packet; a device that works on a packet
// (a command) takes the next one only once it is done.
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

namespace sim {

class FrameSchedule {
 public:
  static constexpr long long FRAME_NS = 1000000;
  static constexpr int PACKETS_PER_FRAME = 19;

  struct Booking {
    long long doneNs = 0;   // the end of the frame of the last packet
    long long readyNs = 0;  // when the device is done with the last packet
  };

  // Books the packets of one transfer from earliestNs on (the time since the bus started),
  // each in the first free slot that starts at or after the moment it may go: packet i
  // arrives at the end of its slot and keeps the device busy busyNs[i] before the next.
  Booking Book(long long earliestNs, const std::vector<long long>& busyNs);

  // Slot s (counted over every frame) and where it starts.
  static long long SlotStart(long long slot);
  static long long FirstSlotFrom(long long ns);

 private:
  std::set<long long> taken;
};

// The schedules of a process's buses (1 and 2), each under a lock of its own.
class Buses {
 public:
  Buses();
  // Nanoseconds since the buses started, on the monotonic clock.
  long long Now() const;
  FrameSchedule::Booking Book(int bus, long long earliestNs, const std::vector<long long>& busyNs);
  void Reset();

 private:
  struct Bus {
    std::mutex mutex;
    FrameSchedule schedule;
  };
  long long startNs;
  Bus buses[2];
};

}  // namespace sim
