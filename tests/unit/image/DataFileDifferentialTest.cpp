// The decoder against the plain reference decoder (support/ReferenceDecoder.h): the same
// result, statistics and image on random files, on files with faults, on files cut short
// at every record end, and on images of every size at the regions' limits.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "image/DataFile.h"
#include "image/DataFileWriter.h"
#include "image/ImageLayout.h"
#include "support/ReferenceDecoder.h"

using namespace image;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Generated {
  Bytes file;
  std::vector<std::uint32_t> recordEnds;  // offset behind each record, the end record's too
};

// How often a generated file strays from the well-formed: per record, in percent.
struct Profile {
  unsigned badChecksum = 0;
  unsigned garbage = 0;   // a run of random bytes in place of a record
  unsigned outside = 0;   // an address at or past a region's limit
  bool endRecord = true;  // false: records to the end of the file
};

std::uint32_t Below(std::mt19937& rng, std::uint32_t n) {
  return static_cast<std::uint32_t>(rng() % n);
}

// An address for a record of length bytes of the given type: mostly inside its region,
// now and then at a limit of it (the region's end, the EEPROM's end on the target, the
// end of the image) or far out.
std::uint32_t Address(std::mt19937& rng, std::uint8_t type, std::uint32_t length, const Profile& profile) {
  const std::uint32_t regionEnd = type == RECORD_FLASH ? FLASH_IMAGE_SIZE : EEPROM_PROGRAM_SIZE;
  if (Below(rng, 100) < profile.outside) {
    const std::uint32_t limits[] = {FLASH_IMAGE_SIZE, EEPROM_PROGRAM_SIZE, EEPROM_IMAGE_SIZE, 0x1000000};
    const std::uint32_t limit = limits[Below(rng, 4)];
    if (limit == 0x1000000) return limit - 1 - Below(rng, 256);
    return limit - length + Below(rng, 3);  // just inside, at, or just past
  }
  if (type == RECORD_EEPROM && Below(rng, 10) == 0)  // past the target's part, inside the image
    return EEPROM_PROGRAM_SIZE - length + Below(rng, EEPROM_IMAGE_SIZE - EEPROM_PROGRAM_SIZE);
  return Below(rng, regionEnd - length + 1);
}

void AddRecord(Bytes& f, std::uint8_t key, std::uint8_t type, std::uint32_t address, std::uint32_t length,
               std::mt19937& rng, bool goodChecksum) {
  f.push_back(key);
  f.push_back(static_cast<std::uint8_t>((type | (length - 1)) ^ key));
  for (int shift : {0, 8, 16}) f.push_back(static_cast<std::uint8_t>(((address >> shift) & 0xFF) ^ key));
  std::uint8_t sum = 0;
  for (std::uint32_t i = 0; i < length; ++i) {
    const std::uint8_t stored = static_cast<std::uint8_t>(rng());
    f.push_back(stored);
    sum = static_cast<std::uint8_t>(sum + stored);
  }
  f.push_back(static_cast<std::uint8_t>(goodChecksum ? sum ^ key : (sum ^ key) + 1 + Below(rng, 255)));
}

// Records in the mix of a real file (mostly full ones), until the file is full or an end
// record comes; then filler up to the fixed size.
Generated RandomFile(std::mt19937& rng, const Profile& profile) {
  Generated g;
  Bytes& f = g.file;
  const std::uint32_t endAfter = profile.endRecord ? Below(rng, 2300) : 0xFFFFFFFF;
  for (std::uint32_t n = 0;; ++n) {
    const std::uint8_t key = static_cast<std::uint8_t>(rng());
    if (n == endAfter) {
      f.push_back(key);
      f.push_back(static_cast<std::uint8_t>(((Below(rng, 2) ? 0x80 : 0xC0) | Below(rng, 64)) ^ key));
      g.recordEnds.push_back(static_cast<std::uint32_t>(f.size()));
      break;
    }
    const std::uint32_t kind = Below(rng, 100);
    const std::uint8_t type = kind < 80 ? (kind < 60 ? RECORD_FLASH : RECORD_EEPROM)
                                        : (Below(rng, 2) ? RECORD_FLASH : RECORD_EEPROM);
    const std::uint32_t length = kind < 80 ? RECORD_MAX_DATA : 1 + Below(rng, RECORD_MAX_DATA);
    if (f.size() + length + RECORD_OVERHEAD > DATA_FILE_SIZE) break;
    if (Below(rng, 100) < profile.garbage) {
      const std::uint32_t size = 1 + Below(rng, 80);
      for (std::uint32_t i = 0; i < size; ++i) f.push_back(static_cast<std::uint8_t>(rng()));
    } else {
      AddRecord(f, key, type, Address(rng, type, length, profile), length, rng,
                Below(rng, 100) >= profile.badChecksum);
    }
    g.recordEnds.push_back(static_cast<std::uint32_t>(f.size()));
  }
  const std::uint8_t filler = Below(rng, 2) ? BLANK_BYTE : static_cast<std::uint8_t>(rng());
  f.resize(DATA_FILE_SIZE, filler);
  return g;
}

