#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "image/FirmwareReader.h"
#include "image/ImageLayout.h"

using namespace image;

namespace {

using Bytes = std::vector<std::uint8_t>;

// One S-record line, with its count and checksum computed here.
std::string S(char type, std::uint32_t address, const Bytes& data) {
  const int addressBytes = (type == '2' || type == '8' || type == '6') ? 3
                           : (type == '3' || type == '7')              ? 4
                                                                       : 2;
  Bytes body;
  for (int i = addressBytes - 1; i >= 0; --i) body.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
  body.insert(body.end(), data.begin(), data.end());
  std::uint8_t sum = static_cast<std::uint8_t>(body.size() + 1);
  std::string line = std::string("S") + type;
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(body.size() + 1));
  line += hex;
  for (std::uint8_t b : body) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    line += hex;
    sum = static_cast<std::uint8_t>(sum + b);
  }
  std::snprintf(hex, sizeof hex, "%02X", static_cast<std::uint8_t>(~sum));
  return line + hex + "\n";
}

struct Read {
  int result;
  Bytes image;
  FirmwareError error;
  FirmwareStats stats;
};

Read ReadText(const std::string& text) {
  Read r{0, Bytes(IMAGE_CAPACITY, 0xFF), {}, {}};
  r.result = ReadFirmware(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                          TARGET_FLASH, r.image.data(), &r.error, &r.stats);
  return r;
}

}  // namespace

TEST(SRecords, PlaceDataByTargetAddress) {
  std::string text = S('0', 0, {'h', 'd', 'r'}) + S('2', 0x7E0000, {1, 2}) + S('3', 0x007FFFFF, {3}) +
                     S('2', 0x100000, {4}) + S('2', 0x101FFE, {5, 6}) + S('5', 4, {}) + S('8', 0x7E0000, {});
  Read r = ReadText(text);
  ASSERT_EQ(r.result, 1) << DescribeFirmwareError(r.error);
  EXPECT_TRUE(r.stats.sRecords);
  EXPECT_EQ(r.stats.dataRecords, 4u);
  EXPECT_EQ(r.stats.dataBytes, 6u);
  EXPECT_EQ(r.image[0], 1);
  EXPECT_EQ(r.image[1], 2);
  EXPECT_EQ(r.image[FLASH_IMAGE_SIZE - 1], 3);
  EXPECT_EQ(r.image[EEPROM_IMAGE_OFFSET], 4);
  EXPECT_EQ(r.image[EEPROM_IMAGE_OFFSET + 0x1FFE], 5);
  EXPECT_EQ(r.image[EEPROM_IMAGE_OFFSET + 0x1FFF], 6);
  EXPECT_EQ(std::count_if(r.image.begin(), r.image.end(), [](std::uint8_t b) { return b != 0xFF; }), 6);
}

TEST(SRecords, ByteOrderMarkAndBlankLinesBeforeTheFirstRecord) {
  const std::string text = "\xEF\xBB\xBF\r\n  " + S('2', 0x7E0001, {0x5A}) + S('9', 0, {});
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  EXPECT_TRUE(LooksLikeSRecords(bytes, text.size()));
  Read r = ReadText(text);
  ASSERT_EQ(r.result, 1) << DescribeFirmwareError(r.error);
  EXPECT_EQ(r.image[1], 0x5A);
  const std::string hex = ":020000040000FA\n:00000001FF\n";
  EXPECT_FALSE(LooksLikeSRecords(reinterpret_cast<const std::uint8_t*>(hex.data()), hex.size()));
  EXPECT_TRUE(IsText(reinterpret_cast<const std::uint8_t*>(hex.data()), hex.size()));
}

TEST(SRecords, AcceptLowerCaseCrLfTrailingBlanksAndBlankLines) {
  std::string line = S('2', 0x7E0010, {0xAB, 0xCD});
  for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  line[0] = 'S';
  line.insert(line.size() - 1, " \r");
  Read r = ReadText(line + "\n" + S('9', 0, {}) + "\n");
  ASSERT_EQ(r.result, 1) << DescribeFirmwareError(r.error);
  EXPECT_EQ(r.image[0x10], 0xAB);
  EXPECT_EQ(r.image[0x11], 0xCD);
}

struct BadCase {
  const char* name;
  std::string text;
  std::uint32_t line;
  bool hasAddress;
  std::uint32_t address;
  const char* says;
};
void PrintTo(const BadCase& c, std::ostream* os) {
  *os << c.name;
}

class BadSRecords : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadSRecords, AreRefusedWithLineAndAddress) {
  const BadCase& c = GetParam();
  Read r = ReadText(c.text);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.error.line, c.line);
  EXPECT_EQ(r.error.hasAddress, c.hasAddress);
  if (c.hasAddress) {
    EXPECT_EQ(r.error.address, c.address);
  }
  EXPECT_NE(r.error.text.find(c.says), std::string::npos) << r.error.text;
}

