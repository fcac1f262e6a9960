// Loading a data file that another station holds open at the same moment.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cli/production/SharedDataFile.h"
#include "image/DataFileWriter.h"
#include "image/ImageLayout.h"
#include "platform/File.h"
#include "support/TempDir.h"

using image::LoadResult;
using testsupport::TempDir;
using testsupport::WriteBytes;

namespace {

// The patience for the tests whose file is never let go in time: long enough for more than one
// attempt, short enough to keep a run that must use it up quick.
constexpr std::uint32_t PATIENCE_MS = 400;

class SharedDataFile : public ::testing::Test {
 protected:
  // An assertion that fails here keeps the test body from running, so no test loads a file that
  // was not written.
  void SetUp() override {
    std::vector<std::uint8_t> image(image::IMAGE_CAPACITY, 0xFF);
    // One byte unlike the 0xFF fill, so that a test reading it back knows the image came from this
    // file.
    image[0x100] = 0x5A;
    std::vector<std::uint8_t> file(image::DATA_FILE_SIZE);
    ASSERT_EQ(image::EncodeDataFile(image.data(), image::IMAGE_CAPACITY, 1, file.data()), 1);
    WriteBytes(path, file);
  }

  // Another program's handle on the file, shared with nobody, released after ms.
  void HoldFor(int ms) {
    // Opened on the test's own thread, before the releaser starts, so the file is already held
    // when HoldFor returns.
    held = platform::OpenFileForRead(path.c_str());
    ASSERT_NE(held, platform::INVALID_FILE);
    // ms is copied because the thread outlives this call; this stays valid because TearDown joins
    // the thread.
    releaser = std::thread([this, ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      platform::CloseFile(held);
    });
  }

  void TearDown() override {
    // Only tests that called HoldFor have a thread to join. Destroying a joinable std::thread ends
    // the process, and the join also sees the handle closed before dir goes.
    if (releaser.joinable()) releaser.join();
  }

  // Declared before path, whose initialiser calls dir.File.
  TempDir dir;
  std::string path = dir.File("F.DAT");
  platform::FileHandle held = platform::INVALID_FILE;
  std::thread releaser;
};

// Another program opens the file between the decoder's two opens: its second open fails.
class RacedStore : public cli::DataFileStore {
 public:
  RacedStore(std::string path, bool release) : path(std::move(path)), release(release) {}
  ~RacedStore() override { platform::CloseFile(other); }

  int ReadRawFile() override {
    // Only the first call takes the rival handle; races goes on counting every call, which the
    // test reads afterwards.
    if (races++ == 0) other = platform::OpenFileForRead(path.c_str());
    const int result = cli::DataFileStore::ReadRawFile();
    if (release) {
      platform::CloseFile(other);
      // Forgets the closed handle, so that the destructor does not close it a second time.
      other = platform::INVALID_FILE;
    }
    return result;
  }

  std::string path;
  bool release;
  int races = 0;
  platform::FileHandle other = platform::INVALID_FILE;
};

}  // namespace

TEST_F(SharedDataFile, AFileHeldForAMomentLoadsOnceReleased) {
  HoldFor(150);
  cli::DataFileStore store;
  cli::SharedLoadReport report;
  EXPECT_EQ(cli::LoadSharedDataFile(path, store, nullptr, report, 5000), LoadResult::Ok);
  EXPECT_GT(report.attempts, 1u);
  EXPECT_EQ(store.imageBuffer[0x100], 0x5A);
  store.ReleaseBuffers();
}

TEST_F(SharedDataFile, AFileHeldThroughoutIsAnOpenErrorThatSaysSo) {
  // 400 + 600 = 1000 ms of holding outlasts the 400 ms the load may wait.
  HoldFor(PATIENCE_MS + 600);
  cli::DataFileStore store;
  cli::SharedLoadReport report;
  EXPECT_EQ(cli::LoadSharedDataFile(path, store, nullptr, report, PATIENCE_MS), LoadResult::OpenError);
  EXPECT_TRUE(report.heldByAnother);
  EXPECT_GT(report.attempts, 1u);
  store.ReleaseBuffers();
}

TEST_F(SharedDataFile, AFailedSecondOpenIsNeverADecodeError) {
  for (bool release : {true, false}) {
    SCOPED_TRACE(release ? "held for the second open only" : "held from the second open on");
    RacedStore store(path, release);
    cli::SharedLoadReport report;
    image::DecodeStats stats;
    const LoadResult result = cli::LoadSharedDataFile(path, store, &stats, report, PATIENCE_MS);
    EXPECT_EQ(result, release ? LoadResult::Ok : LoadResult::OpenError);
    EXPECT_EQ(report.heldByAnother, !release);
    EXPECT_GT(report.attempts, 1u);
    EXPECT_EQ(store.races, release ? 2 : 1);  // held on: the retries fail at the first open
    if (release) {
      EXPECT_EQ(stats.records, 1u);  // the retry's decode, not the failed one's
    }
    store.ReleaseBuffers();
  }
}

TEST_F(SharedDataFile, OtherFailuresAreNotTriedAgain) {
  std::vector<std::uint8_t> damaged(image::DATA_FILE_SIZE, 0xFF);  // blank: does not decode
  WriteBytes(dir.File("BLANK.DAT"), damaged);
  struct Case {
    std::string path;
    LoadResult result;
  } cases[] = {
      {dir.File("MISSING.DAT"), LoadResult::OpenError},         {dir.path().string(), LoadResult::OpenError},
      {dir.File("BLANK.DAT"), LoadResult::DecodeError},         {"", LoadResult::SelectDataFile},
      {dir.File(std::string(300, 'x')), LoadResult::OpenError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    cli::DataFileStore store;
    cli::SharedLoadReport report;
    // With a minute of patience to spare, a single attempt shows that the kind of failure ended
    // the load, not the time. The 300-character name is past the 255 that common file systems
    // allow.
    EXPECT_EQ(cli::LoadSharedDataFile(c.path, store, nullptr, report, 60000), c.result);
    EXPECT_EQ(report.attempts, 1u);
    EXPECT_FALSE(report.heldByAnother);
    store.ReleaseBuffers();
  }
}