// Every programmed block full: the file that the fast path is for, end to end.
Bytes FullImageFile(std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes image(IMAGE_CAPACITY, BLANK_BYTE);
  for (std::uint32_t i = 0; i < FLASH_IMAGE_SIZE; ++i) image[i] = static_cast<std::uint8_t>(Below(rng, 255));
  for (std::uint32_t i = 0; i < EEPROM_PROGRAM_SIZE; ++i)
    image[EEPROM_IMAGE_OFFSET + i] = static_cast<std::uint8_t>(Below(rng, 255));
  Bytes f(DATA_FILE_SIZE);
  EncodeStats stats;
  EXPECT_EQ(EncodeDataFile(image.data(), IMAGE_CAPACITY, seed, f.data(), &stats), 1);
  EXPECT_EQ(stats.records, FLASH_BLOCK_COUNT + EEPROM_BLOCK_COUNT);
  return f;
}

// What the two decoders agreed on, over a test's files: so that a test whose files never
// reach a path shows it.
struct Tally {
  unsigned ok = 0, errors = 0, beyondTarget = 0, runs = 0;
};

// Both decoders on the first rawSize bytes of file, into images of imageSize bytes that
// start out equal (and not blank, so that a byte written with 0xFF shows). The product's
// image is a block of exactly imageSize bytes, so that a step past it is a sanitizer's
// report.
::testing::AssertionResult Agree(const Bytes& file, std::uint32_t rawSize, std::uint32_t imageSize,
                                 Tally& tally) {
  const Bytes raw(file.begin(), file.begin() + rawSize);
  Bytes expected(imageSize);
  for (std::uint32_t i = 0; i < imageSize; ++i) expected[i] = static_cast<std::uint8_t>(i * 7 + 3);
  Bytes actual = expected;
  DecodeStats want, got;
  const LoadResult wantResult =
      testsupport::ReferenceDecode(raw.data(), rawSize, expected.data(), imageSize, want);
  const LoadResult gotResult = DecodeRecords(raw.data(), rawSize, actual.data(), imageSize, &got);
  ++tally.runs;
  (wantResult == LoadResult::Ok ? tally.ok : tally.errors) += 1;
  tally.beyondTarget += want.eepromBeyondTarget;
  auto failure = [&] {
    return ::testing::AssertionFailure() << "raw size " << rawSize << ", image size " << imageSize << ": ";
  };
  if (gotResult != wantResult)
    return failure() << "result " << static_cast<int>(gotResult) << ", reference "
                     << static_cast<int>(wantResult);
  if (got.records != want.records)
    return failure() << "records " << got.records << ", reference " << want.records;
  if (got.endOffset != want.endOffset)
    return failure() << "end offset " << got.endOffset << ", reference " << want.endOffset;
  if (got.eepromBeyondTarget != want.eepromBeyondTarget)
    return failure() << "EEPROM beyond target " << got.eepromBeyondTarget;
  if (actual == expected) return ::testing::AssertionSuccess();
  for (std::uint32_t i = 0; i < imageSize; ++i)
    if (actual[i] != expected[i])
      return failure() << "image byte 0x" << std::hex << i << " is 0x" << int{actual[i]} << ", reference 0x"
                       << int{expected[i]};
  return ::testing::AssertionSuccess();
}

}  // namespace