namespace {

std::string BadChecksum() {
  std::string line = S('2', 0x7E0040, {1, 2, 3});
  line[line.size() - 2] = line[line.size() - 2] == '0' ? '1' : '0';
  return line;
}

std::string End() {
  return S('8', 0x7E0000, {});
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Faults, BadSRecords,
    ::testing::Values(
        BadCase{"Checksum", S('0', 0, {}) + BadChecksum() + End(), 2, true, 0x7E0040, "checksum"},
        BadCase{"BelowFlash", S('2', 0x7DFFFF, {1}) + End(), 1, true, 0x7DFFFF, "outside"},
        BadCase{"PastEeprom", S('2', 0x101FFF, {1, 2}) + End(), 1, true, 0x102000, "outside"},
        BadCase{"SixteenBitAddress", S('1', 0x1000, {1}) + End(), 1, true, 0x1000, "outside"},
        BadCase{"PastTheFlash", S('3', 0x7FFFFF, {1, 2}) + End(), 1, true, 0x800000, "outside"},
        BadCase{"NotHex", S('2', 0x7E0000, {1}) + "S2057E00G0011B\n" + End(), 2, false, 0, "hex"},
        BadCase{"OddDigits", "S2057E0000011\n" + End(), 1, false, 0, "odd"},
        BadCase{"CountTooLarge", "S2067E000001FB\n" + End(), 1, true, 0x7E0000, "count"},
        BadCase{"UnknownType", "S4057E000001FB\n" + End(), 1, false, 0, "type"},
        BadCase{"NotAnSRecord", S('2', 0x7E0000, {1}) + "hello\n" + End(), 2, false, 0, "not an S-record"},
        BadCase{"TooShortForAddress", "S2037E7F00\n" + End(), 1, true, 0x7E7F00, "short"},
        BadCase{"LostRecords", S('2', 0x7E0000, {1}) + S('5', 2, {}) + End(), 2, false, 0, "count"},
        BadCase{"NoEndRecord", S('2', 0x7E0000, {1}), 0, false, 0, "end record"},
        BadCase{"AfterTheEnd", End() + S('2', 0x7E0000, {1}), 2, false, 0, "after the end"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FirmwareError, NamesLineAndAddress) {
  FirmwareError e;
  e.line = 7;
  e.hasAddress = true;
  e.address = 0x7E0040;
  e.text = "checksum 0x12 does not match 0x34";
  EXPECT_EQ(DescribeFirmwareError(e), "line 7, address 0x7E0040: checksum 0x12 does not match 0x34");
}

TEST(Binary, FlashAndEepromFromTheirOffsetZero) {
  Bytes image(IMAGE_CAPACITY, 0xFF);
  Bytes flash(FLASH_IMAGE_SIZE, 0x11);
  flash[0] = 'S';  // binary that starts like an S-record but is not text
  flash[1] = '1';
  Bytes eeprom(EEPROM_PROGRAM_SIZE, 0x22);
  FirmwareError error;
  FirmwareStats stats;
  ASSERT_EQ(ReadFirmware(flash.data(), flash.size(), TARGET_FLASH, image.data(), &error, &stats), 1);
  EXPECT_FALSE(stats.sRecords);
  ASSERT_EQ(ReadFirmware(eeprom.data(), eeprom.size(), TARGET_EEPROM, image.data(), &error), 1);
  EXPECT_TRUE(std::equal(flash.begin(), flash.end(), image.begin()));
  EXPECT_TRUE(std::equal(eeprom.begin(), eeprom.end(), image.begin() + EEPROM_IMAGE_OFFSET));
  EXPECT_EQ(image[EEPROM_IMAGE_OFFSET + EEPROM_PROGRAM_SIZE], 0xFF);
}

TEST(Binary, RefusesMoreThanTheMemoryHolds) {
  Bytes image(IMAGE_CAPACITY, 0xFF);
  FirmwareError error;
  Bytes flash(FLASH_IMAGE_SIZE + 1, 0);
  EXPECT_EQ(ReadBinary(flash.data(), flash.size(), TARGET_FLASH, image.data(), &error), 0);
  EXPECT_NE(error.text.find("131072"), std::string::npos) << error.text;
  Bytes eeprom(EEPROM_PROGRAM_SIZE + 1, 0);
  EXPECT_EQ(ReadBinary(eeprom.data(), eeprom.size(), TARGET_EEPROM, image.data(), &error), 0);
  EXPECT_NE(error.text.find("8192"), std::string::npos) << error.text;
  EXPECT_EQ(image, Bytes(IMAGE_CAPACITY, 0xFF));
}

TEST(Binary, TellsTextFromBinaryByContent) {
  const std::string text = S('2', 0x7E0000, {1}) + End();
  EXPECT_TRUE(LooksLikeSRecords(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  const Bytes code{'S', '2', 0x00, 0x3D};
  EXPECT_FALSE(LooksLikeSRecords(code.data(), code.size()));
  const Bytes empty;
  EXPECT_FALSE(LooksLikeSRecords(empty.data(), 0));
}
