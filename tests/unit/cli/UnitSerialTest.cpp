// The unit serial counter: its file's text, a round's numbers, and its lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cli/production/UnitSerial.h"
#include "support/TempDir.h"

using testsupport::ReadBytes;
using testsupport::TempDir;
using testsupport::WriteBytes;

namespace {

void WriteText(const std::string& path, const std::string& text) {
  WriteBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::string ReadText(const std::string& path) {
  std::vector<std::uint8_t> bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// The address's own words, to the letter; a decimal past 32 bits is an address, outside.
TEST(UnitSerial, AddressesThatCannotHoldTheNumberSayWhy) {
  const struct {
    const char* text;
    std::uint32_t address;  // 0: refused
    const char* error;
  } rows[] = {
      {"0x7E0100", 0x7E0100, ""},
      {"8257788", 0x7E00FC, ""},
      {"0x101ffc", 0x101FFC, ""},
      {"0x7E003D", 0,
       "--unit-serial 0x7E003D: the 4 bytes would cross the FLASH block boundary at 0x7E0040; choose an "
       "address whose last two hexadecimal digits are at most 3C, 7C, BC or FC"},
      {"9999999999", 0,
       "--unit-serial 0x2540BE3FF: outside what a run programs (FLASH 0x7E0000..0x7FFFFF, EEPROM "
       "0x100000..0x101FFF)"},
      {"0x1G", 0, "--unit-serial 0x1G: not an address (0x and hexadecimal digits, or decimal digits)"},
  };
  for (const auto& row : rows) {
    std::uint32_t address = 0;
    std::string error;
    EXPECT_EQ(row.address != 0, cli::ParseUnitSerialAddress(row.text, address, error)) << row.text;
    EXPECT_EQ(row.address, address) << row.text;
    EXPECT_EQ(row.error, error) << row.text;
  }
}

TEST(UnitSerial, FileText) {
  struct Case {
    const char* text;
    bool ok;
    std::uint64_t number;
  } cases[] = {
      {"0", true, 0},
      {"1000", true, 1000},
      {"1000\n", true, 1000},
      {"1000\r\n", true, 1000},
      {"4294967295", true, 4294967295u},
      {"4294967296", true, 4294967296u},
      {"", false, 0},
      {"\n", false, 0},
      {" 7", false, 0},
      {"7 ", false, 0},
      {"-1", false, 0},
      {"+1", false, 0},
      {"12a", false, 0},
      {"1000\n\n", false, 0},
      {"4294967297", false, 0},
      {"99999999999", false, 0},
      {"0x10", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::uint64_t number = 77;
    EXPECT_EQ(cli::ParseUnitSerial(c.text, number), c.ok);
    EXPECT_EQ(number, c.ok ? c.number : 77u);
  }
}

TEST(UnitSerial, RoundAdvancesPastTheLastUnitThatPassed) {
  struct Case {
    std::vector<bool> passed;
    const char* after;
  } cases[] = {
      {{true, true, true, true}, "1004"},
      {{true}, "1001"},
      {{false}, "1000\n"},  // untouched: the number goes to the next unit
      {{true, true, false}, "1002"},
      {{true, false, true}, "1003"},  // 1001 is never given twice (the counter keeps it: below)
      {{false, false}, "1000\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.File("serial.txt");
    WriteText(path, "1000\n");
    cli::UnitSerialCounter counter;
    std::string error;
    ASSERT_TRUE(counter.BeginRound(path, static_cast<unsigned>(c.passed.size()), nullptr, error)) << error;
    for (unsigned i = 0; i < c.passed.size(); ++i) EXPECT_EQ(counter.NumberOf(i), 1000u + i);
    ASSERT_TRUE(counter.FinishRound(c.passed, error)) << error;
    EXPECT_EQ(ReadText(path), c.after);
  }
}

// A failed unit's number that the file has gone past goes to the next round's first unit;
// the file's numbers follow, and nothing is given twice.
TEST(UnitSerial, AFailedNumberTheFileHasPassedGoesToTheNextRound) {
  TempDir dir;
  const std::string path = dir.File("serial.txt");
  WriteText(path, "1000");
  cli::UnitSerialCounter counter;
  std::string error;
  struct Round {
    std::vector<bool> passed;
    std::vector<std::uint32_t> numbers;
    const char* after;
  } rounds[] = {
      {{true, false, false, true}, {1000, 1001, 1002, 1003}, "1004"},
      {{true, false, true}, {1001, 1002, 1004}, "1005"},  // 1002 failed again and stays spare
      {{false}, {1002}, "1005"},
      {{true, true}, {1002, 1005}, "1006"},
      {{true}, {1006}, "1007"},
  };
  for (const Round& round : rounds) {
    ASSERT_TRUE(counter.BeginRound(path, static_cast<unsigned>(round.passed.size()), nullptr, error))
        << error;
    std::vector<std::uint32_t> numbers;
    for (unsigned i = 0; i < round.passed.size(); ++i) numbers.push_back(counter.NumberOf(i));
    EXPECT_EQ(numbers, round.numbers);
    ASSERT_TRUE(counter.FinishRound(round.passed, error)) << error;
    EXPECT_EQ(ReadText(path), round.after);
  }
}

TEST(UnitSerial, RefusesFilesWithoutANumberForEveryUnit) {
  TempDir dir;
  const std::string path = dir.File("serial.txt");
  std::string error;
  cli::UnitSerialCounter counter;
  EXPECT_FALSE(counter.BeginRound(path, 1, nullptr, error));  // missing
  EXPECT_NE(error.find(path), std::string::npos) << error;
  WriteText(path, "ten");
  EXPECT_FALSE(counter.BeginRound(path, 1, nullptr, error));
  WriteText(path, "4294967294");
  EXPECT_FALSE(counter.BeginRound(path, 3, nullptr, error));
  ASSERT_TRUE(counter.BeginRound(path, 2, nullptr, error)) << error;
  EXPECT_EQ(counter.NumberOf(1), 4294967295u);
  ASSERT_TRUE(counter.FinishRound({true, true}, error));
  EXPECT_EQ(ReadText(path), "4294967296");
  EXPECT_FALSE(counter.BeginRound(path, 1, nullptr, error));
  EXPECT_EQ(ReadText(path), "4294967296");
}

TEST(UnitSerial, ASecondStationWaitsForTheRoundAndGetsTheNextNumbers) {
  TempDir dir;
  const std::string path = dir.File("serial.txt");
  WriteText(path, "41");
  cli::UnitSerialCounter first;
  std::string error;
  ASSERT_TRUE(first.BeginRound(path, 2, nullptr, error)) << error;

  std::atomic<int> waited{0};
  std::atomic<std::uint32_t> secondNumber{0};
  std::thread second([&] {
    cli::UnitSerialCounter counter;
    std::string e;
    if (counter.BeginRound(
            path, 1, [&] { waited = 1; }, e)) {
      secondNumber = counter.NumberOf(0);
      counter.FinishRound({true}, e);
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(secondNumber.load(), 0u);  // still waiting for the lock
  ASSERT_TRUE(first.FinishRound({true, true}, error)) << error;
  second.join();
  EXPECT_EQ(waited.load(), 1);
  EXPECT_EQ(secondNumber.load(), 43u);
  EXPECT_EQ(ReadText(path), "44");
}

TEST(UnitSerial, AStationThatStopsMidRoundLeavesTheFileAndTheLock) {
  TempDir dir;
  const std::string path = dir.File("serial.txt");
  WriteText(path, "5");
  std::string error;
  {
    cli::UnitSerialCounter abandoned;
    ASSERT_TRUE(abandoned.BeginRound(path, 3, nullptr, error)) << error;
  }
  cli::UnitSerialCounter next;
  ASSERT_TRUE(next.BeginRound(path, 1, nullptr, error)) << error;
  EXPECT_EQ(next.NumberOf(0), 5u);
  EXPECT_EQ(ReadText(path), "5");
}
