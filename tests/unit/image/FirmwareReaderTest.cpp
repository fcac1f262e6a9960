/*
 * Checks how ReadFirmware places S-records, Intel HEX and raw binaries in an image, and how it
 * refuses bad input. S and H turn an address and data into well-formed records, and the tests join
 * these into a file's text. ReadText and ReadBytesAs run that input through the reader into a
 * fresh image of 0xFF and hand back the image, the statistics and the error for the test to
 * compare. Malformed text goes through one parameterised test, fed by a table for each kind of
 * content. The reads share no image or error, so the tests can run in any order.
 */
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
  // The record type fixes the address width: 3 bytes for S2, S6 and S8, 4 for S3 and S7, 2 for the
  // rest. For S5 the address field holds the number of data records instead.
  const int addressBytes = (type == '2' || type == '8' || type == '6') ? 3
                           : (type == '3' || type == '7')              ? 4
                                                                       : 2;
  Bytes body;
  for (int i = addressBytes - 1; i >= 0; --i) body.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
  body.insert(body.end(), data.begin(), data.end());
  // The count covers the address, the data and the checksum byte, hence the + 1, and is itself
  // part of the sum. Address and data together must stay within 254 bytes, or the count no longer
  // fits its two digits.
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
  // The checksum is the ones' complement of the sum. S('8', 0x7E0000, {}) adds 0x04 and 0x7E to
  // 0x82 and ends in 7D: "S8047E00007D". The cast is needed because ~ works on an int and would
  // leave the upper bits set.
  std::snprintf(hex, sizeof hex, "%02X", static_cast<std::uint8_t>(~sum));
  return line + hex + "\n";
}

// One Intel HEX line, with its count and checksum computed here.
std::string H(std::uint8_t type, std::uint16_t offset, const Bytes& data) {
  // Unlike in an S-record, the count here covers the data alone, so it can hold up to 255 bytes.
  Bytes body{static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(offset >> 8),
             static_cast<std::uint8_t>(offset), type};
  body.insert(body.end(), data.begin(), data.end());
  std::uint8_t sum = 0;
  std::string line = ":";
  char hex[3];
  for (std::uint8_t b : body) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    line += hex;
    sum = static_cast<std::uint8_t>(sum + b);
  }
  // The checksum is the two's complement, which brings the sum of the whole record to 0 modulo
  // 256. An end record sums to 0x01 and so ends in FF; a sum of 0 gives 0x100, which the cast
  // turns into 00.
  std::snprintf(hex, sizeof hex, "%02X", static_cast<std::uint8_t>(0x100 - sum));
  return line + hex + "\n";
}

// Sets the upper 16 address bits for the data records after it, until another address record
// replaces them: Linear(0x7E) followed by offset 0x0040 means 0x7E0040.
std::string Linear(std::uint16_t upper) {
  return H(4, 0, {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)});
}

const std::string HEX_END = ":00000001FF\n";

struct Read {
  int result;
  Bytes image;
  FirmwareError error;
  FirmwareStats stats;
};

// The image is filled with 0xFF beforehand so that NonBlank can count what the reader wrote. The
// placement keeps writing to that buffer, so it must not be resized before the read is done.
Read ReadBytesAs(const Bytes& bytes, FirmwareInput input = {}) {
  Read r{0, Bytes(IMAGE_CAPACITY, 0xFF), {}, {}};
  FirmwarePlacement placement(r.image.data());
  r.result = ReadFirmware(bytes.data(), bytes.size(), input, placement, &r.error, &r.stats);
  return r;
}

// Built from the string's iterators, so NUL bytes inside the text reach the reader as well.
Read ReadText(const std::string& text, FirmwareInput input = {}) {
  return ReadBytesAs(Bytes(text.begin(), text.end()), input);
}

