// The unit's record and its serial number when the disk says no: a file size limit
// (ulimit -f), a full file system, a serial file shared through symbolic links.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "e2e/CorvantaRun.h"

#ifndef _WIN32
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace e2e {
namespace {

#ifndef _WIN32

using testing::HasSubstr;
using testing::Not;

class RecordFaultTest : public CorvantaRun {
 public:
  std::string Image() {
    Bytes img = BlankImage();
    for (std::uint32_t i : {0u, 7u, 100u}) FillBlock(img, image::FLASH_IMAGE_OFFSET, i);
    return DataFile(img);
  }

  // The command line under a file size limit of blocks * 512 bytes (0: nothing may grow),
  // its standard output and error together through a pipe (which no limit holds), the
  // operator's input given. No simulator folder: the simulator writes no files.
  ProcessResult RunLimited(int blocks, std::vector<std::string> args, const std::string& input = "") {
    const std::string inPath = dir.File("stdin.txt");
    testsupport::WriteBytes(inPath, Bytes(input.begin(), input.end()));
    // The command's exit status comes as the last line, "exit N".
    std::vector<std::string> shell{
        "-c", "(ulimit -f " + std::to_string(blocks) + "; \"$@\" 2>&1; echo \"exit $?\") | cat", "sh",
        testsupport::BinPath(CLI_NAME)};
    shell.insert(shell.end(), args.begin(), args.end());
    shell.insert(shell.end(), {"--usb-library", testsupport::SimLibraryPath()});
    ProcessResult r =
        testsupport::RunProcess("/bin/sh", shell, dir.File("stdout.txt"), dir.File("stderr.txt"), inPath);
    const std::size_t last = r.out.rfind("exit ");
    r.status = last == std::string::npos ? -1 : std::atoi(r.out.c_str() + last + 5);
    return r;
  }
};

// A JSON line of the given length with its newline, as an earlier record would be.
std::string EarlierLine(std::size_t size) {
  return "{\"earlier\":\"" + std::string(size - 15, 'x') + "\"}\n";
}

// The unit's record crosses the limit: the log keeps exactly what it held, the cause is
// named, and the station starts no further board.
TEST_F(RecordFaultTest, AnAppendPastTheFileSizeLimitLeavesTheLogAsItWas) {
  const std::string file = Image();
  const std::string log = dir.File("units.jsonl");
  const std::string earlier = EarlierLine(400);
  testsupport::WriteBytes(log, Bytes(earlier.begin(), earlier.end()));
  ProcessResult r = RunLimited(1, {"write", file, "--repeat", "--no-verify", "--log", log}, "\n\n\n");
  EXPECT_EQ(1, r.status) << r.out;
  EXPECT_EQ(earlier, ReadText(log));
  EXPECT_THAT(r.out, HasSubstr("cannot append to the log " + log + ": File too large"));
  // One board, then the station stopped: one "Next board" prompt only.
  std::size_t prompts = 0;
  for (const std::string& line : Lines(r.out)) prompts += line.rfind("Next board", 0) == 0;
  EXPECT_EQ(1u, prompts) << r.out;
}

// The serial file cannot take the unit's reservation: the cause named, the file as it was,
// and no board touched.
TEST_F(RecordFaultTest, ASerialFileThatCannotGrowNamesTheCauseAndTouchesNoBoard) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer's runtime lets a SIGXFSZ end the process although the program ignores it.
  GTEST_SKIP() << "an ignored SIGXFSZ still ends a program built with ThreadSanitizer";
#endif
  const std::string file = Image();
  const std::string serial = dir.File("serial.txt");
  testsupport::WriteBytes(serial, Bytes{'4', '1'});
  ProcessResult r = RunLimited(0, {"write", file, "--unit-serial", "0x7E0100", "--unit-serial-file", serial});
  EXPECT_EQ(1, r.status) << r.out;
  EXPECT_EQ("41", ReadText(serial));
  EXPECT_THAT(r.out, HasSubstr("cannot write the unit serial file " + serial));
  EXPECT_THAT(r.out, HasSubstr("File too large); nothing was sent to the dongle"));
  EXPECT_THAT(r.out, Not(HasSubstr("Time:")));
}

// A tiny file system of its own, full: the same for the log and the serial file, with
// "No space left on device". Needs root (mount); skipped without.
TEST_F(RecordFaultTest, OnAFullFileSystemTheLogAndTheSerialFileStayWhole) {
  const std::string disk = dir.File("disk");
  std::filesystem::create_directories(disk);
  if (::geteuid() != 0 || ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=8k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string file = Image();
  const std::string log = disk + "/units.jsonl", serial = disk + "/serial.txt";
  // One page of the two taken by a filler, the other almost by the log.
  testsupport::WriteBytes(disk + "/filler", Bytes(4096, 0));
  const std::string earlier = EarlierLine(4000);
  testsupport::WriteBytes(log, Bytes(earlier.begin(), earlier.end()));
  ProcessResult r = RunLimited(100000, {"write", file, "--no-verify", "--log", log});
  EXPECT_EQ(1, r.status) << r.out;
  EXPECT_EQ(earlier, ReadText(log));
  EXPECT_THAT(r.out, HasSubstr("cannot append to the log " + log + ": No space left on device"));

  std::filesystem::remove(log);
  testsupport::WriteBytes(serial, Bytes{'9'});
  testsupport::WriteBytes(disk + "/filler2", Bytes(4096, 0));
  r = RunLimited(100000, {"write", file, "--unit-serial", "0x7E0100", "--unit-serial-file", serial});
  EXPECT_EQ(1, r.status) << r.out;
  EXPECT_EQ("9", ReadText(serial));
  EXPECT_THAT(r.out, HasSubstr("No space left on device); nothing was sent to the dongle"));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(disk)) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ((std::vector<std::string>{"filler", "filler2", "serial.txt", "serial.txt.lock"}), left);
  ::umount2(disk.c_str(), MNT_DETACH);
}

// Two stations that reach one serial file through links of their own: every number once.
TEST_F(RecordFaultTest, StationsSharingASerialFileThroughLinksNeverShareANumber) {
  const std::string file = Image();
  const std::string real = dir.File("shared/serial.txt");
  std::filesystem::create_directories(dir.File("shared"));
  std::filesystem::create_directories(dir.File("a"));
  std::filesystem::create_directories(dir.File("b"));
  testsupport::WriteBytes(real, Bytes{'3', '0', '0'});
  std::filesystem::create_symlink("../shared/serial.txt", dir.File("a/serial.txt"));
  std::filesystem::create_symlink(real, dir.File("b/serial.txt"));
  constexpr int UNITS = 4;
  std::vector<std::thread> stations;
  for (const char* station : {"a", "b"})
    stations.emplace_back([&, station] {
      const std::string tag(station);
      for (int unit = 0; unit < UNITS; ++unit)
        testsupport::RunProcess(
            testsupport::BinPath(CLI_NAME),
            {"write", file, "--no-verify", "--json", "--unit-serial", "0x7E0100", "--unit-serial-file",
             dir.File(tag + "/serial.txt"), "--log", dir.File(tag + "/units.jsonl"), "--usb-library",
             testsupport::SimLibraryPath()},
            dir.File(tag + "/out"), dir.File(tag + "/err"));
    });
  for (std::thread& station : stations) station.join();
  std::multiset<std::string> numbers;
  for (const char* station : {"a", "b"})
    for (const std::string& line : Lines(ReadText(dir.File(std::string(station) + "/units.jsonl")))) {
      const std::size_t at = line.find("\"unit_serial\":");
      ASSERT_NE(std::string::npos, at) << line;
      numbers.insert(line.substr(at + 14, line.find('}', at) - at - 14));
    }
  EXPECT_EQ(static_cast<std::size_t>(2 * UNITS), numbers.size());
  EXPECT_EQ(numbers.size(), std::set<std::string>(numbers.begin(), numbers.end()).size());
  EXPECT_EQ("308", ReadText(real));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("a/serial.txt")));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("b/serial.txt")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("shared/serial.txt.lock")));
}

#endif

}  // namespace
}  // namespace e2e
