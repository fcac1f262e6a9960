// The simulator in a process of its own: set up by the environment at its first call, and
// writing its files when the process ends, also without a usb_close.
#include <cstdlib>
#include <fstream>
#include <sstream>

#if defined(_WIN32)
#include <process.h>
#else
#include <spawn.h>
#include <sys/wait.h>
// POSIX leaves this declaration to the program. It is handed to posix_spawn below, so what the
// test sets with SetEnv reaches the child.
extern char** environ;
#endif

#include "SimFixture.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace simtest {
namespace {

// Runs the client process with the environment of this one; its exit status, or -1.
int RunClient() {
  std::string exe = testsupport::BinPath("sim_process_client");
  std::string library = LibraryPath();
#if defined(_WIN32)
  const char* argv[] = {exe.c_str(), library.c_str(), nullptr};
  return static_cast<int>(_spawnv(_P_WAIT, exe.c_str(), argv));
#else
  // posix_spawn takes pointers to non-const char, hence data() here; both strings must outlive the
  // call.
  char* argv[] = {exe.data(), library.data(), nullptr};
  pid_t pid;
  // A failure comes back as a nonzero error number, not as -1 with errno, so the comparison is
  // with 0.
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  // A child ended by a signal has no exit status and also gives -1, which cannot be mistaken for a
  // real status of 0 to 255.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
#endif
}

class SimProcess : public ::testing::Test {
 protected:
  void TearDown() override {
    // The variables belong to the whole test process and would otherwise carry over into later
    // tests.
    for (const char* name :
         {"CORVANTA_SIM_OUT", "CORVANTA_SIM_FAULTS", "CORVANTA_SIM_IDENTITY", "CORVANTA_SIM_PFLASH"})
      SetEnv(name, "");
  }
};

TEST_F(SimProcess, EnvironmentSetsItUpAndExitWritesTheFiles) {
  testsupport::TempDir dir;
  std::vector<std::uint8_t> preload(0x20000, 0xFF);
  // The first eight bytes become A0 to A7, so the client's 8-byte read is recognizable in the
  // trace and shows that the preload was there before the erase.
  for (int i = 0; i < 8; ++i) preload[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0xA0 + i);
  testsupport::WriteBytes(dir.File("before.bin"), preload);
  SetEnv("CORVANTA_SIM_OUT", dir.File("out"));
  SetEnv("CORVANTA_SIM_FAULTS", "sync#1=0x80");
  SetEnv("CORVANTA_SIM_IDENTITY", "ANOTHER FIRMWARE");
  SetEnv("CORVANTA_SIM_PFLASH", dir.File("before.bin"));
  ASSERT_EQ(RunClient(), 0);

  const std::string trace = ReadText(dir.File("out/trace.txt"));
  EXPECT_EQ(trace.rfind("SIM start", 0), 0u) << trace;
  EXPECT_NE(trace.find("\nDONGLE CMD_IDENTIFY -> \"ANOTHER FIRMWARE\" [h=1 dongle=1]\n"), std::string::npos)
      << trace;
  EXPECT_NE(trace.find("\nDONGLE CMD_SYNC -> 0x80 [h=1 dongle=1]\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("size=8 timeout=5000 xfer=8 -> 8 | A0 A1 A2 A3 A4 A5 A6 A7\n"), std::string::npos)
      << trace;
  EXPECT_EQ(trace.substr(trace.size() - 9), "SIM exit\n");
  EXPECT_EQ(trace.find("VIOLATION"), std::string::npos) << trace;

  std::vector<std::uint8_t> pflash = testsupport::ReadBytes(dir.File("out/pflash.bin"));
  ASSERT_EQ(pflash.size(), 0x20000u);
  std::vector<std::uint8_t> expected(0x20000, 0xFF);
  std::fill(expected.begin() + 64, expected.begin() + 128, 0x5A);
  EXPECT_EQ(pflash, expected) << "erased, then the one block";
  const std::string counters = ReadText(dir.File("out/counters.txt"));
  // No close was counted, so the files checked above came from the process's end.
  EXPECT_NE(counters.find("usb_close 0\n"), std::string::npos) << counters;
  EXPECT_NE(counters.find("programmed_blocks 1\n"), std::string::npos) << counters;
}

}  // namespace
}  // namespace simtest
