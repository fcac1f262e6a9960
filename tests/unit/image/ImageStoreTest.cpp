/*
 * Exercises the life of the two image buffers and the file reads and writes that use them. A store
 * needs its capacity set before AllocateBuffers, which obtains the raw buffer first and the image
 * buffer second; the failure tests rely on that order. ReadRawFile fills the raw buffer from
 * inputPath, and WriteImageFile saves the image buffer to outputPath. Both buffers start as 0xFF,
 * so untouched bytes can be told from data.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "image/ImageStore.h"
#include "support/TempDir.h"

using image::ImageStore;
using testsupport::ReadBytes;
using testsupport::TempDir;
using testsupport::WriteBytes;

namespace {

constexpr std::uint32_t CAPACITY = 1000;

bool AllBlank(const std::uint8_t* p, std::uint32_t n) {
  return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0xFF; });
}

// The capacity has to be set before the allocation, which sizes the buffers by it. A constructor
// cannot use the ASSERT macros, because they return from the function, hence EXPECT.
struct Store : ImageStore {
  explicit Store(std::uint32_t cap) {
    capacity = cap;
    EXPECT_EQ(AllocateBuffers(), 1);
  }
};

}  // namespace

TEST(ImageStore, NewStoreHoldsNothing) {
  ImageStore s;
  EXPECT_EQ(s.rawBuffer, nullptr);
  EXPECT_EQ(s.imageBuffer, nullptr);
  EXPECT_EQ(s.rawMemory, nullptr);
  EXPECT_EQ(s.imageMemory, nullptr);
  EXPECT_EQ(s.inputPath[0], '\0');
}

TEST(ImageStore, AllocatedBuffersAreBlankNotZero) {
  Store s(CAPACITY);
  EXPECT_TRUE(AllBlank(s.rawBuffer, CAPACITY));
  EXPECT_TRUE(AllBlank(s.imageBuffer, CAPACITY));
}

TEST(ImageStore, FailureAtTheImageBufferKeepsTheRawBufferForRelease) {
  ImageStore s;
  s.capacity = CAPACITY;
  // Makes the second allocation fail, so the raw buffer is already held when AllocateBuffers
  // returns 0 and the caller still has to release it.
  platform::FailAllocation(2);
  EXPECT_EQ(s.AllocateBuffers(), 0);
  // Zero switches the forced failure off again, so it cannot reach later allocations.
  platform::FailAllocation(0);
  EXPECT_NE(s.rawMemory, nullptr);
  EXPECT_EQ(s.imageMemory, nullptr);
  s.ReleaseBuffers();
  EXPECT_EQ(s.rawMemory, nullptr);
  s.ReleaseBuffers();  // nothing held: nothing to free
}

TEST(ImageStore, TheRawBufferCanGoFirstAndTheImageStays) {
  Store s(CAPACITY);
  s.imageBuffer[0] = 0x5A;
  s.ReleaseRawBuffer();
  EXPECT_EQ(s.rawMemory, nullptr);
  EXPECT_EQ(s.rawBuffer, nullptr);
  ASSERT_NE(s.imageBuffer, nullptr);
  EXPECT_EQ(s.imageBuffer[0], 0x5A);
  s.ReleaseRawBuffer();  // nothing held: nothing to free
  s.ReleaseBuffers();
  EXPECT_EQ(s.imageMemory, nullptr);
}

TEST(ImageStore, FailureAtTheRawBufferHoldsNothing) {
  ImageStore s;
  s.capacity = CAPACITY;
  platform::FailAllocation(1);
  EXPECT_EQ(s.AllocateBuffers(), 0);
  platform::FailAllocation(0);
  EXPECT_EQ(s.rawMemory, nullptr);
  EXPECT_EQ(s.imageMemory, nullptr);
}

struct ReadCase {
  const char* name;
  int size;  // -1: no file at all
  int expected;
};
// GoogleTest finds this overload by argument lookup and prints the case's name for the parameter.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

class ReadRawFileTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadRawFileTest, ReadsWholeFilesThatFit) {
  TempDir dir;
  Store s(CAPACITY);
  std::string path = dir.File("in.bin");
  std::vector<std::uint8_t> bytes;
  if (GetParam().size >= 0) {
    // The cast wraps at 256, and since 7 is odd no value repeats within 256 bytes, so shifted data
    // would not match.
    for (int i = 0; i < GetParam().size; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 7));
    WriteBytes(path, bytes);
  }
  std::snprintf(s.inputPath, sizeof s.inputPath, "%s", path.c_str());
  EXPECT_EQ(s.ReadRawFile(), GetParam().expected);
  if (GetParam().expected == 1) {
    EXPECT_EQ(s.fileSize, bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), s.rawBuffer));
    // A 10-byte file must leave the other 990 bytes at 0xFF; for a file of exactly CAPACITY the
    // length is 0 and the check passes.
    EXPECT_TRUE(AllBlank(s.rawBuffer + bytes.size(), CAPACITY - static_cast<std::uint32_t>(bytes.size())));
  } else {
    EXPECT_TRUE(AllBlank(s.rawBuffer, CAPACITY)) << "a refused file reads nothing";
  }
}

// The limit is inclusive: 1000 bytes fit and 1001 are refused. An empty file is a success, unlike
// a missing one.
INSTANTIATE_TEST_SUITE_P(Sizes, ReadRawFileTest,
                         ::testing::Values(ReadCase{"Exact", CAPACITY, 1},
                                           ReadCase{"OneLonger", CAPACITY + 1, 0}, ReadCase{"Empty", 0, 1},
                                           ReadCase{"Short", 10, 1}, ReadCase{"Missing", -1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImageStore, WriteImageFileWritesCapacityBytesAndReplaces) {
  TempDir dir;
  Store s(CAPACITY);
  s.imageBuffer[0] = 0x12;
  s.imageBuffer[CAPACITY - 1] = 0x34;
  std::string out = dir.File("out.bin");
  // The older file is longer than the image, so leftover bytes would show in the size check below.
  WriteBytes(out, std::vector<std::uint8_t>(5000, 0));
  std::snprintf(s.outputPath, sizeof s.outputPath, "%s", out.c_str());
  EXPECT_EQ(s.WriteImageFile(), 1);
  auto written = ReadBytes(out);
  ASSERT_EQ(written.size(), CAPACITY);
  EXPECT_TRUE(std::equal(written.begin(), written.end(), s.imageBuffer));
}

TEST(ImageStore, WriteImageFileFailsWhereNoFileCanBeCreated) {
  TempDir dir;
  Store s(CAPACITY);
  std::snprintf(s.outputPath, sizeof s.outputPath, "%s", dir.File("no-such-folder/out.bin").c_str());
  EXPECT_EQ(s.WriteImageFile(), 0);
}