FirmwareFormat Sniff(const std::string& text) {
  return SniffFirmwareFormat(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// A data byte of 0xFF looks like an unwritten one and is not counted, so tests that rely on this
// number use other values or allow for it.
long NonBlank(const Bytes& image) {
  return std::count_if(image.begin(), image.end(), [](std::uint8_t b) { return b != 0xFF; });
}

}  // namespace

TEST(SRecords, PlaceDataByTargetAddress) {
  // The S5 record states 4, the number of S2 and S3 records before it; the header and the end
  // record are not counted.
  std::string text = S('0', 0, {'h', 'd', 'r'}) + S('2', 0x7E0000, {1, 2}) + S('3', 0x007FFFFF, {3}) +
                     S('2', 0x100000, {4}) + S('2', 0x101FFE, {5, 6}) + S('5', 4, {}) + S('8', 0x7E0000, {});
  Read r = ReadText(text);
  ASSERT_EQ(r.result, 1) << DescribeFirmwareError(r.error);
  EXPECT_EQ(r.stats.format, FirmwareFormat::SRecords);
  EXPECT_EQ(r.stats.dataRecords, 4u);
  EXPECT_EQ(r.stats.dataBytes, 6u);
  EXPECT_EQ(r.image[0], 1);
  EXPECT_EQ(r.image[1], 2);
  // 0x7FFFFF - 0x7E0000 = 0x1FFFF, the last byte of the flash part of the image.
  EXPECT_EQ(r.image[FLASH_IMAGE_SIZE - 1], 3);
  EXPECT_EQ(r.image[EEPROM_IMAGE_OFFSET], 4);
  EXPECT_EQ(r.image[EEPROM_IMAGE_OFFSET + 0x1FFE], 5);
  EXPECT_EQ(r.image[EEPROM_IMAGE_OFFSET + 0x1FFF], 6);
  // Six bytes were given and six differ from 0xFF, so nothing was written anywhere else.
  EXPECT_EQ(NonBlank(r.image), 6);
}

TEST(SRecords, ByteOrderMarkAndBlankLinesBeforeTheFirstRecord) {
  // The data comes in S2 records and the end record is an S9 rather than an S8; the reader takes
  // this pairing too.
  const std::string text = "\xEF\xBB\xBF\r\n  " + S('2', 0x7E0001, {0x5A}) + S('9', 0, {});
  EXPECT_EQ(Sniff(text), FirmwareFormat::SRecords);
  Read r = ReadText(text);
  ASSERT_EQ(r.result, 1) << DescribeFirmwareError(r.error);
  EXPECT_EQ(r.image[1], 0x5A);
}

TEST(SRecords, AcceptLowerCaseCrLfTrailingBlanksAndBlankLines) {
  std::string line = S('2', 0x7E0010, {0xAB, 0xCD});
  for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The loop above has lowered the S as well. It is put back so that the test covers lower-case
  // hex digits and not a lower-case record mark.
  line[0] = 'S';
  // Inserted before the final line feed, so the line ends in a blank, a carriage return and a line
  // feed.
  line.insert(line.size() - 1, " \r");
  Read r = ReadText(line + "\n" + S('9', 0, {}) + "\n");
  ASSERT_EQ(r.result, 1) << DescribeFirmwareError(r.error);
  EXPECT_EQ(r.image[0x10], 0xAB);
  EXPECT_EQ(r.image[0x11], 0xCD);
}

// One malformed text and the error it must give. The name becomes part of the test's name, and
// says is a piece of the message, not the whole of it.
struct BadCase {
  const char* name;
  std::string text;
  // Counted from 1 with blank lines included; 0 when the fault belongs to the file as a whole,
  // such as a missing end record.
  std::uint32_t line;
  // When false, the address below is not compared.
  bool hasAddress;
  std::uint32_t address;
  const char* says;
};
// GoogleTest finds this by its name and prints the case through it. Without it a failure would
// show the raw bytes of the struct.
void PrintTo(const BadCase& c, std::ostream* os) {
  *os << c.name;
}

// Shared by the three tables below, which differ in their prefix; that keeps names such as
// Checksum, used in two of them, apart.
class BadRecords : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadRecords, AreRefusedWithLineAndAddress) {
  const BadCase& c = GetParam();
  // No format is named, so these texts must also be recognised by their content before the record
  // error can be found.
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
  // The last character is the line feed, so this is the low digit of the checksum. It becomes 0,
  // or 1 if it was 0, and is therefore wrong whatever the right digit was.
  line[line.size() - 2] = line[line.size() - 2] == '0' ? '1' : '0';
  return line;
}

std::string End() {
  return S('8', 0x7E0000, {});
}

}  // namespace

