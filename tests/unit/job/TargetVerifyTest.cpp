// The read-back in-process against the simulated dongle: what it reads, what it reports,
// and that a read that brings fewer bytes is never compared.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "dongle/BdmDongle.h"
#include "job/ProgrammingJob.h"
#include "job/TargetVerify.h"
#include "unit/job/RecordingView.h"
#include "unit/job/SimulatedDongle.h"

using apptest::FakeClock;
using apptest::RecordingView;
using testing::ElementsAre;

namespace {

class TargetVerify : public testing::Test {
 protected:
  // The target written with EEPROM block 2 and flash blocks 0 and 40.
  void SetUp() override {
    if (!sim.Loaded()) GTEST_SKIP() << "simulated dongle not built at " << sim.Path();
    path = apptest::WriteDataFile(dir, apptest::ImageWith({2}, {0, 40}));
    RecordingView view(path);
    FakeClock::Set({0});
    ASSERT_EQ(job::Outcome::Success, job::RunProgrammingJob(view, dongle, FakeClock::Tick).outcome);
  }

  testsupport::TempDir dir;
  apptest::SimulatedDongle sim;
  dongle::BdmDongle dongle{};
  std::string path;
};

TEST_F(TargetVerify, WrittenBlocksOnlyOrEveryBlock) {
  const long long readsBefore = sim.Counter("CMD_READ");
  RecordingView written(path);
  job::RunResult result = job::VerifyTarget(written, dongle, job::VerifyScope::Written);
  EXPECT_EQ(job::Outcome::Success, result.outcome);
  EXPECT_EQ("Verify: OK", result.text);
  EXPECT_EQ(3, sim.Counter("CMD_READ") - readsBefore);
  EXPECT_THAT(written.Calls("range"), ElementsAre("range EEPROM 1", "range FLASH 2"));
  EXPECT_THAT(written.messages, ElementsAre("Verify: OK"));

  RecordingView all(path);
  EXPECT_EQ(job::Outcome::Success, job::VerifyTarget(all, dongle, job::VerifyScope::All).outcome);
  EXPECT_EQ(3 + 128 + 2048, sim.Counter("CMD_READ") - readsBefore);
  EXPECT_THAT(all.Calls("range"), ElementsAre("range EEPROM 128", "range FLASH 2048"));
  EXPECT_EQ(0, dongle.claimed);
}

// A good verify leaves its last read, flash block 40, in the link's staging buffer. The
// same verify again with that read bringing fewer bytes: a read that does not count them
// would compare the stale bytes, find them equal and say OK.
TEST_F(TargetVerify, AShortDataReadCannotBeRead) {
  for (int bytes : {0, 10, 63}) {
    SCOPED_TRACE(bytes);
    RecordingView good(path);
    ASSERT_EQ(job::Outcome::Success, job::VerifyTarget(good, dongle, job::VerifyScope::Written).outcome);
    // Identity 1-2, sync 3-4, then four per read (CMD_READ, status, CMD_DATA_IN, data):
    // the third read's data is transfer 16.
    const long long base = sim.Counter("transfers");
    ASSERT_EQ(1, sim.sim_configure(
                     ("short-read#" + std::to_string(base + 16) + "=" + std::to_string(bytes)).c_str()));
    const long long endsBefore = sim.Counter("CMD_END");
    RecordingView view(path);
    const job::RunResult result = job::VerifyTarget(view, dongle, job::VerifyScope::Written);
    EXPECT_EQ(job::Outcome::ReadFailed, result.outcome);
    EXPECT_EQ("Verify ERROR: FLASH 0x7E0A00 cannot be read", result.text);
    EXPECT_THAT(view.messages, ElementsAre(result.text));
    EXPECT_FALSE(result.reason.empty());
    EXPECT_EQ(1, sim.Counter("CMD_END") - endsBefore);
    EXPECT_EQ(0, dongle.claimed);
  }
}

}  // namespace
