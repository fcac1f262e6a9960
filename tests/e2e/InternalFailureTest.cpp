// A failure of the program itself (memory exhausted) ends a command with its reason on
// standard error and status 70, after the same clean end as any other failure: no output
// file half written, the dongle's session ended and its link closed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "e2e/CorvantaRun.h"

namespace e2e {
namespace {

#ifdef FAILING_NEW_LIBRARY
using testing::HasSubstr;

class InternalFailureTest : public CorvantaRun {};

// The read succeeds; the S-records of a full flash are the first thing that needs more
// memory than the command may have. OUT is open then, and must not stay behind.
TEST_F(InternalFailureTest, MemoryExhaustedAfterTheReadLeavesNoFileAndAClosedLink) {
  Bytes flash(image::FLASH_IMAGE_SIZE);
  for (std::size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<std::uint8_t>(i * 7 + 1);
  const std::string preload = dir.File("pflash-in.bin");
  testsupport::WriteBytes(preload, flash);
  const std::string outFolder = dir.File("out");
  std::filesystem::create_directories(outFolder);
  const char* asan = std::getenv("ASAN_OPTIONS");
  const ProcessResult r =
      Run({"read", outFolder + "/board.s19"},
          {{"CORVANTA_SIM_PFLASH", preload},
           {"LD_PRELOAD", FAILING_NEW_LIBRARY},
           // More than the image, less than its S-records.
           {"CORVANTA_TEST_NEW_LIMIT", "200000"},
           {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"}});
  EXPECT_EQ(70, r.status) << r.out << r.err;
  EXPECT_THAT(r.err,
              HasSubstr("corvanta: error: the command stopped on an internal failure: std::bad_alloc"));
  EXPECT_TRUE(std::filesystem::is_empty(outFolder));
  const std::vector<std::string> events = Events(Trace());
  ASSERT_FALSE(events.empty()) << Trace();
  EXPECT_EQ("usb_close", events.back()) << Trace();
  EXPECT_NE(std::find(events.begin(), events.end(), "CMD_END"), events.end()) << Trace();
}
#endif

}  // namespace
}  // namespace e2e
