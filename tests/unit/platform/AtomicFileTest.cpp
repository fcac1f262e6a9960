// Files written whole or not at all: what the folder holds after each way a write ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/Interrupt.h"
#include "support/TempDir.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#endif

using testing::ElementsAre;
using testing::HasSubstr;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<std::string> Names(const testsupport::TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

int WriteWhole(const std::string& path, const std::uint8_t* bytes, std::uint32_t size, std::string& error) {
  platform::AtomicFile out(path);
  return out.Open(error) && out.Write(bytes, size, error) && out.Commit(error);
}

const Bytes OLD{1, 2, 3};
const Bytes NEW(100000, 0x5A);

TEST(AtomicFile, CommitReplacesTheFileAndLeavesNothingElse) {
  testsupport::TempDir dir;
  const std::string path = dir.File("out.bin");
  WriteBytes(path, OLD);
  std::string error;
  ASSERT_EQ(1, WriteWhole(path, NEW.data(), static_cast<std::uint32_t>(NEW.size()), error)) << error;
  EXPECT_EQ(NEW, ReadBytes(path));
  EXPECT_THAT(Names(dir), ElementsAre("out.bin"));
  // A new file too.
  ASSERT_EQ(1, WriteWhole(dir.File("new.bin"), OLD.data(), 3, error)) << error;
  EXPECT_EQ(OLD, ReadBytes(dir.File("new.bin")));
  EXPECT_THAT(Names(dir), ElementsAre("new.bin", "out.bin"));
}

TEST(AtomicFile, UntilCommitTheEarlierFileStaysAndAnAbandonedOneLeavesNoTrace) {
  testsupport::TempDir dir;
  const std::string path = dir.File("out.bin");
  WriteBytes(path, OLD);
  std::string error;
  {
    platform::AtomicFile out(path);
    ASSERT_EQ(1, out.Open(error)) << error;
    ASSERT_EQ(1, out.Write(NEW.data(), NEW.size(), error)) << error;
    EXPECT_EQ(OLD, ReadBytes(path));
    EXPECT_EQ(2u, Names(dir).size()) << "the new bytes go to a file of their own beside it";
  }
  EXPECT_EQ(OLD, ReadBytes(path));
  EXPECT_THAT(Names(dir), ElementsAre("out.bin"));
}

TEST(AtomicFile, TargetsThatCannotBeReplacedSayWhy) {
  testsupport::TempDir dir;
  std::filesystem::create_directory(dir.path() / "folder");
  std::string error;
  EXPECT_EQ(0, WriteWhole(dir.File("folder"), NEW.data(), 10, error));
  EXPECT_THAT(error, HasSubstr("is not a regular file"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "folder"));

  EXPECT_EQ(0, WriteWhole(dir.File("missing/out.bin"), NEW.data(), 10, error));
  EXPECT_THAT(error, HasSubstr("cannot create a file beside"));
  EXPECT_THAT(Names(dir), ElementsAre("folder"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "folder"));
}

#ifndef _WIN32
TEST(AtomicFile, TheReplacementKeepsThePermissions) {
  testsupport::TempDir dir;
  const std::string path = dir.File("out.bin");
  WriteBytes(path, OLD);
  ASSERT_EQ(0, ::chmod(path.c_str(), 0600));
  std::string error;
  ASSERT_EQ(1, WriteWhole(path, NEW.data(), 10, error)) << error;
  struct stat st;
  ASSERT_EQ(0, ::stat(path.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777u);
}
#endif

#ifndef _WIN32
// Ctrl-C while the new file exists would leave it behind: it is taken for later, and the
// file is finished (or removed) first. Afterwards Ctrl-C ends the process again.
TEST(AtomicFile, CtrlCWaitsUntilTheFileIsDone) {
  testsupport::TempDir dir;
  const std::string path = dir.File("out.bin");
  std::string error;
  platform::ClearInterrupt();
  {
    platform::AtomicFile out(path);
    ASSERT_EQ(1, out.Open(error)) << error;
    ASSERT_EQ(0, ::raise(SIGINT));
    EXPECT_TRUE(platform::InterruptRequested());
    ASSERT_EQ(1, out.Write(NEW.data(), NEW.size(), error)) << error;
    ASSERT_EQ(1, out.Commit(error)) << error;
  }
  EXPECT_EQ(NEW, ReadBytes(path));
  EXPECT_THAT(Names(dir), ElementsAre("out.bin"));
  platform::ClearInterrupt();
  struct sigaction now {};
  ASSERT_EQ(0, ::sigaction(SIGINT, nullptr, &now));
  EXPECT_EQ(SIG_DFL, now.sa_handler);
}
#endif

}  // namespace
