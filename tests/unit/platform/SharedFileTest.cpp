// Files that several processes share: separate handles in one process contend exactly as
// separate processes do (flock per open file, LockFileEx per handle).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/File.h"
#include "platform/SharedFile.h"
#include "support/TempDir.h"

using testsupport::ReadBytes;
using testsupport::TempDir;
using testsupport::WriteBytes;

namespace {

// Turns the bytes into a string so that the tests can compare with literals and split the content
// into lines.
std::string ReadString(const std::string& path) {
  std::vector<std::uint8_t> bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Sorted, because the order in which a directory is iterated is unspecified. Folders and leftover
// temporary files are listed too.
std::vector<std::string> Names(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(SharedFile, AppendsFromManyHandlesNeverInterleave) {
  TempDir dir;
  const std::string log = dir.File("units.log");
  WriteBytes(log, {'o', 'l', 'd', '\n'});
  constexpr int WRITERS = 6;
  constexpr int LINES = 150;
  std::vector<std::thread> writers;
  for (int w = 0; w < WRITERS; ++w) {
    // w is copied because the loop changes it; log can be a reference, as the threads are joined
    // before it goes away.
    writers.emplace_back([&log, w] {
      platform::FileHandle file = platform::OpenFileForAppend(log.c_str());
      // A failed ASSERT leaves only this thread's function; the other writers go on.
      ASSERT_NE(file, platform::INVALID_FILE);
      for (int i = 0; i < LINES; ++i) {
        // Long lines too: more than one page, where a plain write could be split.
        std::string line =
            std::to_string(w) + ":" + std::to_string(i) + ":" +
            std::string(static_cast<std::size_t>(1 + (i * 997) % 9000), static_cast<char>('a' + w)) + "\n";
        // The line and its newline go in one call, which is the unit that must stay whole. Its
        // text length depends on i: 1 letter for i = 0, 8974 for i = 9, 971 for i = 10.
        ASSERT_EQ(platform::AppendAndFlush(file, line.data(), static_cast<std::uint32_t>(line.size())), 1);
      }
      platform::CloseFile(file);
    });
  }
  for (auto& t : writers) t.join();

  std::istringstream in(ReadString(log));
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "old");  // appended, never truncated
  // The line number expected next from each writer. Lines of different writers may mix in any
  // order, those of one writer may not.
  std::vector<int> next(WRITERS, 0);
  int count = 0;
  while (std::getline(in, line)) {
    const std::size_t a = line.find(':');
    const std::size_t b = line.find(':', a + 1);
    // Without a first colon a is npos, a + 1 wraps to 0 and b is npos as well, so one check covers
    // both colons. The message is cut because a line can be thousands of letters long.
    ASSERT_NE(b, std::string::npos) << line.substr(0, 40);
    // In "3:17:ddd..." a is 1 and b is 4, which gives w = 3 and i = 17; 7950 letters d must
    // follow.
    const int w = std::stoi(line.substr(0, a));
    const int i = std::stoi(line.substr(a + 1, b - a - 1));
    ASSERT_TRUE(w >= 0 && w < WRITERS);
    EXPECT_EQ(i, next[w]++);  // each writer's lines whole and in its order
    EXPECT_EQ(line.substr(b + 1),
              std::string(static_cast<std::size_t>(1 + (i * 997) % 9000), static_cast<char>('a' + w)));
    ++count;
  }
  // 900 lines in all. The order check above would not notice lines missing from the end of a
  // writer's sequence; this count does.
  EXPECT_EQ(count, WRITERS * LINES);
}

TEST(SharedFile, AppendRefusesWhatIsNoFile) {
  TempDir dir;
  EXPECT_EQ(platform::OpenFileForAppend(dir.File("no-folder/units.log").c_str()), platform::INVALID_FILE);
  EXPECT_EQ(platform::OpenFileForAppend(dir.path().string().c_str()), platform::INVALID_FILE);
}

TEST(SharedFile, LockFileKeepsOutOtherHandlesUntilClosed) {
  TempDir dir;
  const std::string path = dir.File("counter.lock");
  platform::FileHandle first = platform::OpenLockFile(path.c_str());
  platform::FileHandle second = platform::OpenLockFile(path.c_str());
  ASSERT_NE(first, platform::INVALID_FILE);
  ASSERT_NE(second, platform::INVALID_FILE);
  // Opening the lock file takes nothing, so both handles exist before the first lock. With 0 as
  // the second argument the call returns at once, with 1 it waits.
  ASSERT_EQ(platform::LockExclusive(first, 0), 1);
  EXPECT_EQ(platform::LockExclusive(second, 0), 0);

  std::atomic<int> taken{0};
  // The waiter stores 1 or -1, so a 0 can only mean that its call has not returned yet.
  std::thread waiter([&] { taken = platform::LockExclusive(second, 1) ? 1 : -1; });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(taken.load(), 0);  // still waiting
  // Closing the handle is what releases the lock. It must come before the join, or the waiter
  // would never finish.
  platform::CloseFile(first);
  waiter.join();
  EXPECT_EQ(taken.load(), 1);
  platform::CloseFile(second);
}

TEST(SharedFile, ProbeTellsHeldFromMissing) {
  TempDir dir;
  const std::string path = dir.File("F.DAT");
  EXPECT_EQ(platform::ProbeFileForRead(path.c_str()), platform::FileAccess::Unavailable);
  EXPECT_EQ(platform::ProbeFileForRead(dir.path().string().c_str()), platform::FileAccess::Unavailable);
  WriteBytes(path, {1, 2, 3});
  EXPECT_EQ(platform::ProbeFileForRead(path.c_str()), platform::FileAccess::Free);
  platform::FileHandle held = platform::OpenFileForRead(path.c_str());
  ASSERT_NE(held, platform::INVALID_FILE);
  EXPECT_EQ(platform::ProbeFileForRead(path.c_str()), platform::FileAccess::Held);
  platform::CloseFile(held);
  // The probe holds nothing afterwards.
  held = platform::OpenFileForRead(path.c_str());
  // Opening for reading is exclusive, so this success shows that the probe has let go of the file.
  EXPECT_NE(held, platform::INVALID_FILE);
  platform::CloseFile(held);
}

TEST(SharedFile, ReplaceIsWholeOrNothing) {
  TempDir dir;
  const std::string path = dir.File("serial.txt");
  WriteBytes(path, {'1', '0', '0', '0', '0', '0'});
  // The new text is shorter than the old: written over it in place, the file would read "100100".
  ASSERT_EQ(platform::ReplaceFileContents(path.c_str(), "1001", 4), 1);
  EXPECT_EQ(ReadString(path), "1001");
  ASSERT_EQ(platform::ReplaceFileContents(dir.File("new.txt").c_str(), "7", 1), 1);
  EXPECT_EQ(ReadString(dir.File("new.txt")), "7");
  EXPECT_EQ(platform::ReplaceFileContents(dir.File("no-folder/x.txt").c_str(), "7", 1), 0);
  // A target that cannot be replaced (a folder) stays, and no temporary file is left.
  std::filesystem::create_directory(dir.File("folder"));
  EXPECT_EQ(platform::ReplaceFileContents(dir.File("folder").c_str(), "7", 1), 0);
  // The exact list also shows that the failed calls left no temporary file.
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"folder", "new.txt", "serial.txt"}));
}

TEST(SharedFile, UtcTimestampIsIso8601WithMilliseconds) {
  const std::string now = platform::UtcTimestamp();
  // regex_match needs the whole text to fit, so nothing may come before the year or after the Z.
  // Seconds up to 69 pass, which leaves room for a leap second.
  EXPECT_TRUE(std::regex_match(
      now, std::regex(R"(20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\.[0-9]{3}Z)")))
      << now;
  EXPECT_FALSE(platform::HostName().empty());
}
