// The text rules every layer shares: printf into a string, the printable part of outside
// bytes, an address as a user writes it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/Text.h"

namespace {

TEST(Format, TakesWhateverLengthTheTextNeeds) {
  EXPECT_EQ("", platform::Format("%s", ""));
  EXPECT_EQ("7 of 0x0800 blocks", platform::Format("%u of 0x%04X blocks", 7u, 2048u));
  // Longer than any buffer a formatter of ours ever had: a note about a deep path.
  const std::string path = "/" + std::string(5000, 'd') + "/flash.s19";
  const std::string note = platform::Format("%s: %s, %u bytes", path.c_str(), "S-records", 131072u);
  EXPECT_EQ(path + ": S-records, 131072 bytes", note);
  EXPECT_GT(note.size(), 4096u);
}

TEST(Printable, ShowsOtherBytesAsEachCallerAsks) {
  const struct {
    std::string bytes;
    std::size_t length;
    const char* questioned;
    const char* escaped;
  } rows[] = {
      {"BDM Dongle v1", 13, "BDM Dongle v1", "BDM Dongle v1"},
      {"a\x01\x1F\x7F\xFF"
       "b",
       6, "a????b", "a\\x01\\x1F\\x7F\\xFFb"},
      {"say \"\\\"", 7, "say \"\\\"", "say \\x22\\x5C\\x22"},
      {std::string("ab\0cd", 5), 5, "ab", "ab"},  // up to the NUL
      {"abcdef", 3, "abc", "abc"},                // and no further than asked
      {"", 0, "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.questioned);
    EXPECT_EQ(row.questioned,
              platform::Printable(row.bytes.data(), row.length, platform::Unprintable::Question));
    EXPECT_EQ(row.escaped, platform::Printable(row.bytes.data(), row.length, platform::Unprintable::Escaped));
  }
}

TEST(ParseAddress, HexWithItsPrefixOrDecimal) {
  const struct {
    const char* text;
    std::uint64_t value;
  } good[] = {
      {"0x7F0000", 0x7F0000},
      {"0X7f00aB", 0x7F00AB},
      {"0x0", 0},
      {"8257664", 0x7E0080},
      {"0", 0},
      {"0xFFFFFFFF", 0xFFFFFFFFu},
      {"4294967295", 0xFFFFFFFFu},
      {"9999999999", 9999999999u},  // the caller refuses what passes 32 bits
      {"0000000001", 1},
  };
  for (const auto& row : good) {
    std::uint64_t value = 1234;
    EXPECT_TRUE(platform::ParseAddress(row.text, value)) << row.text;
    EXPECT_EQ(row.value, value) << row.text;
  }
  for (const char* text : {"", "0x", "0x123456789", "12345678901", "0x12G4", "7E0000", "-1", "+1", " 1", "1 ",
                           "0x-1", "0x 1", "1e6", "0b101"}) {
    std::uint64_t value = 1234;
    EXPECT_FALSE(platform::ParseAddress(text, value)) << '"' << text << '"';
    EXPECT_EQ(1234u, value) << "left alone for " << text;
  }
}

}  // namespace