TEST(DecoderAgainstReference, RandomFiles) {
  std::mt19937 rng(13);
  const Profile profiles[] = {{}, {0, 0, 3}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0, false}, {2, 2, 2}};
  Tally tally;
  for (int n = 0; n < 240; ++n) {
    const Profile& profile = profiles[n % 6];
    const Generated g = RandomFile(rng, profile);
    ASSERT_TRUE(Agree(g.file, DATA_FILE_SIZE, IMAGE_CAPACITY, tally)) << "file " << n;
  }
  for (std::uint32_t seed : {1u, 2u, 3u})
    ASSERT_TRUE(Agree(FullImageFile(seed), DATA_FILE_SIZE, IMAGE_CAPACITY, tally));
  EXPECT_GT(tally.ok, 40u);
  EXPECT_GT(tally.errors, 40u);
  EXPECT_GT(tally.beyondTarget, 20u);
}

TEST(DecoderAgainstReference, SingleBitFlips) {
  std::mt19937 rng(14);
  Tally tally;
  for (int n = 0; n < 12; ++n) {
    Generated g = n < 2 ? Generated{FullImageFile(20 + n), {DATA_FILE_SIZE - 4}} : RandomFile(rng, {});
    const std::uint32_t used = g.recordEnds.back();
    for (int flip = 0; flip < 120; ++flip) {
      Bytes faulty = g.file;
      const std::uint32_t at = Below(rng, used + 2);
      faulty[at] ^= static_cast<std::uint8_t>(1u << Below(rng, 8));
      ASSERT_TRUE(Agree(faulty, DATA_FILE_SIZE, IMAGE_CAPACITY, tally))
          << "file " << n << ", bit flipped at " << at;
    }
  }
  EXPECT_GT(tally.ok, 20u) << "flips in data that is never read, or in an address that still fits";
  EXPECT_GT(tally.errors, 500u);
}

TEST(DecoderAgainstReference, CutShortAtEveryRecordEnd) {
  std::mt19937 rng(15);
  Tally tally;
  Generated random = RandomFile(rng, {0, 0, 0, false});
  // Records of the full file are 70 bytes each, with the end record behind the last.
  Generated full{FullImageFile(30), {}};
  for (std::uint32_t end = 70; end <= DATA_FILE_SIZE - 6; end += 70) full.recordEnds.push_back(end);
  full.recordEnds.push_back(DATA_FILE_SIZE - 4);
  for (const Generated* g : {&random, &full}) {
    for (std::uint32_t end : g->recordEnds) {
      for (std::uint32_t size : {end - 1, end, end + 2}) {
        if (size > DATA_FILE_SIZE) continue;
        ASSERT_TRUE(Agree(g->file, size, IMAGE_CAPACITY, tally));
      }
    }
  }
  for (std::uint32_t size = 0; size < 80; ++size) ASSERT_TRUE(Agree(full.file, size, IMAGE_CAPACITY, tally));
  EXPECT_GT(tally.errors, 6000u);
  EXPECT_GT(tally.ok, 0u) << "a cut behind an end record's first two bytes";
}

TEST(DecoderAgainstReference, ImagesOfEverySizeAtTheRegionsLimits) {
  std::mt19937 rng(16);
  Tally tally;
  const Bytes full = FullImageFile(40);
  const Generated edges = RandomFile(rng, {0, 0, 8});
  const std::uint32_t sizes[] = {0,
                                 1,
                                 RECORD_MAX_DATA,
                                 FLASH_IMAGE_SIZE - 1,
                                 FLASH_IMAGE_SIZE,
                                 FLASH_IMAGE_SIZE + RECORD_MAX_DATA - 1,
                                 FLASH_IMAGE_SIZE + RECORD_MAX_DATA,
                                 EEPROM_IMAGE_OFFSET + EEPROM_PROGRAM_SIZE - 1,
                                 EEPROM_IMAGE_OFFSET + EEPROM_PROGRAM_SIZE,
                                 EEPROM_IMAGE_OFFSET + EEPROM_PROGRAM_SIZE + 1,
                                 IMAGE_CAPACITY - 1,
                                 IMAGE_CAPACITY};
  for (std::uint32_t size : sizes) {
    ASSERT_TRUE(Agree(full, DATA_FILE_SIZE, size, tally));
    ASSERT_TRUE(Agree(edges.file, DATA_FILE_SIZE, size, tally));
  }
  EXPECT_GT(tally.ok, 0u);
  EXPECT_GT(tally.errors, 0u);
}
