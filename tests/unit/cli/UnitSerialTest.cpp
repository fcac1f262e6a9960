// Unit serial numbers: their place and form in the image, the serial file's text, and the
// file's reservations under its lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "cli/production/UnitSerial.h"
#include "image/ImageLayout.h"
#include "platform/SharedFile.h"
#include "support/TempDir.h"

using testsupport::ReadBytes;
using testsupport::TempDir;
using testsupport::WriteBytes;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Text goes through the byte helpers in both directions, so a test can compare the exact
// characters of the file, such as "105" with no line end after it.
void WriteText(const std::string& path, const std::string& text) {
  WriteBytes(path, Bytes(text.begin(), text.end()));
}

std::string ReadText(const std::string& path) {
  Bytes bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// The parse is checked with EXPECT because ASSERT can only return from a void function. After a
// failure the caller goes on with whatever state holds, and the parser's error is already in the
// test output.
cli::SerialState StateOf(const std::string& path) {
  cli::SerialState state;
  std::string error;
  EXPECT_TRUE(cli::ParseSerialState(ReadText(path), state, error)) << error;
  return state;
}

}  // namespace

// The address's own words, to the letter; a decimal past 32 bits is an address, outside.
TEST(UnitSerial, AddressesThatCannotHoldTheNumberSayWhy) {
  // Address 0 marks a refused row: the local starts at 0 and must still be 0 after the refusal.
  // Decimal 8257788 is 0x7E0000 + 252, so it reads as 0x7E00FC. Four bytes from 0x7E003D would
  // take 3D, 3E, 3F and 40, and the last one is in the next block. The decimal 9999999999 is shown
  // back in hexadecimal as 0x2540BE3FF, which proves that it was not cut down to 32 bits.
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
    EXPECT_EQ(row.address != 0, cli::ParseUnitSerialAddress(row.text, 4, address, error)) << row.text;
    EXPECT_EQ(row.address, address) << row.text;
    EXPECT_EQ(row.error, error) << row.text;
  }
}

// The file may hold the digits and at most one line end, either \n or \r\n. Spaces, signs, a
// second line end and a 0x prefix are all refused. 18446744073709551615 is the largest 64-bit
// number, and one more must be refused instead of wrapping round to 0.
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
      {"4294967296", true, 4294967296u},
      {"18446744073709551615", true, 18446744073709551615u},
      {"", false, 0},
      {"\n", false, 0},
      {" 7", false, 0},
      {"7 ", false, 0},
      {"-1", false, 0},
      {"+1", false, 0},
      {"12a", false, 0},
      {"1000\n\n", false, 0},
      {"18446744073709551616", false, 0},
      {"0x10", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // No row expects 77, so finding it afterwards shows that a refused text left the caller's
    // number alone.
    std::uint64_t number = 77;
    EXPECT_EQ(cli::ParseUnitSerial(c.text, number), c.ok);
    EXPECT_EQ(number, c.ok ? c.number : 77u);
  }
}

