// The signs of a damaged data file: what genuine files hold behind their end record never
// counts, a data record turned into an end record or a block moved onto another does.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "image/DamageCheck.h"
#include "image/DataFile.h"
#include "image/DataFileWriter.h"
#include "image/ImageLayout.h"

using namespace image;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A dense flash and some EEPROM, as firmware is: 300 blocks of flash in a row, 20 of EEPROM.
Bytes Firmware(std::uint32_t seed) {
  Bytes img(IMAGE_CAPACITY, BLANK_BYTE);
  std::mt19937 random(seed);
  for (std::uint32_t i = 0; i < 300 * BLOCK_SIZE; ++i) img[FLASH_IMAGE_OFFSET + 0x1000 + i] = random() & 0x7F;
  for (std::uint32_t i = 0; i < 20 * BLOCK_SIZE; ++i) img[EEPROM_IMAGE_OFFSET + i] = random() & 0x7F;
  return img;
}

Bytes Encoded(const Bytes& img, std::uint32_t seed) {
  Bytes file(DATA_FILE_SIZE);
  EXPECT_EQ(1, EncodeDataFile(img.data(), IMAGE_CAPACITY, seed, file.data()));
  return file;
}

struct Decoded {
  LoadResult result;
  Bytes image;
  DecodeStats stats;
};

Decoded Decode(const Bytes& file) {
  Decoded d{LoadResult::Ok, Bytes(IMAGE_CAPACITY, BLANK_BYTE), {}};
  d.result = DecodeRecords(file.data(), DATA_FILE_SIZE, d.image.data(), IMAGE_CAPACITY, &d.stats);
  return d;
}

bool Damaged(const Bytes& file, std::string* why = nullptr) {
  const Decoded d = Decode(file);
  EXPECT_EQ(LoadResult::Ok, d.result);
  std::string reason;
  const bool damaged = LooksDamaged(file.data(), DATA_FILE_SIZE, d.stats.endOffset, reason);
  EXPECT_EQ(damaged, !reason.empty());
  if (why != nullptr) *why = reason;
  return damaged;
}

// The offsets of the records, in order, the end record last.
std::vector<std::uint32_t> RecordOffsets(const Bytes& file) {
  std::vector<std::uint32_t> offsets;
  for (std::uint32_t p = 0;;) {
    offsets.push_back(p);
    const std::uint8_t typeLength = file[p + 1] ^ file[p];
    if (typeLength & 0x80) return offsets;
    p += (typeLength & 0x3F) + 1u + RECORD_OVERHEAD;
  }
}

TEST(DamageCheck, GenuineFilesAreSoundWhateverTheirTail) {
  for (std::uint32_t seed : {0u, 1u, 42u, 7777u}) {
    const Bytes file = Encoded(Firmware(seed), seed);
    EXPECT_FALSE(Damaged(file)) << seed;
    // Another maker may leave zeros or noise behind the end record: neither forms a chain
    // of records up to an end record.
    const std::uint32_t tail = Decode(file).stats.endOffset + RECORD_OVERHEAD;
    Bytes zeros = file;
    std::fill(zeros.begin() + tail, zeros.end(), 0);
    EXPECT_FALSE(Damaged(zeros)) << seed;
    Bytes noise = file;
    std::mt19937 random(seed);
    for (std::uint32_t i = tail; i < DATA_FILE_SIZE; ++i) noise[i] = static_cast<std::uint8_t>(random());
    EXPECT_FALSE(Damaged(noise)) << seed;
  }
  // One record for each block, the file full but for the end record.
  Bytes full(IMAGE_CAPACITY, BLANK_BYTE);
  for (std::uint32_t i = 0; i < FLASH_IMAGE_SIZE + EEPROM_PROGRAM_SIZE; ++i)
    full[i] = static_cast<std::uint8_t>(i);
  EXPECT_FALSE(Damaged(Encoded(full, 3)));
}

// Bit 7 of a data record's type: it becomes an end record, and the rest of the firmware
// would never be written. Every such record but the last is caught.
TEST(DamageCheck, ADataRecordTurnedIntoAnEndRecordIsCaught) {
  const Bytes genuine = Encoded(Firmware(5), 5);
  const std::vector<std::uint32_t> records = RecordOffsets(genuine);
  ASSERT_EQ(321u, records.size());
  for (std::size_t i = 0; i + 2 < records.size(); i += 7) {
    Bytes file = genuine;
    file[records[i] + 1] ^= 0x80;
    std::string why;
    EXPECT_TRUE(Damaged(file, &why)) << "record " << i;
    EXPECT_NE(std::string::npos, why.find(std::to_string(320 - i - 1) + " data record")) << why;
  }
}

// A flipped address bit moves a block onto its neighbour: two records for one byte.
TEST(DamageCheck, ABlockMovedOntoAnotherIsCaughtWithTheAddress) {
  const Bytes genuine = Encoded(Firmware(6), 6);
  const std::vector<std::uint32_t> records = RecordOffsets(genuine);
  Bytes file = genuine;
  file[records[10] + 2] ^= 0x40;  // FLASH block 0x1000 + 10*64 -> +64: onto record 11
  std::string why;
  ASSERT_TRUE(Damaged(file, &why));
  EXPECT_NE(std::string::npos, why.find("two records give FLASH 0x7E12C0 different bytes")) << why;
  // The same bytes twice is no damage: the first record again in front, the tail shorter.
  Bytes twice(genuine.begin(), genuine.begin() + records[1]);
  twice.insert(twice.end(), genuine.begin(), genuine.end() - records[1]);
  EXPECT_EQ(Decode(genuine).image, Decode(twice).image);
  EXPECT_FALSE(Damaged(twice));
}

// A seeded sweep of single-bit flips over the records: none of the flips that leave the
// image as it was is called damaged, and most of those that decode to another image are.
TEST(DamageCheck, SingleBitFlipsThatDecodeToAnotherImageAreMostlyCaught) {
  const Bytes img = Firmware(8);
  const Bytes genuine = Encoded(img, 8);
  const std::uint32_t end = Decode(genuine).stats.endOffset + RECORD_OVERHEAD;
  std::mt19937 random(2026);
  unsigned other = 0, caught = 0;
  for (int i = 0; i < 3000; ++i) {
    Bytes file = genuine;
    const std::uint32_t at = random() % end;
    file[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
    const Decoded d = Decode(file);
    if (d.result != LoadResult::Ok) continue;
    std::string reason;
    const bool damaged = LooksDamaged(file.data(), DATA_FILE_SIZE, d.stats.endOffset, reason);
    if (d.image == img) {
      EXPECT_FALSE(damaged) << at << ": " << reason;
      continue;
    }
    ++other;
    caught += damaged;
  }
  ASSERT_GT(other, 20u);
  EXPECT_GE(caught * 10, other * 7) << caught << " of " << other;
}

}  // namespace