// Where a record runs out of a memory, the reported address is that of the first byte outside and
// not the record's start: two bytes from 0x101FFF give 0x102000. Two bytes for one address are
// reported at the later record, with the line of the earlier one in the text. Ctrl-Z is refused
// here because an end record still follows; behind the end it is accepted as padding.
INSTANTIATE_TEST_SUITE_P(
    SRecords, BadRecords,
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
        BadCase{"AfterTheEnd", End() + S('2', 0x7E0000, {1}), 2, false, 0, "after the end"},
        BadCase{"OneAddressTwoBytes",
                S('2', 0x7E0010, {1, 2}) + S('0', 0, {}) + S('2', 0x7E0011, {3}) + End(), 3, true, 0x7E0011,
                "gives 0x03 where line 1 gave 0x02"},
        BadCase{"NoData", S('0', 0, {'h'}) + End(), 0, false, 0, "no data"},
        BadCase{"NulInsideTheText", S('2', 0x7E0000, {1}) + std::string("S1\0\n", 4) + End(), 2, false, 0,
                "hex digit"},
        BadCase{"CtrlZBeforeTheEnd", S('2', 0x7E0000, {1}) + "\x1a\n" + End(), 2, false, 0,
                "not an S-record"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FirmwareError, NamesLineAndAddress) {
  FirmwareError e;
  // The fields are set by hand, so this checks the wording alone, without any reader.
  e.line = 7;
  e.hasAddress = true;
  e.address = 0x7E0040;
  e.text = "checksum 0x12 does not match 0x34";
  EXPECT_EQ(DescribeFirmwareError(e), "line 7, address 0x7E0040: checksum 0x12 does not match 0x34");
}

std::string BadHexChecksum() {
  std::string line = Linear(0x007E) + H(0, 0x0040, {1, 2, 3});
  line[line.size() - 2] = line[line.size() - 2] == '0' ? '1' : '0';
  return line;
}

INSTANTIATE_TEST_SUITE_P(
    IntelHex, BadRecords,
    ::testing::Values(
        BadCase{"Checksum", BadHexChecksum() + HEX_END, 2, true, 0x7E0040, "checksum"},
        BadCase{"CountTooLarge", Linear(0x7E) + ":0300000001FC\n" + HEX_END, 2, true, 0x7E0000, "count"},
        BadCase{"NotHex", Linear(0x7E) + ":01000000G0FF\n" + HEX_END, 2, false, 0, "hex digit"},
        BadCase{"OddDigits", Linear(0x7E) + ":0100000001F\n" + HEX_END, 2, false, 0, "odd"},
        BadCase{"TooShort", Linear(0x7E) + ":0000\n" + HEX_END, 2, false, 0, "short"},
        BadCase{"UnknownType", Linear(0x7E) + H(6, 0, {}) + HEX_END, 2, false, 0, "type 0x06"},
        BadCase{"NotARecord", Linear(0x7E) + "hello\n" + HEX_END, 2, false, 0, "not an Intel HEX record"},
        BadCase{"WithoutExtendedAddress", H(0, 0x1000, {1}) + HEX_END, 1, true, 0x1000, "outside"},
        BadCase{"PastTheFlash", Linear(0x7F) + H(0, 0xFFFF, {1, 2}) + HEX_END, 2, true, 0x800000, "outside"},
        BadCase{"PastTheEeprom", Linear(0x10) + H(0, 0x1FFF, {1, 2}) + HEX_END, 2, true, 0x102000, "outside"},
        BadCase{"ExtendedAddressOfThreeBytes", H(4, 0, {0, 0x7E, 0}) + HEX_END, 1, false, 0, "not 2"},
        BadCase{"StartAddressOfTwoBytes", H(5, 0, {0, 0}) + HEX_END, 1, false, 0, "not 4"},
        BadCase{"EndWithData", Linear(0x7E) + H(0, 0, {1}) + H(1, 0, {0}), 3, false, 0, "with data"},
        BadCase{"NoEndRecord", Linear(0x7E) + H(0, 0, {1}), 0, false, 0, "end-of-file"},
        BadCase{"AfterTheEnd", Linear(0x7E) + H(0, 0, {1}) + HEX_END + H(0, 1, {2}), 4, false, 0,
                "after the end"},
        BadCase{"OneAddressTwoBytes", Linear(0x7E) + H(0, 0x20, {1, 2}) + H(0, 0x21, {9}) + HEX_END, 3, true,
                0x7E0021, "gives 0x09 where line 2 gave 0x02"},
        BadCase{"NoData", Linear(0x7E) + H(5, 0, {0, 0x7E, 0, 0}) + HEX_END, 0, false, 0, "no data"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Content, BadRecords,
    ::testing::Values(BadCase{"UnknownText", "\r\n\nhello\nworld\n", 3, false, 0,
                              "not S-records, Intel HEX or a binary image; give --format"},
                      BadCase{"OnlyBlankLines", "\r\n\r\n", 0, false, 0, "give --format"},
                      BadCase{"Empty", "", 0, false, 0, "empty"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IntelHex, PlacesDataByExtendedLinearAndSegmentAddresses) {
  // Types 3 and 5 carry start addresses and place nothing. The last Linear record must replace the
  // segment base rather than add to it, or offset 0x1FFF would fall outside the EEPROM.
  const std::string text = H(5, 0, {0, 0x7E, 0, 0}) + Linear(0x007E) + H(0, 0x0000, {1, 2}) +
                           H(0, 0xFFFF, {3}) + Linear(0x007F) + H(0, 0xFFFF, {4}) +
                           // Segment 0xFFFF starts at 0xFFFF0: offset 0x10 is the EEPROM's first byte.
                           H(2, 0, {0xFF, 0xFF}) + H(3, 0, {0, 0, 0, 0}) + H(0, 0x0010, {5, 6}) +
                           Linear(0x0010) + H(0, 0x1FFF, {7}) + HEX_END;
  Read r = ReadText(text);
  ASSERT_EQ(r.result, 1) << DescribeFirmwareError(r.error);
  EXPECT_EQ(r.stats.format, FirmwareFormat::IntelHex);
  // The data records alone are counted: five of them with 2 + 1 + 1 + 2 + 1 = 7 bytes.
  EXPECT_EQ(r.stats.dataRecords, 5u);
  EXPECT_EQ(r.stats.dataBytes, 7u);
  EXPECT_EQ(r.image[0], 1);
  EXPECT_EQ(r.image[1], 2);
  EXPECT_EQ(r.image[0xFFFF], 3);
  EXPECT_EQ(r.image[FLASH_IMAGE_SIZE - 1], 4);
  EXPECT_EQ(r.image[EEPROM_IMAGE_OFFSET], 5);
  EXPECT_EQ(r.image[EEPROM_IMAGE_OFFSET + 1], 6);
  EXPECT_EQ(r.image[EEPROM_IMAGE_OFFSET + 0x1FFF], 7);
  EXPECT_EQ(NonBlank(r.image), 7);
}

TEST(IntelHex, SameFirmwareAsSRecordsGivesTheSameImage) {
  std::string srec = S('0', 0, {'x'});
  std::string hex = Linear(0x007E);
  for (std::uint32_t offset = 0; offset < 0x400; offset += 16) {
    Bytes data;
    // The low digit of the value is i and the high digit comes from offset / 16 * 7 modulo 16. As
    // 7 is odd, the high digit takes all 16 values within 256 bytes, so each byte value appears
    // once in every 256.
    for (std::uint32_t i = 0; i < 16; ++i) data.push_back(static_cast<std::uint8_t>(offset * 7 + i));
    srec += S('2', 0x7E8000 + offset, data);
    hex += H(0, static_cast<std::uint16_t>(0x8000 + offset), data);
  }
  Read a = ReadText(srec + End());
  Read b = ReadText(hex + HEX_END);
  ASSERT_EQ(a.result, 1) << DescribeFirmwareError(a.error);
  ASSERT_EQ(b.result, 1) << DescribeFirmwareError(b.error);
  EXPECT_EQ(a.image, b.image);
  // 1024 bytes hold four of 0xFF, which NonBlank cannot tell from unwritten ones, so 1020 remain.
  EXPECT_EQ(NonBlank(a.image), 0x400 - 0x400 / 256);  // one byte in 256 is 0xFF
}

// What tools and transfers leave behind the end of a text file is no fault.
TEST(TextFormats, PaddingAfterTheEndIsAccepted) {
  for (const std::string& body :
       {S('2', 0x7E0002, {0x42}) + End(), Linear(0x7E) + H(0, 2, {0x42}) + HEX_END}) {
    // The last padding is given with its length because it contains NUL bytes, at which a plain C
    // string would end.
    for (const std::string& padding : {std::string("\x1a"), std::string(300, '\0'),
                                       std::string("\n\n\r\n  \n"), std::string("\r\n\x1a\0\0", 5)}) {
      Read r = ReadText(body + padding);
      ASSERT_EQ(r.result, 1) << DescribeFirmwareError(r.error) << " after " << body;
      EXPECT_EQ(r.image[2], 0x42);
      EXPECT_EQ(NonBlank(r.image), 1);
    }
  }
}

TEST(TextFormats, TheSameByteTwiceIsAccepted) {
  Read s = ReadText(S('2', 0x7E0000, {1, 2}) + S('2', 0x7E0001, {2, 3}) + End());
  ASSERT_EQ(s.result, 1) << DescribeFirmwareError(s.error);
  // Four bytes were given for three addresses; the repeated one at 0x7E0001 counts once.
  EXPECT_EQ(s.stats.dataBytes, 3u);
  Read h = ReadText(Linear(0x7E) + H(0, 0, {1, 2}) + H(0, 1, {2, 3}) + HEX_END);
  ASSERT_EQ(h.result, 1) << DescribeFirmwareError(h.error);
  EXPECT_EQ(h.image, s.image);
}

TEST(Sniffing, TellsTheFormatsApartByContent) {
  struct Case {
    std::string content;
    FirmwareFormat format;
  };
  // Auto as a result means text that matches no known format, while Binary means content that is
  // not text. Empty input is sniffed as Binary, and it is the read that refuses it. Some literals
  // are split because an escape would otherwise swallow the next character: "\x7F" followed
  // directly by E would be read as one longer hex number, and "\0" followed by 2 as an octal one.
  // In the last UTF-16 case the unit 0x0131 is no ASCII character, so it is not taken for text.
  const Case cases[] = {
      {S('2', 0x7E0000, {1}) + End(), FirmwareFormat::SRecords},
      {"\xEF\xBB\xBF\n" + H(0, 0, {1}), FirmwareFormat::IntelHex},
      {"  " + S('9', 0, {}).substr(0, 10), FirmwareFormat::SRecords},  // one record, no line end
      {std::string("S2\0\x3D", 4), FirmwareFormat::Binary},            // code that starts like a record
      {":\x10\x20\x30", FirmwareFormat::Binary},
      {std::string(64, '\0'), FirmwareFormat::Binary},  // nothing but padding is no text
      {"\x7F"
       "ELF",
       FirmwareFormat::Elf},  // by its magic number alone, never a binary
      {"hello\n", FirmwareFormat::Auto},
      {"S123\n", FirmwareFormat::Auto},  // too short for a record
      {"\n\n", FirmwareFormat::Auto},
      {std::string("\xFF\xFE:\0"
                   "1\0"
                   "0\0",
                   8),
       FirmwareFormat::Auto},  // UTF-16 text
      {std::string("\xFE\xFF\0S\0"
                   "2\0"
                   "4",
                   8),
       FirmwareFormat::Auto},
      {std::string("\xFF\xFE:\0"
                   "1\x01"
                   "0\0",
                   8),
       FirmwareFormat::Binary},
      {"", FirmwareFormat::Binary},
  };
  for (const Case& c : cases) EXPECT_EQ(Sniff(c.content), c.format) << c.content;
}

TEST(Binary, FlashAndEepromFromTheirStart) {
  Bytes flash(FLASH_IMAGE_SIZE, 0x11);
  flash[0] = 'S';  // binary that starts like an S-record but is not text
  flash[1] = '1';
  // Names only the memory; the format is left to sniffing, and with no base the data starts at the
  // first flash address.
  Read f = ReadBytesAs(flash, {FirmwareMemory::Flash});
  ASSERT_EQ(f.result, 1) << DescribeFirmwareError(f.error);
  EXPECT_EQ(f.stats.format, FirmwareFormat::Binary);
  EXPECT_TRUE(std::equal(flash.begin(), flash.end(), f.image.begin()));
  // The count equals the file's size, so the EEPROM part of the image was left alone.
  EXPECT_EQ(NonBlank(f.image), static_cast<long>(FLASH_IMAGE_SIZE));

  Bytes eeprom(EEPROM_PROGRAM_SIZE, 0xA2);
  Read e = ReadBytesAs(eeprom, {FirmwareMemory::Eeprom});
  ASSERT_EQ(e.result, 1) << DescribeFirmwareError(e.error);
  EXPECT_TRUE(std::equal(eeprom.begin(), eeprom.end(), e.image.begin() + EEPROM_IMAGE_OFFSET));
  EXPECT_EQ(NonBlank(e.image), static_cast<long>(EEPROM_PROGRAM_SIZE));
}

TEST(Binary, ABaseMovesItsFirstByte) {
  // The 0x10000 bytes from 0x7F0000 fill the upper half of the flash exactly, image offsets
  // 0x10000 to 0x1FFFF, and offset 0xFFFF just below must stay blank.
  Read f = ReadBytesAs(Bytes(0x10000, 0xB3), {FirmwareMemory::Flash, FirmwareFormat::Auto, true, 0x7F0000});
  ASSERT_EQ(f.result, 1) << DescribeFirmwareError(f.error);
  EXPECT_EQ(f.image[0xFFFF], 0xFF);
  EXPECT_EQ(f.image[0x10000], 0xB3);
  EXPECT_EQ(f.image[FLASH_IMAGE_SIZE - 1], 0xB3);
  // Two bytes from 0x101FFE end on the last EEPROM byte; one more would be refused.
  Read e = ReadBytesAs(Bytes{1, 2}, {FirmwareMemory::Eeprom, FirmwareFormat::Binary, true, 0x101FFE});
  ASSERT_EQ(e.result, 1) << DescribeFirmwareError(e.error);
  EXPECT_EQ(e.image[EEPROM_IMAGE_OFFSET + 0x1FFE], 1);
  EXPECT_EQ(e.image[EEPROM_IMAGE_OFFSET + 0x1FFF], 2);
  EXPECT_EQ(NonBlank(e.image), 2);
}

TEST(Binary, RefusesWhatDoesNotFitItsMemory) {
  struct Case {
    FirmwareMemory memory;
    std::size_t size;
    bool hasBase;
    std::uint32_t base;
    const char* says;
  };
  // The sizes and bases miss by as little as one byte: 0x10001 bytes from 0x7F0000 would end at
  // 0x800000. A base must lie in the memory that was named, so the EEPROM's own address is refused
  // for the flash.
  const Case cases[] = {
      {FirmwareMemory::Flash, FLASH_IMAGE_SIZE + 1, false, 0,
       "131073 bytes from 0x7E0000 do not fit the flash"},
      {FirmwareMemory::Eeprom, EEPROM_PROGRAM_SIZE + 1, false, 0,
       "8193 bytes from 0x100000 do not fit the EEPROM"},
      {FirmwareMemory::Flash, 0x10001, true, 0x7F0000, "do not fit the flash (0x7E0000..0x7FFFFF"},
      {FirmwareMemory::Flash, 1, true, 0x7DFFFF, "from 0x7DFFFF"},
      {FirmwareMemory::Flash, 1, true, 0x100000, "do not fit the flash"},  // the EEPROM's address
      {FirmwareMemory::Eeprom, 2, true, 0x101FFF, "do not fit the EEPROM (0x100000..0x101FFF, 8192 bytes)"},
  };
  for (const Case& c : cases) {
    // The data is zeros, so any byte written before the refusal would show up in NonBlank.
    Read r = ReadBytesAs(Bytes(c.size, 0), {c.memory, FirmwareFormat::Binary, c.hasBase, c.base});
    EXPECT_EQ(r.result, 0) << c.says;
    EXPECT_NE(r.error.text.find(c.says), std::string::npos) << r.error.text;
    EXPECT_EQ(NonBlank(r.image), 0) << c.says;
  }
}

TEST(NamedFormat, IsReadAsNamedAndABaseOnlyForBinaries) {
  const std::string srec = S('2', 0x7E0000, {1}) + End();
  Read asBinary = ReadText(srec, {FirmwareMemory::Flash, FirmwareFormat::Binary});
  ASSERT_EQ(asBinary.result, 1);
  // Named a binary, the text is placed as it stands, and the first flash byte is the letter S.
  EXPECT_EQ(asBinary.image[0], 'S');
  Read asHex = ReadText(srec, {FirmwareMemory::Flash, FirmwareFormat::IntelHex});
  EXPECT_EQ(asHex.result, 0);
  EXPECT_EQ(asHex.error.line, 1u);
  // The base equals the record's own address and is still refused, because records carry their
  // addresses themselves.
  Read based = ReadText(srec, {FirmwareMemory::Flash, FirmwareFormat::Auto, true, 0x7E0000});
  EXPECT_EQ(based.result, 0);
  EXPECT_NE(based.error.text.find("raw binaries"), std::string::npos) << based.error.text;
  EXPECT_EQ(NonBlank(based.image), 0);
}
