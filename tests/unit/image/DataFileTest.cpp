/*
 * Checks the decoder on files scrambled by hand, then the loader on real files in a temporary
 * directory. The helpers build single records, join them and pad the result to the fixed file
 * size; decoding then starts from an image filled with 0xFF, so whatever a record writes stands
 * out unless it is 0xFF itself. The loader tests reuse the same helpers and add what comes before
 * decoding: the path, opening, the size check and memory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "image/DataFile.h"
#include "image/ImageLayout.h"
#include "support/TempDir.h"

using namespace image;
using testsupport::TempDir;
using testsupport::WriteBytes;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Scrambles one record by hand, the way the format describes it; independent of the
// product's writer on purpose.
Bytes Record(std::uint8_t key, std::uint8_t type, std::uint32_t address, const Bytes& data) {
  // The top two bits of the second byte hold the type, the low six the length less one: 2 bytes of
  // EEPROM give 0x40 | 1 = 0x41, 64 bytes of flash give 0x3F. Data must hold 1 to 64 bytes; an
  // empty vector would wrap to 0x3F and announce 64 bytes that do not follow.
  Bytes r{key, static_cast<std::uint8_t>((type | ((data.size() - 1) & 0x3F)) ^ key),
          static_cast<std::uint8_t>((address & 0xFF) ^ key),
          static_cast<std::uint8_t>(((address >> 8) & 0xFF) ^ key),
          static_cast<std::uint8_t>(((address >> 16) & 0xFF) ^ key)};
  // The checksum adds up the scrambled bytes, not the plain ones, modulo 256, and is itself XORed
  // with the key. With key 0x21 and data 0x10 0x20 the stored bytes are 0x31 and 0x01, their sum
  // 0x32, the checksum byte 0x13.
  std::uint8_t sum = 0;
  for (std::uint8_t d : data) {
    std::uint8_t stored = d ^ key;
    r.push_back(stored);
    sum = static_cast<std::uint8_t>(sum + stored);
  }
  r.push_back(sum ^ key);
  return r;
}

// Two bytes are enough for the decoder to stop. What follows them in a test file is the filler
// from File.
Bytes End(std::uint8_t key = 0x5A, std::uint8_t type = 0x80) {
  return {key, static_cast<std::uint8_t>(type ^ key)};
}

// Records are laid end to end without gaps, since the decoder finds each one by the length of the
// one before. The resize would also cut off records that exceed the fixed size.
Bytes File(std::initializer_list<Bytes> records, std::uint8_t fill = 0xA5) {
  Bytes f;
  for (const Bytes& r : records) f.insert(f.end(), r.begin(), r.end());
  f.resize(DATA_FILE_SIZE, fill);
  return f;
}

struct Decoded {
  LoadResult result;
  Bytes image;
  DecodeStats stats;
};

// A result other than Ok is left for the caller to judge, and the image is returned either way, so
// tests can look at what a failed decode had already written.
Decoded Decode(const Bytes& file) {
  Decoded d{LoadResult::Ok, Bytes(IMAGE_CAPACITY, 0xFF), {}};
  d.result = DecodeRecords(file.data(), static_cast<std::uint32_t>(file.size()), d.image.data(),
                           IMAGE_CAPACITY, &d.stats);
  return d;
}

// The range is half open: from is allowed to differ, to is not. Equal bounds, as in (0, 0), demand
// that the whole image is blank.
bool BlankExcept(const Bytes& image, std::uint32_t from, std::uint32_t to) {
  for (std::uint32_t i = 0; i < image.size(); ++i)
    if ((i < from || i >= to) && image[i] != 0xFF) return false;
  return true;
}

}  // namespace

TEST(DataFileFormat, HandWrittenBytesDecode) {
  // Key 0x21. An EEPROM record of 2 bytes (type/length 0x41) for EEPROM offset 0x0100,
  // data 0x10 0x20; then a flash record of 1 byte at 0x01FFFF, data 0x00; then an end.
  Bytes file{0x21, 0x60, 0x21, 0x20, 0x21, 0x31, 0x01, 0x32 ^ 0x21, 0x7F,
             0x7F, 0x80, 0x80, 0x7E, 0x7F, 0x00, 0x00, 0x80};
  // The last two bytes above are the end record with key 0x00 and type 0x80, so these zeros are
  // never decoded.
  file.resize(DATA_FILE_SIZE, 0);
  Decoded d = Decode(file);
  ASSERT_EQ(d.result, LoadResult::Ok);
  EXPECT_EQ(d.image[EEPROM_IMAGE_OFFSET + 0x100], 0x10);
  EXPECT_EQ(d.image[EEPROM_IMAGE_OFFSET + 0x101], 0x20);
  EXPECT_EQ(d.image[0x1FFFF], 0x00);
  EXPECT_EQ(d.stats.records, 2u);
  // Two EEPROM bytes and one flash byte: a count of 3 shows that nothing was written elsewhere.
  EXPECT_EQ(std::count_if(d.image.begin(), d.image.end(), [](auto b) { return b != 0xFF; }), 3);
}

TEST(DataFileFormat, EndRecordFirstGivesABlankImage) {
  for (std::uint8_t type : {0x80, 0xC0}) {
    // Bit 7 alone makes an end record. Bit 6 and the length bits, here 0x15, which would mean 22
    // bytes in a data record, must have no effect.
    Bytes file = File({End(0x33, type | 0x15)});
    // Anything behind the end record's first two bytes is never looked at.
    file[2] = 0x99;
    Decoded d = Decode(file);
    EXPECT_EQ(d.result, LoadResult::Ok);
    EXPECT_TRUE(BlankExcept(d.image, 0, 0));
  }
}

TEST(DataFileFormat, LengthFieldsAndAddressOrder) {
  // 64 different values, so that a byte shifted or swapped within the record shows in the
  // comparison.
  Bytes sixtyFour(64);
  for (int i = 0; i < 64; ++i) sixtyFour[i] = static_cast<std::uint8_t>(i);
  Bytes file = File({Record(0x00, RECORD_FLASH, 0x012345 & 0x1FFFF, {0xAB}),
                     Record(0xC3, RECORD_FLASH, 0x10000, sixtyFour), End()});
  // A length field of 0 is 7 bytes, of 0x3F 70 bytes.
  EXPECT_EQ(file[7 + 1] ^ 0xC3, 0x3F);
  // The first record takes 7 bytes and the second 70, which puts the end record at offset 77 and
  // its type at 78.
  EXPECT_EQ(file[7 + 70 + 1] ^ 0x5A, 0x80);
  Decoded d = Decode(file);
  ASSERT_EQ(d.result, LoadResult::Ok);
  EXPECT_EQ(d.image[0x12345], 0xAB);
  EXPECT_TRUE(std::equal(sixtyFour.begin(), sixtyFour.end(), d.image.begin() + 0x10000));
}

TEST(DataFileFormat, EepromAddressIsStoredLowByteFirst) {
  // Key 0 leaves the bytes in clear, so address 0x000100 can be read straight from the record as
  // 00 01 00.
  Bytes r = Record(0x00, RECORD_EEPROM, 0x100, {0x42});
  EXPECT_EQ(r[2], 0x00);
  EXPECT_EQ(r[3], 0x01);
  EXPECT_EQ(r[4], 0x00);
  Decoded d = Decode(File({r, End()}));
  EXPECT_EQ(d.image[EEPROM_IMAGE_OFFSET + 0x100], 0x42);
}

TEST(DataFileFormat, ChecksumCoversDataOnly) {
  // Flipping a scrambled bit flips the same plain bit, whatever the key. The type byte goes from
  // 0x02 to 0x42, still 3 bytes long but EEPROM now, and the data lands at 0x41 to 0x43. The
  // checksum is left as it was and must still match.
  Bytes r = Record(0x77, RECORD_FLASH, 0x40, {1, 2, 3});
  r[2] ^= 0x01;  // address 0x41 now
  r[1] ^= 0x40;  // and an EEPROM record
  Decoded d = Decode(File({r, End()}));
  ASSERT_EQ(d.result, LoadResult::Ok);
  EXPECT_EQ(d.image[EEPROM_IMAGE_OFFSET + 0x41], 1);
  EXPECT_EQ(d.image[EEPROM_IMAGE_OFFSET + 0x43], 3);
}

TEST(DataFileFormat, LaterRecordWinsAndOrderIsFree) {
  // The first record sets 0x500 and 0x501 to 9 and the third overwrites only 0x501. The second
  // goes back to a lower address, so records need not ascend.
  Decoded d = Decode(File({Record(1, RECORD_FLASH, 0x500, {9, 9}), Record(2, RECORD_FLASH, 0x100, {5}),
                           Record(3, RECORD_FLASH, 0x501, {7}), End()}));
  ASSERT_EQ(d.result, LoadResult::Ok);
  EXPECT_EQ(d.image[0x100], 5);
  EXPECT_EQ(d.image[0x500], 9);
  EXPECT_EQ(d.image[0x501], 7);
}

TEST(DataFileFormat, EepromBeyondTheTargetDecodesAndIsFlagged) {
  // EEPROM offset 0x2000 is the first byte past the part that is programmed and 0x1FFF the last
  // one inside it. Going past that limit only sets the flag, while passing the end of the image's
  // EEPROM region is an error.
  Decoded d = Decode(File({Record(1, RECORD_EEPROM, 0x2000, {0x11}), End()}));
  ASSERT_EQ(d.result, LoadResult::Ok);
  EXPECT_EQ(d.image[EEPROM_IMAGE_OFFSET + 0x2000], 0x11);
  EXPECT_TRUE(d.stats.eepromBeyondTarget);
  EXPECT_FALSE(Decode(File({Record(1, RECORD_EEPROM, 0x1FFF, {0x11}), End()})).stats.eepromBeyondTarget);
}

TEST(DataFileFormat, ChecksumMismatchKeepsWhatCameBefore) {
  Bytes bad = Record(4, RECORD_FLASH, 0x200, {0x01, 0x02});
  // One wrong bit in the checksum, with the data intact. The decoder stores a record's data before
  // it compares the sum, so these bytes reach the image although the record fails.
  bad.back() ^= 1;
  Decoded d = Decode(
      File({Record(3, RECORD_EEPROM, 0x10, {0x33}), bad, Record(5, RECORD_FLASH, 0x300, {0x44}), End()}));
  EXPECT_EQ(d.result, LoadResult::DecodeError);
  EXPECT_EQ(d.image[EEPROM_IMAGE_OFFSET + 0x10], 0x33);
  EXPECT_EQ(d.image[0x200], 0x01) << "the failing record's bytes stay in the image";
  EXPECT_EQ(d.image[0x300], 0xFF) << "records behind it are not looked at";
}

struct MalformedCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  Bytes file;
};
// Found by googletest through the argument's type, so it has to stay in the namespace of
// MalformedCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const MalformedCase& c, std::ostream* os) {
  *os << c.name;
}

class MalformedFile : public ::testing::TestWithParam<MalformedCase> {};

// A blank image shows that the range is checked before anything is stored: for two bytes at
// 0x1FFFF even the first, which would still fit, must not be written.
TEST_P(MalformedFile, EndsInDecodeErrorWithoutTouchingOtherRegions) {
  Decoded d = Decode(GetParam().file);
  EXPECT_EQ(d.result, LoadResult::DecodeError);
  EXPECT_TRUE(BlankExcept(d.image, 0, 0));
}

namespace {

Bytes RecordsToTheEnd() {
  // Flash records of 64 bytes fill the file up to its very end: no room for an end record.
  Bytes f;
  // 2,176 records of 64 bytes cover more than the flash, so the address wraps to 0 for the last
  // 128. The data is 0xFF because the test expects a blank image even though these records are
  // valid.
  std::uint32_t address = 0;
  while (f.size() + 70 <= DATA_FILE_SIZE) {
    Bytes r = Record(0x10, RECORD_FLASH, address % FLASH_IMAGE_SIZE, Bytes(64, 0xFF));
    f.insert(f.end(), r.begin(), r.end());
    address += 64;
  }
  // The rest: one record that starts inside the file and reaches past its end.
  std::uint32_t left = DATA_FILE_SIZE - static_cast<std::uint32_t>(f.size());
  // 6 bytes are left: key, type, address and a single data byte of the 64 announced.
  Bytes r = Record(0x10, RECORD_FLASH, 0, Bytes(64, 0xFF));
  f.insert(f.end(), r.begin(), r.begin() + left);
  return f;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Limits, MalformedFile,
    ::testing::Values(
        MalformedCase{"FlashPastItsRegion", File({Record(1, RECORD_FLASH, 0x1FFFF, {1, 2}), End()})},
        MalformedCase{"FlashAddressFarOut", File({Record(1, RECORD_FLASH, 0xFFFFFF, {1}), End()})},
        MalformedCase{"EepromPastTheBuffer",
                      File({Record(1, RECORD_EEPROM, EEPROM_IMAGE_SIZE - 1, {1, 2}), End()})},
        MalformedCase{"RecordPastTheEndOfFile", RecordsToTheEnd()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DataFileFormat, NoEndRecordInsideTheFile) {
  // Every byte decodes as a one-byte flash record of value 0xFF at address 0 with
  // checksum 0xFF: valid records all the way to the end.
  Bytes f;
  while (f.size() + 7 <= DATA_FILE_SIZE) {
    Bytes r = Record(0x00, RECORD_FLASH, 0, {0x00});
    f.insert(f.end(), r.begin(), r.end());
  }
  f.resize(DATA_FILE_SIZE, 0x00);  // the tail: a record cut short
  EXPECT_EQ(Decode(f).result, LoadResult::DecodeError);
  // The fixed size leaves 6 bytes over when divided by 7. Without them the input ends right behind
  // a whole record, so the decoder has to notice that nothing is left, not that a record is cut
  // short.
  Bytes exact(DATA_FILE_SIZE - (DATA_FILE_SIZE % 7));
  for (std::size_t i = 0; i < exact.size(); i += 7) {
    Bytes r = Record(0x00, RECORD_FLASH, 0, {0x00});
    std::copy(r.begin(), r.end(), exact.begin() + static_cast<long>(i));
  }
  EXPECT_EQ(DecodeRecords(exact.data(), static_cast<std::uint32_t>(exact.size()),
                          Bytes(IMAGE_CAPACITY).data(), IMAGE_CAPACITY),
            LoadResult::DecodeError);
}

// LoadDataFile: every failure text of the loader, through real files.
struct LoadCase {
  const char* name;
  int size;  // -1: no file; -2: empty path
  LoadResult expected;
};
void PrintTo(const LoadCase& c, std::ostream* os) {
  *os << c.name;
}

class LoadDataFileTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadDataFileTest, GivesItsResult) {
  TempDir dir;
  std::string path = dir.File("FIRMWARE.DAT");
  if (GetParam().size >= 0) {
    Bytes f = File({Record(9, RECORD_FLASH, 0x40, {0x12}), End()});
    // Record and end record fill the first 9 bytes, so one byte too few or too many leaves the
    // contents decodable, and the size alone must cause the refusal.
    f.resize(static_cast<std::size_t>(GetParam().size), 0xEE);
    WriteBytes(path, f);
  }
  ImageStore store;
  LoadResult r = LoadDataFile(GetParam().size == -2 ? "" : path.c_str(), store);
  EXPECT_EQ(r, GetParam().expected);
  bool allocated = store.rawMemory != nullptr;
  // Memory is taken only once the path, the opening and the size have passed. After a decode error
  // it stays with the store, along with what was decoded so far.
  EXPECT_EQ(allocated, r == LoadResult::Ok || r == LoadResult::DecodeError);
  if (r == LoadResult::Ok) {
    EXPECT_EQ(store.imageBuffer[0x40], 0x12);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, LoadDataFileTest,
                         ::testing::Values(LoadCase{"EmptyPath", -2, LoadResult::SelectDataFile},
                                           LoadCase{"Missing", -1, LoadResult::OpenError},
                                           LoadCase{"OneShort", DATA_FILE_SIZE - 1,
                                                    LoadResult::FileSizeError},
                                           LoadCase{"OneLong", DATA_FILE_SIZE + 1, LoadResult::FileSizeError},
                                           LoadCase{"Empty", 0, LoadResult::FileSizeError},
                                           LoadCase{"Exact", DATA_FILE_SIZE, LoadResult::Ok}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoadDataFile, ChecksumFailureThroughAFile) {
  TempDir dir;
  Bytes bad = Record(9, RECORD_EEPROM, 0x40, {0x12});
  bad.back() ^= 0xFF;
  // The file has the right size, so the error can only come from the decoder and must reach the
  // caller unchanged.
  WriteBytes(dir.File("BAD.DAT"), File({bad, End()}));
  ImageStore store;
  EXPECT_EQ(LoadDataFile(dir.File("BAD.DAT").c_str(), store), LoadResult::DecodeError);
}

TEST(LoadDataFile, NoMemoryDecodesNothing) {
  TempDir dir;
  WriteBytes(dir.File("A.DAT"), File({Record(9, RECORD_FLASH, 0x40, {0x12}), End()}));
  // Fails the first allocation, then the second, with a fresh store each time.
  for (unsigned nth : {1u, 2u}) {
    ImageStore store;
    platform::FailAllocation(nth);
    EXPECT_EQ(LoadDataFile(dir.File("A.DAT").c_str(), store), LoadResult::MemoryError);
    // The expectation above does not leave the test when it fails, so this call is reached in any
    // case before the next round.
    platform::FailAllocation(0);
    EXPECT_EQ(store.imageBuffer, nullptr);
  }
}

TEST(LoadDataFile, FileHeldOpenByAnotherHandleCannotBeOpened) {
  TempDir dir;
  std::string path = dir.File("HELD.DAT");
  WriteBytes(path, File({End()}));
  platform::FileHandle held = platform::OpenFileForRead(path.c_str());
  // Without a handle really held, the OpenError below would prove nothing. The second load, after
  // closing, shows that the handle was the cause and not the path.
  ASSERT_NE(held, platform::INVALID_FILE);
  ImageStore store;
  EXPECT_EQ(LoadDataFile(path.c_str(), store), LoadResult::OpenError);
  platform::CloseFile(held);
  EXPECT_EQ(LoadDataFile(path.c_str(), store), LoadResult::Ok);
}

TEST(LoadDataFile, PathLongerThanThePathTextIsNotCutShort) {
  // Cut to 259 characters this path would name a data file that does exist.
  TempDir dir;
  std::string path = dir.path().string() + "/";
  // The directory's path must be shorter than 259 characters, or the subtraction wraps to a huge
  // count.
  path += std::string(259 - path.size(), 'A');
  ASSERT_EQ(path.size(), 259u);
  WriteBytes(path, File({End()}));
  ImageStore store;
  // 263 characters, and no such file exists. A loader that cut the path would find the file
  // written above and return Ok.
  EXPECT_EQ(LoadDataFile((path + ".DAT").c_str(), store), LoadResult::OpenError);
  EXPECT_EQ(store.rawMemory, nullptr);
  EXPECT_EQ(LoadDataFile(path.c_str(), store), LoadResult::Ok) << "259 characters still fit";
}
