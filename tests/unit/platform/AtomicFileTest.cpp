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

#ifdef _WIN32
#include <windows.h>
#endif

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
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
#ifdef __linux__
    // The new bytes go to a file of their own that has no name yet.
    EXPECT_THAT(Names(dir), ElementsAre("out.bin"));
#else
    EXPECT_EQ(2u, Names(dir).size()) << "the new bytes go to a file of their own beside it";
#endif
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
// file is finished (or removed) first. The handler stays afterwards: the interrupt is
// remembered, and a second one changes nothing.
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
  ASSERT_EQ(0, ::raise(SIGINT));
  EXPECT_TRUE(platform::InterruptRequested());
  platform::ClearInterrupt();
}
#endif

}  // namespace

#ifndef _WIN32
// A target name of the system's full length (255 bytes) is replaced like any other: the
// temporary name does not grow with it. (On Windows the whole path is held to MAX_PATH.)
TEST(AtomicFile, ANameOfTheFullLengthWorks) {
  testsupport::TempDir dir;
  const std::string name = std::string(251, 'n') + ".img";
  std::string error;
  ASSERT_EQ(1, WriteWhole(dir.File(name), NEW.data(), NEW.size(), error)) << error;
  ASSERT_EQ(1, WriteWhole(dir.File(name), OLD.data(), OLD.size(), error)) << error;
  EXPECT_EQ(OLD, ReadBytes(dir.File(name)));
  EXPECT_THAT(Names(dir), ElementsAre(name));
}
#endif

// What a killed run left beside the target is removed at the next start: only names of the
// program's own pattern, only when their process is gone.
TEST(AtomicFile, TheTemporaryFilesOfAKilledRunAreRemovedAtTheNextStart) {
#ifdef _WIN32
  const std::string prefix = "~corvanta-";
  const std::string dead = "4294967292";  // no process has this id
  const std::string own = std::to_string(::GetCurrentProcessId());
#else
  const std::string prefix = ".corvanta-";
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  const std::string dead = std::to_string(child);
  const std::string own = std::to_string(::getpid());
#endif
  testsupport::TempDir dir;
  const std::vector<std::string> kept{prefix + own + "-0.tmp", prefix + "x-0.tmp",
                                      prefix + dead + "-0.tmp.bak", "out.bin." + dead + "-0.tmp",
                                      "notes.tmp"};
  for (const std::string& name : kept) WriteBytes(dir.File(name), OLD);
  WriteBytes(dir.File(prefix + dead + "-0.tmp"), OLD);
  WriteBytes(dir.File(prefix + dead + "-17.tmp"), OLD);
  std::string error;
  ASSERT_EQ(1, WriteWhole(dir.File("out.bin"), NEW.data(), NEW.size(), error)) << error;
  std::vector<std::string> expected = kept;
  expected.push_back("out.bin");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, Names(dir));
}

#ifndef _WIN32
// kill -9 while the new file is being written: nothing of it is left behind (it never had
// a name), and the earlier file is as it was.
TEST(AtomicFile, AKillWhileWritingLeavesNothingBehind) {
  testsupport::TempDir dir;
  const std::string path = dir.File("out.bin");
  WriteBytes(path, OLD);
  int ready[2];
  ASSERT_EQ(0, ::pipe(ready));
  const pid_t child = ::fork();
  if (child == 0) {
    platform::AtomicFile out(path);
    std::string error;
    if (out.Open(error) && out.Write(NEW.data(), NEW.size(), error)) {
      const char byte = 1;
      (void)!::write(ready[1], &byte, 1);
      ::pause();
    }
    ::_exit(1);
  }
  char byte = 0;
  ASSERT_EQ(1, ::read(ready[0], &byte, 1));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(OLD, ReadBytes(path));
  EXPECT_THAT(Names(dir), ElementsAre("out.bin"));
}
#endif

#ifndef _WIN32
namespace {

// What a child does with SIGINT after a caught stretch: started with it ignored (nohup), and
// with an interrupt during the stretch or not. Its exit status (1 when it went on with an
// interrupt remembered, 0 without), or 128 + the signal that ended it.
int InterruptAfterARunInChild(bool ignoredAtStart, bool interruptedDuringTheRun) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (ignoredAtStart) ::signal(SIGINT, SIG_IGN);
    platform::ClearInterrupt();
    platform::InstallInterruptHandlers();
    platform::CatchInterrupts();
    if (interruptedDuringTheRun) ::raise(SIGINT);
    platform::ReleaseInterrupts();
    ::raise(SIGINT);
    ::_exit(platform::InterruptRequested() ? 1 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

// Ignored as inherited stays ignored, after a run too. Else an interrupt outside a run ends
// the process as interrupted (never by the signal, never with 0), and one after a run that
// was interrupted changes nothing of its clean end.
TEST(Interrupts, AnInheritedIgnoreStaysAndASecondOneChangesNothing) {
  EXPECT_EQ(0, InterruptAfterARunInChild(true, false));
  EXPECT_EQ(platform::INTERRUPTED_EXIT_STATUS, InterruptAfterARunInChild(false, false));
  EXPECT_EQ(1, InterruptAfterARunInChild(false, true));
}
#endif
