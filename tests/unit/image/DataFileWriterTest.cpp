/*
 * Checks the encoder in two ways: one test undoes the scrambling by hand and compares single
 * bytes, the others mostly send the file through the decoder and expect the image back. The limits
 * are covered too, from a blank image to one that fills the file exactly and one that needs a
 * record more. The helpers start from fixed fills, so skipped bytes and untouched output can be
 * told apart.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "image/DataFile.h"
#include "image/DataFileWriter.h"
#include "image/ImageLayout.h"

using namespace image;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes BlankImage() {
  return Bytes(IMAGE_CAPACITY, 0xFF);
}

// The zero fill differs from the writer's 0xFF padding, so output that was never written can be
// recognised. The buffer comes back even when encoding fails; pass ok to learn of it.
Bytes Encode(const Bytes& image, std::uint32_t seed, int* ok = nullptr, EncodeStats* stats = nullptr) {
  Bytes out(DATA_FILE_SIZE, 0x00);
  int result =
      EncodeDataFile(image.data(), static_cast<std::uint32_t>(image.size()), seed, out.data(), stats);
  if (ok != nullptr) *ok = result;
  return out;
}

// Blank bytes that the writer left out are not in the file. Starting from a blank image puts them
// back, so the result can be compared whole.
Bytes Decode(const Bytes& file, LoadResult expected = LoadResult::Ok) {
  Bytes image = BlankImage();
  EXPECT_EQ(DecodeRecords(file.data(), DATA_FILE_SIZE, image.data(), IMAGE_CAPACITY), expected);
  return image;
}

}  // namespace

// The writer's bytes, read against the format by hand rather than through the decoder.
TEST(DataFileWriter, WritesTheFormatByteForByte) {
  Bytes image = BlankImage();
  image[0x12345] = 0xA0;  // flash block 0x48D, offset 5 of it
  image[0x12347] = 0x0B;  // a blank byte between two data bytes stays inside the record
  image[EEPROM_IMAGE_OFFSET + 0x100] = 0x42;
  EncodeStats stats;
  // A record runs from the first to the last non-blank byte of its block, here 0x12345 to 0x12347,
  // so its address need not be a multiple of 64.
  Bytes f = Encode(image, 7, nullptr, &stats);
  EXPECT_EQ(stats.records, 2u);

  // Keys depend on the seed, so each is read from the file and not assumed. The first record takes
  // 6 + 3 = 9 bytes and the second 7, which puts the other two keys at 9 and 16.
  const std::uint8_t k1 = f[0];
  EXPECT_EQ(f[1] ^ k1, 0x02) << "flash record, 3 data bytes";
  EXPECT_EQ(f[2] ^ k1, 0x45);
  EXPECT_EQ(f[3] ^ k1, 0x23);
  EXPECT_EQ(f[4] ^ k1, 0x01);
  EXPECT_EQ(f[5] ^ k1, 0xA0);
  EXPECT_EQ(f[6] ^ k1, 0xFF);
  EXPECT_EQ(f[7] ^ k1, 0x0B);
  // The sum is taken over the bytes as stored, before the key is removed, and wraps at 256.
  EXPECT_EQ(f[8], static_cast<std::uint8_t>(f[5] + f[6] + f[7]) ^ k1);

  const std::uint8_t k2 = f[9];
  EXPECT_EQ(f[10] ^ k2, 0x40) << "EEPROM record, 1 data byte";
  EXPECT_EQ(f[11] ^ k2, 0x00);
  EXPECT_EQ(f[12] ^ k2, 0x01);
  EXPECT_EQ(f[13] ^ k2, 0x00);
  EXPECT_EQ(f[14] ^ k2, 0x42);
  EXPECT_EQ(f[15], f[14] ^ k2);

  const std::uint8_t k3 = f[16];
  EXPECT_EQ((f[17] ^ k3) & RECORD_TYPE_MASK, RECORD_END);
  for (std::size_t i = 22; i < f.size(); ++i) ASSERT_EQ(f[i], 0xFF) << "padding at " << i;
  // 9 + 7 bytes of data records and 6 for the end record.
  EXPECT_EQ(stats.bytesNeeded, 22u);
}

TEST(DataFileWriter, BlankImageIsJustAnEndRecord) {
  Bytes f = Encode(BlankImage(), 1);
  EXPECT_EQ((f[1] ^ f[0]) & RECORD_TYPE_MASK, RECORD_END);
  EXPECT_EQ(Decode(f), BlankImage());
}

TEST(DataFileWriter, RoundTripsRandomImages) {
  std::mt19937 rng(12345);
  // From sparse to every byte of every block non-blank, with values that include 0xFF.
  for (int density : {1, 20, 300, 1000}) {
    // Density is in thousandths: 1 sets about 139 of the 139,264 bytes, 1000 sets all of them.
    // EEPROM past the target stays blank, so even the densest image needs at most 2,176 records
    // and fits.
    Bytes image = BlankImage();
    for (std::uint32_t i = 0; i < FLASH_IMAGE_SIZE + EEPROM_PROGRAM_SIZE; ++i) {
      // Index FLASH_IMAGE_SIZE maps to the first EEPROM byte.
      std::uint32_t offset = i < FLASH_IMAGE_SIZE ? i : EEPROM_IMAGE_OFFSET + (i - FLASH_IMAGE_SIZE);
      if (static_cast<int>(rng() % 1000) < density) image[offset] = static_cast<std::uint8_t>(rng());
    }
    SCOPED_TRACE(density);
    int ok = 0;
    Bytes f = Encode(image, rng(), &ok);
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(Decode(f), image);
  }
}

TEST(DataFileWriter, SameSeedSameFileOtherSeedOtherKeys) {
  Bytes image = BlankImage();
  for (std::uint32_t i = 0; i < 4096; i += 3) image[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(Encode(image, 99), Encode(image, 99));
  Bytes a = Encode(image, 1);
  Bytes b = Encode(image, 2);
  EXPECT_NE(a, b);
  // The files differ only in their scrambling; both hold the same image.
  EXPECT_EQ(Decode(a), Decode(b));
}

TEST(DataFileWriter, AFullTargetFitsExactly) {
  // Every flash block and every programmed EEPROM block full: 2,176 records of 70 bytes
  // and a 6-byte end record, exactly the fixed size.
  Bytes image(IMAGE_CAPACITY, 0x5A);
  // EEPROM past the target must be blank, or its blocks would need records for which there is no
  // room.
  std::fill(image.begin() + EEPROM_IMAGE_OFFSET + EEPROM_PROGRAM_SIZE, image.end(), 0xFF);
  EncodeStats stats;
  int ok = 0;
  Bytes f = Encode(image, 3, &ok, &stats);
  ASSERT_EQ(ok, 1);
  EXPECT_EQ(stats.records, 2176u);
  EXPECT_EQ(stats.bytesNeeded, DATA_FILE_SIZE);
  EXPECT_EQ(Decode(f), image);
}

TEST(DataFileWriter, RefusesWhatDoesNotFitAndLeavesTheOutputAlone) {
  Bytes image(IMAGE_CAPACITY, 0x5A);
  std::fill(image.begin() + EEPROM_IMAGE_OFFSET + EEPROM_PROGRAM_SIZE, image.end(), 0xFF);
  image[EEPROM_IMAGE_OFFSET + EEPROM_PROGRAM_SIZE] = 0x01;  // one byte more: a 7-byte record
  EncodeStats stats;
  int ok = 1;
  Bytes f = Encode(image, 3, &ok, &stats);
  EXPECT_EQ(ok, 0);
  // The size needed is reported in full even though nothing is written, 152,333 bytes here against
  // the fixed 152,326.
  EXPECT_EQ(stats.bytesNeeded, DATA_FILE_SIZE + 7);
  EXPECT_EQ(f, Bytes(DATA_FILE_SIZE, 0x00));
}

TEST(DataFileWriter, EepromBeyondTheTargetRoundTripsUpToTheLastPartialBlock) {
  Bytes image = BlankImage();
  image[EEPROM_IMAGE_OFFSET + 0x2000] = 0x11;
  // This block is shorter than 64 bytes, so the writer must stop at the end of the buffer and not
  // read a whole block.
  image[IMAGE_CAPACITY - 1] = 0x22;  // in the 6-byte block at the very end of the buffer
  Bytes decoded = BlankImage();
  DecodeStats stats;
  Bytes f = Encode(image, 5);
  // Called directly because the Decode helper does not hand out the statistics.
  ASSERT_EQ(DecodeRecords(f.data(), DATA_FILE_SIZE, decoded.data(), IMAGE_CAPACITY, &stats), LoadResult::Ok);
  EXPECT_EQ(decoded, image);
  EXPECT_TRUE(stats.eepromBeyondTarget);
}