TEST(UnitSerial, EachFormatPlacesItsBytesAndKnowsItsLargestNumber) {
  using F = cli::SerialFormat;
  // The binary formats use whole bytes, Ascii one digit a byte and Bcd two digits a byte, both
  // padded with zeros in front: 4711 in six Ascii bytes is "004711", and 12345 in three Bcd bytes
  // is 01 23 45. The largest number follows from that, 999999 in both cases. Eight binary bytes
  // stop one short of the 64-bit limit, so the number after the largest still fits a 64-bit next.
  struct Case {
    unsigned size;
    F format;
    std::uint64_t number;
    Bytes bytes;
    std::uint64_t max;
  } cases[] = {
      {4, F::BigEndian, 0x01020304u, {0x01, 0x02, 0x03, 0x04}, 0xFFFFFFFFu},
      {4, F::LittleEndian, 0x01020304u, {0x04, 0x03, 0x02, 0x01}, 0xFFFFFFFFu},
      {1, F::BigEndian, 200, {200}, 255},
      {3, F::LittleEndian, 0xABCDEF, {0xEF, 0xCD, 0xAB}, 0xFFFFFF},
      {8, F::BigEndian, 0x0102030405060708u, {1, 2, 3, 4, 5, 6, 7, 8}, 0xFFFFFFFFFFFFFFFEu},
      {6, F::Ascii, 4711, {'0', '0', '4', '7', '1', '1'}, 999999},
      {2, F::Ascii, 99, {'9', '9'}, 99},
      {3, F::Bcd, 12345, {0x01, 0x23, 0x45}, 999999},
      {8, F::Bcd, 9999999999999999u, Bytes(8, 0x99), 9999999999999999u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(cli::MaxUnitSerial(c.size, c.format), c.max);
    // One address in the FLASH and one in the EEPROM, since the two memories have separate places
    // in the image. Neither is the first byte of its memory, so the byte before the number can be
    // looked at as well.
    for (std::uint32_t address : {0x7E0100u, 0x100040u}) {
      Bytes image(image::IMAGE_CAPACITY, 0xFF);
      const cli::UnitSerialLayout layout{address, c.size, c.format};
      EXPECT_TRUE(cli::UnitSerialBytesErased(image.data(), layout));
      cli::PlaceUnitSerial(image.data(), layout, c.number);
      // The place is worked out here independently of the code under test: 0x7E0100 is 0x100 past
      // the FLASH offset, and 0x100040 is 0x40 past the EEPROM offset.
      const std::size_t at = address >= 0x7E0000u ? image::FLASH_IMAGE_OFFSET + (address - 0x7E0000u)
                                                  : image::EEPROM_IMAGE_OFFSET + (address - 0x100000u);
      EXPECT_EQ(Bytes(image.begin() + at, image.begin() + at + c.size), c.bytes);
      // Nothing around it changed.
      EXPECT_EQ(image[at - 1], 0xFF);
      EXPECT_EQ(image[at + c.size], 0xFF);
      // This covers the whole image and not just the two neighbours. Every byte outside the number
      // must still be 0xFF, so the count is the image size less the number's size, plus those
      // bytes of the number that are 0xFF themselves.
      EXPECT_EQ(
          static_cast<std::size_t>(std::count(image.begin(), image.end(), 0xFF)),
          image.size() - c.size + static_cast<std::size_t>(std::count(c.bytes.begin(), c.bytes.end(), 0xFF)));
    }
  }
  cli::SerialFormat format;
  // format has no value until a parse succeeds, so it is compared only after this call and not
  // after the two refusals.
  EXPECT_TRUE(cli::ParseSerialFormat("bcd", format));
  EXPECT_EQ(format, F::Bcd);
  EXPECT_FALSE(cli::ParseSerialFormat("BE", format));
  EXPECT_FALSE(cli::ParseSerialFormat("", format));
  EXPECT_EQ(cli::UnitSerialCapacityText(4, F::BigEndian), "4 bytes big-endian end at 4294967295");
}

TEST(UnitSerial, AnyByteOfDataWhereTheNumberGoesIsSeen) {
  const cli::UnitSerialLayout layout{0x7F0000u, 4, cli::SerialFormat::BigEndian};
  // Offsets 0 and 3 are the first and last of the four bytes, where a loop with a wrong bound
  // would miss one. 0xFE differs from the erased 0xFF in a single bit, the smallest difference
  // there is.
  for (std::size_t offset : {0u, 3u}) {
    Bytes image(image::IMAGE_CAPACITY, 0xFF);
    image[image::FLASH_IMAGE_OFFSET + 0x10000 + offset] = 0xFE;
    EXPECT_FALSE(cli::UnitSerialBytesErased(image.data(), layout)) << offset;
  }
  // The reverse case: data that touches the number's place on both sides must not count as data in
  // it.
  Bytes image(image::IMAGE_CAPACITY, 0xFF);
  image[image::FLASH_IMAGE_OFFSET + 0x10000 - 1] = 0x00;  // just before
  image[image::FLASH_IMAGE_OFFSET + 0x10000 + 4] = 0x00;  // just after
  EXPECT_TRUE(cli::UnitSerialBytesErased(image.data(), layout));
}

TEST(UnitSerial, TheAddressMustHoldEveryByteInOneBlock) {
  // Blocks are 64 bytes, so the last start in a block is 64 less the size: 0x3C for 4 bytes, 0x38
  // for 8 and 0x3F for 1. Decimal 8257664 is 0x7E0080. "7E0100" is refused because without 0x only
  // decimal digits are taken.
  struct Case {
    const char* text;
    unsigned size;
    bool ok;
    const char* why;
  } cases[] = {
      {"0x7E003C", 4, true, ""},        {"0x7E003D", 4, false, "block boundary at 0x7E0040"},
      {"0x7E0038", 8, true, ""},        {"0x7E0039", 8, false, "at most 38, 78, B8 or F8"},
      {"0x7E003F", 1, true, ""},        {"0x101FFF", 1, true, ""},
      {"0x101FFF", 2, false, "EEPROM"}, {"0x102000", 1, false, "outside what a run programs"},
      {"8257664", 4, true, ""},         {"7E0100", 4, false, "not an address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " size " + std::to_string(c.size));
    std::uint32_t address = 0;
    std::string error;
    EXPECT_EQ(cli::ParseUnitSerialAddress(c.text, c.size, address, error), c.ok) << error;
    // The text is searched for a part of the message only. An empty why is found in every string,
    // so the accepted rows pass here whatever error holds.
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
}

TEST(UnitSerial, StateTextIsThePlainNumberUntilSomethingIsOut) {
  cli::SerialState state;
  std::string error;
  ASSERT_TRUE(cli::ParseSerialState("1000\n", state, error));
  EXPECT_EQ(state.next, 1000u);
  EXPECT_EQ(cli::SerialStateText(state), "1000");

  state.returned = {990, 995};
  state.reserved = {{998, 4242, "bench-3", "boot/77"}};
  // The text is judged by parsing it back and not by its wording: what matters is that next, the
  // returned numbers and all four fields of a reservation survive the round trip.
  const std::string text = cli::SerialStateText(state);
  cli::SerialState back;
  ASSERT_TRUE(cli::ParseSerialState(text, back, error)) << error << text;
  EXPECT_EQ(back.next, 1000u);
  EXPECT_EQ(back.returned, (std::vector<std::uint64_t>{990, 995}));
  ASSERT_EQ(back.reserved.size(), 1u);
  EXPECT_EQ(back.reserved[0].number, 998u);
  EXPECT_EQ(back.reserved[0].pid, 4242u);
  EXPECT_EQ(back.reserved[0].host, "bench-3");
  EXPECT_EQ(back.reserved[0].started, "boot/77");

  // The top returned numbers lower next again.
  ASSERT_TRUE(cli::ParseSerialState(R"({"next":10,"returned":[5,8,9],"reserved":[]})", back, error));
  // 9 is the number just below next, so next drops to 9; then 8 is just below and next drops to 8.
  // 7 was not returned, which ends the lowering and leaves 5 waiting.
  EXPECT_EQ(back.next, 8u);
  EXPECT_EQ(back.returned, (std::vector<std::uint64_t>{5}));

  // Besides text that is no state at all, these break the rules between the fields: next must be
  // there and not negative, a returned number must lie below next, a reservation needs its start
  // as well as its process and host, and a number cannot be returned and reserved at once.
  const char* damaged[] = {
      "",
      "ten",
      R"({"returned":[1]})",
      R"({"next":-1})",
      R"({"next":10,"returned":[10]})",
      R"({"next":10,"returned":"1"})",
      R"({"next":10,"reserved":[{"number":3,"pid":1,"host":"h"}]})",
      R"({"next":10,"returned":[3],"reserved":[{"number":3,"pid":1,"host":"h","started":"s"}]})",
      R"([10])",
  };
  for (const char* bad : damaged) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(cli::ParseSerialState(bad, back, error));
    EXPECT_NE(error.find("damaged"), std::string::npos) << error;
  }
}

TEST(UnitSerial, ReturnedNumbersGoFirstAndNoneIsGivenTwice) {
  TempDir dir;
  const std::string path = dir.File("serial.txt");
  WriteText(path, "100\n");
  cli::SerialFile file(path, 0xFFFFFFFFu);
  std::string error;
  std::vector<std::uint64_t> numbers;
  ASSERT_TRUE(file.Reserve(4, numbers, error)) << error;
  EXPECT_EQ(numbers, (std::vector<std::uint64_t>{100, 101, 102, 103}));
  // The file has moved on as soon as the numbers are reserved, before any is used, so another
  // station that reads it now starts at 104.
  EXPECT_EQ(StateOf(path).next, 104u);
  EXPECT_EQ(StateOf(path).reserved.size(), 4u);

  ASSERT_TRUE(file.Use(100, error)) << error;
  ASSERT_TRUE(file.Return(101, error)) << error;
  ASSERT_TRUE(file.Use(102, error)) << error;
  ASSERT_TRUE(file.Return(103, error)) << error;
  // 103 was the last handed out: the file goes back to it; 101 waits for the next unit.
  cli::SerialState state = StateOf(path);
  // The lowering stops at 103 because 102 was used. Going down to 101 would hand out 102 a second
  // time.
  EXPECT_EQ(state.next, 103u);
  EXPECT_EQ(state.returned, (std::vector<std::uint64_t>{101}));
  EXPECT_TRUE(state.reserved.empty());

  ASSERT_TRUE(file.Reserve(3, numbers, error)) << error;
  // The waiting 101 goes first, then the count goes on from next with 103 and 104, which leaves
  // next at 105.
  EXPECT_EQ(numbers, (std::vector<std::uint64_t>{101, 103, 104}));
  for (std::uint64_t n : numbers) ASSERT_TRUE(file.Use(n, error)) << error;
  EXPECT_EQ(ReadText(path), "105");  // nothing out: the plain number again

  // A number is used or returned once.
  EXPECT_FALSE(file.Use(104, error));
  EXPECT_FALSE(file.Return(104, error));
  // Had the second Return taken effect, next would have dropped to 104 and a used number would
  // have gone out again.
  EXPECT_EQ(ReadText(path), "105");
}

TEST(UnitSerial, AReservationIsAllOrNoneWithinTheNumbersTheUnitHolds) {
  TempDir dir;
  const std::string path = dir.File("serial.txt");
  // Three numbers are left for a unit of one byte: the returned 7, then 254 and 255, as the limit
  // itself may still be given.
  WriteText(path, R"({"next":254,"returned":[7],"reserved":[]})");
  cli::SerialFile file(path, 255);  // one byte
  std::string error;
  EXPECT_TRUE(file.Check(error)) << error;
  std::vector<std::uint64_t> numbers;
  EXPECT_FALSE(file.Reserve(4, numbers, error));
  EXPECT_NE(error.find("no numbers left for 3 units"), std::string::npos) << error;
  EXPECT_TRUE(numbers.empty());
  // Three of the four could have been had, yet 7 still waits and nothing is reserved: the file is
  // not changed until the whole request can be met.
  EXPECT_EQ(StateOf(path).returned, (std::vector<std::uint64_t>{7}));
  EXPECT_TRUE(StateOf(path).reserved.empty());
  ASSERT_TRUE(file.Reserve(3, numbers, error)) << error;
  EXPECT_EQ(numbers, (std::vector<std::uint64_t>{7, 254, 255}));
  for (std::uint64_t n : numbers) ASSERT_TRUE(file.Use(n, error));
  // With 255 used, next stands past the limit and nothing waits, so the check fails although the
  // file itself reads well.
  EXPECT_FALSE(file.Check(error));
  EXPECT_NE(error.find("no numbers left"), std::string::npos) << error;

  WriteText(path, "12 ");
  EXPECT_FALSE(file.Check(error));
  EXPECT_NE(error.find("damaged"), std::string::npos) << error;
  EXPECT_FALSE(file.Reserve(1, numbers, error));
  // A damaged file is left as it was found. Writing a fresh state over it would lose the only
  // record of how far the count had come.
  EXPECT_EQ(ReadText(path), "12 ");
  // A missing file is an error and not the start of a new count, which could repeat numbers
  // already given.
  EXPECT_FALSE(cli::SerialFile(dir.File("missing.txt"), 255).Check(error));
  EXPECT_NE(error.find("cannot read the unit serial file"), std::string::npos) << error;
}

TEST(UnitSerial, TheNumbersOfAStationThatIsGoneAreReturnedAndNoOthers) {
  TempDir dir;
  const std::string path = dir.File("serial.txt");
  const std::string host = platform::HostName();
  const cli::SerialOwner me = cli::SerialOwner::ThisProcess();
  // The start is what separates 50 from 51 and 52, which carry the same process id and host.
  // Without it the three could not be told apart.
  ASSERT_FALSE(me.started.empty());
  cli::SerialState state;
  state.next = 60;
  // This process itself, as it is: alive.
  state.reserved.push_back({50, me.pid, host, me.started});
  // This process's id, but started at another time: a process that had the id before.
  state.reserved.push_back({51, me.pid, host, "an earlier start"});
  state.reserved.push_back({52, me.pid, host, "an earlier start"});
  // Another host's station: nothing here can tell whether it runs.
  state.reserved.push_back({53, me.pid, "another-" + host, "x"});
  // The numbers that must come back: two, or three where the forked child below adds 54.
  std::set<std::uint64_t> gone = {51, 52};
#ifndef _WIN32
  // A process that has ended.
  const pid_t child = ::fork();
  // _exit skips the exit handlers and the flushing of buffers that the child copied from the test
  // process, which would otherwise run a second time.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  // The child has been waited for by now. Until then an ended process keeps its entry and id in
  // the system and could pass for a running one.
  state.reserved.push_back({54, static_cast<std::uint32_t>(child), host, "s"});
  gone.insert(54);
#endif
  WriteText(path, cli::SerialStateText(state));

  cli::SerialFile station(path, 1000);
  unsigned recovered = 0;
  std::string error;
  ASSERT_TRUE(station.RecoverDead(recovered, error)) << error;
  EXPECT_EQ(recovered, gone.size());
  state = StateOf(path);
  EXPECT_EQ(std::set<std::uint64_t>(state.returned.begin(), state.returned.end()), gone);
  std::set<std::uint64_t> held;
  for (const cli::SerialReservation& r : state.reserved) held.insert(r.number);
  EXPECT_EQ(held, (std::set<std::uint64_t>{50, 53}));
  // The next unit gets them first.
  std::vector<std::uint64_t> numbers;
  ASSERT_TRUE(station.Reserve(2, numbers, error)) << error;
  // The lowest waiting numbers go first. next is still 60, since 59 was not among the returned
  // ones and nothing could be lowered.
  EXPECT_EQ(numbers, (std::vector<std::uint64_t>{51, 52}));
}

TEST(UnitSerial, AStationWaitsForTheLockAnotherHolds) {
  TempDir dir;
  const std::string path = dir.File("serial.txt");
  WriteText(path, "41");
  // The lock is a file of its own beside the serial file, so the text can still be read below
  // while the lock is held.
  platform::FileHandle lock = platform::OpenLockFile((path + ".lock").c_str());
  ASSERT_NE(lock, platform::INVALID_FILE);
  ASSERT_TRUE(platform::LockExclusive(lock, 0));
  std::atomic<int> waited{0};
  std::atomic<bool> done{false};
  std::vector<std::uint64_t> numbers;
  std::thread station([&] {
    // The last argument is called when the station has to wait. It runs on the station's thread,
    // hence the atomic counter; numbers needs no lock because it is read only after the join.
    cli::SerialFile file(path, 1000, cli::SerialOwner::ThisProcess(), [&] { ++waited; });
    std::string error;
    file.Reserve(2, numbers, error);
    done = true;
  });
  // Gives the station time to reach the lock. If it came only after the handle was closed, it
  // would not have to wait and the count of waits below would be 0.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done.load());
  EXPECT_EQ(ReadText(path), "41");
  platform::CloseFile(lock);
  station.join();
  // One call for the whole wait, not one for each attempt at the lock.
  EXPECT_EQ(waited.load(), 1);
  EXPECT_EQ(numbers, (std::vector<std::uint64_t>{41, 42}));
}

// Stations at once, each unit passing or not at random: every number below next is used
// exactly once or waits, returned, and none is used twice.
TEST(UnitSerial, StationsAtOnceLeaveNoGapAndNoDuplicate) {
  TempDir dir;
  const std::string path = dir.File("serial.txt");
  WriteText(path, "1000");
  std::mutex mutex;
  std::vector<std::uint64_t> used;
  std::atomic<int> errors{0};
  std::vector<std::thread> stations;
  for (int s = 0; s < 4; ++s) {
    stations.emplace_back([&, s] {
      // Fixed seeds, 1 to 4, repeat each station's choices from run to run; only the interleaving
      // of the threads varies.
      std::mt19937 random(static_cast<unsigned>(s) + 1);
      // Each station has its own SerialFile, so the file and its lock are all that keeps them
      // apart. The mutex guards the test's own list and not the calls on the file.
      cli::SerialFile file(path, 0xFFFFFFFFu);
      for (int round = 0; round < 10; ++round) {
        std::vector<std::uint64_t> numbers;
        std::string error;
        if (!file.Reserve(3, numbers, error)) ++errors;
        for (std::uint64_t n : numbers) {
          if (random() % 3 == 0) {
            if (!file.Return(n, error)) ++errors;
          } else {
            if (!file.Use(n, error)) ++errors;
            std::lock_guard<std::mutex> hold(mutex);
            used.push_back(n);
          }
        }
      }
    });
  }
  for (std::thread& station : stations) station.join();
  EXPECT_EQ(errors.load(), 0);
  const cli::SerialState state = StateOf(path);
  EXPECT_TRUE(state.reserved.empty());
  std::vector<std::uint64_t> all = used;
  all.insert(all.end(), state.returned.begin(), state.returned.end());
  std::sort(all.begin(), all.end());
  // front and back below are undefined on an empty vector, so the test must stop here.
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a number used twice";
  EXPECT_EQ(all.front(), 1000u);
  // No duplicates, a first number of 1000, a last one of next - 1 and a size of next - 1000
  // together leave no room for a gap.
  EXPECT_EQ(all.back() + 1, state.next);
  EXPECT_EQ(all.size(), state.next - 1000u) << "a gap";
  // The stations ask for 4 * 10 * 3 = 120 numbers in all. Were returned ones never taken back,
  // next would end at 1120.
  EXPECT_LT(state.next, 1000u + 4 * 10 * 3) << "returned numbers were not given again";
}
