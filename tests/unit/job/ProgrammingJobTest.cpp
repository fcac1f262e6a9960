// The programming job in-process: a recording view, a fake clock, and a real BdmDongle
// talking to the simulated dongle loaded into this process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <regex>
#include <thread>

#include "dongle/BdmDongle.h"
#include "image/ImageLayout.h"
#include "job/ProgrammingJob.h"
#include "platform/Interrupt.h"
#include "platform/Memory.h"
#include "platform/Thread.h"
#include "support/TempDir.h"
#include "unit/job/RecordingView.h"
#include "unit/job/SimulatedDongle.h"

using apptest::FakeClock;
using apptest::RecordingView;
using apptest::SimulatedDongle;
using testing::ElementsAre;

namespace {

std::unique_ptr<dongle::BdmDongle> FreshDongle() {
  return std::make_unique<dongle::BdmDongle>();
}

bool Untouched(const dongle::BdmDongle& d) {
  if (d.claimed != 0 || d.handle != nullptr) return false;
  for (std::uint8_t b : d.commandBuffer)
    if (b != 0) return false;
  return true;
}

// A data file that does not load: its one text, nothing else of the view, no dongle.
TEST(ProgrammingJob, LoadFailureShowsItsTextAndTouchesNothingElse) {
  testsupport::TempDir dir;
  testsupport::WriteBytes(dir.File("short.DAT"), std::vector<std::uint8_t>(image::DATA_FILE_SIZE - 1, 0x80));
  struct Case {
    std::string path;
    const char* text;
  } cases[] = {
      {"", "Select Data File"},
      {dir.File("missing.DAT"), "Open Data file: ERROR"},
      {dir.File("short.DAT"), "File Size: ERROR"},
  };
  for (const Case& c : cases) {
    auto dongle = FreshDongle();
    RecordingView view(c.path);
    FakeClock::Set({0});
    EXPECT_EQ(job::Outcome::LoadFailed, job::RunProgrammingJob(view, *dongle, FakeClock::Tick).outcome)
        << c.path;
    EXPECT_THAT(view.Calls(), ElementsAre("path", std::string("message ") + c.text + " | (none)"));
    EXPECT_TRUE(Untouched(*dongle));
    EXPECT_EQ(0u, FakeClock::readings) << "the clock starts after decoding";
  }
}

TEST(ProgrammingJob, NoMemoryForTheImageIsReported) {
  testsupport::TempDir dir;
  testsupport::WriteBytes(dir.File("blank.DAT"), std::vector<std::uint8_t>(image::DATA_FILE_SIZE, 0x80));
  for (unsigned nth : {1u, 2u}) {  // the raw buffer, the image buffer
    auto dongle = FreshDongle();
    RecordingView view(dir.File("blank.DAT"));
    platform::FailAllocation(nth);
    EXPECT_EQ(job::Outcome::MemoryFailed, job::RunProgrammingJob(view, *dongle, FakeClock::Tick).outcome);
    platform::FailAllocation(0);
    EXPECT_THAT(view.messages, ElementsAre("Memory: ERROR"));
    EXPECT_TRUE(Untouched(*dongle));
  }
}

// While one worker holds the lock (its message box open), a second one ends at once and
// calls nothing of its view.
TEST(WorkerThreadProc, SecondWorkerFindsTheLockHeldAndTouchesNothing) {
  job::TheJobLock().Init();
  std::promise<void> boxOpen;
  std::promise<void> closeBox;
  std::shared_future<void> closed = closeBox.get_future().share();
  std::atomic<bool> firstDone{false};

  RecordingView first("");  // "Select Data File": the dongle stays out of it
  first.onMessage = [&] {
    boxOpen.set_value();
    closed.wait();
  };
  ASSERT_EQ(1, platform::StartThread(job::WorkerThreadProc, static_cast<job::JobView*>(&first)));
  boxOpen.get_future().wait();

  RecordingView second("");
  EXPECT_EQ(0u, job::WorkerThreadProc(static_cast<job::JobView*>(&second)));
  EXPECT_TRUE(second.Calls().empty());

  closeBox.set_value();
  // The first worker leaves the lock after enabling the buttons; wait until it is free.
  for (;;) {
    if (job::TheJobLock().TryEnter() != 0) {
      job::TheJobLock().Leave();
      if (first.Calls().size() == 4) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_THAT(first.Calls(), ElementsAre("disable", "path", "message Select Data File | (none)", "enable"));
}

class JobWithSimulator : public testing::Test {
 protected:
  void SetUp() override {
    if (!sim.Loaded()) GTEST_SKIP() << "simulated dongle not built at " << sim.Path();
  }
  testsupport::TempDir dir;
  SimulatedDongle sim;
};

// What the dialog sees of one whole run through the worker, on the process's own dongle.
TEST_F(JobWithSimulator, WorkerViewSequence) {
  job::TheJobLock().Init();
  RecordingView view(apptest::WriteDataFile(dir, apptest::ImageWith({4}, {0, 9})));
  EXPECT_EQ(0u, job::WorkerThreadProc(static_cast<job::JobView*>(&view)));
  const std::vector<std::string> calls = view.Calls();
  ASSERT_EQ(11u, calls.size()) << testing::PrintToString(calls);
  EXPECT_THAT(std::vector<std::string>(calls.begin(), calls.begin() + 9),
              ElementsAre("disable", "path", "range EEPROM 1", "pos 0", "pos 1", "range FLASH 2", "pos 0",
                          "pos 1", "pos 2"));
  EXPECT_TRUE(std::regex_match(calls[9], std::regex("message Time: [0-9]+ s \\| Finish"))) << calls[9];
  EXPECT_EQ("enable", calls[10]);
  EXPECT_EQ(3, sim.Counter("programmed_blocks"));
  // The lock is free again.
  ASSERT_NE(0, job::TheJobLock().TryEnter());
  job::TheJobLock().Leave();
}

// Whole seconds of an unsigned 32-bit difference, the remainder dropped.
TEST_F(JobWithSimulator, ElapsedTimeInWholeSeconds) {
  const std::string path = apptest::WriteDataFile(dir, apptest::ImageWith({}, {1}));
  struct Case {
    std::uint32_t start, end;
    const char* text;
  } cases[] = {
      {5000, 5999, "Time: 0 s"},          {5000, 6999, "Time: 1 s"}, {0, 0, "Time: 0 s"},
      {0xFFFFFC18u, 1500, "Time: 2 s"},  // wraps: 1000 ms before the wrap, 1500 after
      {0xFFFFFFFFu, 60999, "Time: 61 s"},
  };
  for (const Case& c : cases) {
    auto dongle = FreshDongle();
    RecordingView view(path);
    FakeClock::Set({c.start, c.end});
    EXPECT_EQ(job::Outcome::Success, job::RunProgrammingJob(view, *dongle, FakeClock::Tick).outcome);
    EXPECT_THAT(view.Calls("message"), ElementsAre(std::string("message ") + c.text + " | Finish"));
    EXPECT_EQ(2u, FakeClock::readings);
  }
}

// Each message box is open while the device is still connected; the closing commands come
// only after it, as the failure table says.
TEST_F(JobWithSimulator, ClosingCommandsFollowTheClosedBox) {
  const std::string path = apptest::WriteDataFile(dir, apptest::ImageWith({0}, {0}));
  struct Case {
    const char* faults;
    const char* identity;
    job::Outcome outcome;
    const char* text;
    int ends, closes;  // after the box is closed
  } cases[] = {
      {"", nullptr, job::Outcome::Success, nullptr, 1, 1},
      {"", "CORVANTA-BDM FW 0.99.0", job::Outcome::VersionMismatch, "BDM Dongle Version is not match", 0, 1},
      {"short-read#2=10", nullptr, job::Outcome::DongleIoFailed, "BDM Dongle IO: ERROR", 0, 1},
      {"sync=0", nullptr, job::Outcome::SyncFailed, "Sync: ERROR", 1, 1},
      {"init=0", nullptr, job::Outcome::InitFlashFailed, "Init Flash: ERROR", 1, 1},
      {"erase=0", nullptr, job::Outcome::EraseFailed, "Erase: ERROR", 1, 1},
      {"program#1=0", nullptr, job::Outcome::EepromBlockFailed, "Write EEPROM ERROR: 0x00000000", 1, 1},
      {"program#2=0", nullptr, job::Outcome::FlashBlockFailed, "Write FLASH ERROR: 0x00000000", 1, 1},
      {"buses=none", nullptr, job::Outcome::NotConnected, "BDM Dongle is not connected", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults + std::string(" ") + (c.identity ? c.identity : ""));
    sim.Reset();
    ASSERT_EQ(1, sim.sim_configure(c.faults));
    if (c.identity != nullptr) {
      ASSERT_EQ(1, sim.sim_set_identity(c.identity));
    }
    auto dongle = FreshDongle();
    RecordingView view(path);
    long long endsDuring = -1, closesDuring = -1;
    int claimedDuring = -1;
    view.onMessage = [&] {
      endsDuring = sim.Counter("CMD_END");
      closesDuring = sim.Counter("usb_close");
      claimedDuring = dongle->claimed;
    };
    FakeClock::Set({0, 0});
    EXPECT_EQ(c.outcome, job::RunProgrammingJob(view, *dongle, FakeClock::Tick).outcome);
    ASSERT_EQ(1u, view.messages.size());
    if (c.text != nullptr) {
      EXPECT_EQ(c.text, view.messages[0]);
    }
    EXPECT_EQ(0, endsDuring);
    EXPECT_EQ(0, closesDuring);
    EXPECT_EQ(c.closes, claimedDuring) << "connected while the box is open";
    EXPECT_EQ(c.ends, sim.Counter("CMD_END"));
    EXPECT_EQ(c.closes, sim.Counter("usb_close"));
    EXPECT_EQ(0, dongle->claimed);
    EXPECT_EQ(0, sim.Counter("violations")) << sim.Trace();
  }
}

// No block map: "Memory: ERROR" while connected, then the closing commands. The EEPROM
// map is the third allocation of a run (after the two image buffers), the flash map the
// fourth, so the EEPROM blocks are written before the second one fails.
TEST_F(JobWithSimulator, NoMemoryForABlockMap) {
  const std::string path = apptest::WriteDataFile(dir, apptest::ImageWith({2, 5}, {7}));
  for (unsigned nth : {3u, 4u}) {
    sim.Reset();
    auto dongle = FreshDongle();
    RecordingView view(path);
    platform::FailAllocation(nth);
    EXPECT_EQ(job::Outcome::MemoryFailed, job::RunProgrammingJob(view, *dongle, FakeClock::Tick).outcome);
    platform::FailAllocation(0);
    EXPECT_THAT(view.messages, ElementsAre("Memory: ERROR"));
    EXPECT_EQ(nth == 3 ? 0 : 2, sim.Counter("programmed_blocks"));
    EXPECT_EQ(nth == 3 ? 0u : 1u, view.Calls("range").size());
    EXPECT_EQ(1, sim.Counter("CMD_END"));
    EXPECT_EQ(1, sim.Counter("usb_close"));
  }
}

// The device gone after any transfer of a run: one failure text (or the success that was
// already earned), no wait on a dead link, the link closed.
TEST_F(JobWithSimulator, UnplugAfterEveryTransfer) {
  const std::string path = apptest::WriteDataFile(dir, apptest::ImageWith({0, 3}, {1, 2047}));
  RecordingView clean(path);
  ASSERT_EQ(job::Outcome::Success, job::RunProgrammingJob(clean, *FreshDongle(), FakeClock::Tick).outcome);
  const long long total = sim.Counter("transfers");
  // identify 2, sync/init/erase 6, four blocks of 4, then the end command.
  ASSERT_EQ(2 + 6 + 16 + 1, total);
  const long long lastBlockTransfer = total - 1;

  for (long long k = 0; k <= total; ++k) {
    SCOPED_TRACE("unplugged after transfer " + std::to_string(k));
    sim.Reset();
    ASSERT_EQ(1, sim.sim_configure(("unplug#" + std::to_string(k)).c_str()));
    auto dongle = FreshDongle();
    RecordingView view(path);
    const job::Outcome outcome = job::RunProgrammingJob(view, *dongle, FakeClock::Tick).outcome;
    ASSERT_EQ(1u, view.messages.size());
    if (k >= lastBlockTransfer) {
      EXPECT_EQ(job::Outcome::Success, outcome);
    } else {
      EXPECT_NE(job::Outcome::Success, outcome) << view.messages[0];
      EXPECT_EQ(std::string::npos, view.messages[0].find("Time:"));
      // The failing transfer and at most the end command: nothing waits on a dead link.
      EXPECT_LE(sim.Counter("transfers"), k + 2);
    }
    EXPECT_EQ(0, dongle->claimed);
    EXPECT_EQ(1, sim.Counter("usb_close"));
  }
}

}  // namespace

// Ctrl-C on the command line, as the job sees it: before the run nothing is touched; during
// a phase the block under way is finished, then the session ends and the link closes.
TEST_F(JobWithSimulator, AnInterruptStopsBetweenBlocks) {
  const std::string path = apptest::WriteDataFile(dir, apptest::ImageWith({1, 2}, {0, 5, 9}));
  {
    auto dongle = FreshDongle();
    RecordingView view(path);
    platform::RequestInterrupt();
    const job::RunResult result = job::RunProgrammingJob(view, *dongle, FakeClock::Tick);
    platform::ClearInterrupt();
    EXPECT_EQ(job::Outcome::Interrupted, result.outcome);
    EXPECT_THAT(view.messages, ElementsAre("Interrupted: the target was not touched"));
    EXPECT_TRUE(Untouched(*dongle));
    EXPECT_EQ(0, sim.Counter("usb_open"));
  }
  {
    sim.Reset();
    auto dongle = FreshDongle();
    // The request comes while the flash phase's second block is under way.
    struct Interrupting : RecordingView {
      using RecordingView::RecordingView;
      void SetPos(std::uint32_t position) override {
        RecordingView::SetPos(position);
        if (flash && position == 1) platform::RequestInterrupt();
      }
      void SetRange(const image::TargetMemory& memory, std::uint32_t count) override {
        RecordingView::SetRange(memory, count);
        flash = std::strcmp(memory.name, image::TARGET_FLASH.name) == 0;
      }
      bool flash = false;
    } interrupting(path);
    const job::RunResult result = job::RunProgrammingJob(interrupting, *dongle, FakeClock::Tick);
    platform::ClearInterrupt();
    EXPECT_EQ(job::Outcome::Interrupted, result.outcome);
    EXPECT_EQ("Interrupted: the target is partly written", result.text);
    EXPECT_THAT(result.reason, testing::HasSubstr("FLASH block 5 (0x7E0140)"));
    EXPECT_THAT(interrupting.messages, ElementsAre("Interrupted: the target is partly written"));
    EXPECT_EQ(3, sim.Counter("programmed_blocks"));  // both EEPROM blocks, the first flash block
    EXPECT_EQ(1, sim.Counter("CMD_END"));
    EXPECT_EQ(1, sim.Counter("usb_close"));
    EXPECT_EQ(0, dongle->claimed);
    EXPECT_EQ(0, sim.Counter("violations")) << sim.Trace();
  }
}
