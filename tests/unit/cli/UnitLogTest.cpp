// The unit log: JSON Lines appended by several writers at once, every field of a record.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/production/UnitLog.h"
#include "support/TempDir.h"

using cli::Json;
using testsupport::ReadBytes;
using testsupport::TempDir;

namespace {

// Reads the whole log and keeps the records in file order, which the check on each writer's
// sequence relies on.
std::vector<Json> Lines(const std::string& path) {
  std::vector<std::uint8_t> bytes = ReadBytes(path);
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::vector<Json> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(Json::parse(line));  // throws on a torn line
  return lines;
}

}  // namespace

TEST(UnitLog, RecordHasEveryFieldAndNullsForWhatIsAbsent) {
  // The device serial, the verify text and the unit serial are left unset here; they must be
  // logged as null, not dropped.
  cli::UnitRecord record;
  record.time = "2026-12-18T14:03:05.123Z";
  record.host = "station-3";
  record.devicePath = "001:004";
  record.file = "ECU.DAT";
  record.image = "sha256:00ff";
  record.result = "Write FLASH ERROR: 0x00000010";
  record.status = 7;
  record.durationMs = 1234;
  record.eepromBlocks = 5;
  record.flashBlocks = 16;
  const Json failed = cli::ToJson(record);
  // Comparing the whole text also fixes the names and the order of the keys, so a renamed or moved
  // field fails here.
  EXPECT_EQ(failed.dump(),
            R"({"time":"2026-12-18T14:03:05.123Z","host":"station-3","tool":{"name":")" CORVANTA_PROGRAM_NAME
            R"(","version":")" CORVANTA_VERSION
            R"("},"device":{"path":"001:004","serial":null},"file":"ECU.DAT","image":"sha256:00ff",)"
            R"("result":"Write FLASH ERROR: 0x00000010","verify":null,"status":7,"duration_ms":1234,)"
            R"("blocks":{"eeprom":5,"flash":16},"unit_serial":null})");

  record.deviceSerial = "SIM-0002";
  record.verify = "Verify: OK";
  // 2^32 - 1, the largest 32-bit value: it must come out as a positive number, not as -1.
  record.unitSerial = 4294967295u;
  const Json passed = cli::ToJson(record);
  EXPECT_EQ(passed["device"]["serial"], "SIM-0002");
  EXPECT_EQ(passed["verify"], "Verify: OK");
  EXPECT_EQ(passed["unit_serial"], 4294967295u);
}

TEST(UnitLog, TextThatIsNotUtf8StaysOnOneLine) {
  cli::UnitRecord record;
  record.file = std::string("Ch\xe1\xbb\x8dn\\\"\n\xff.DAT");  // UTF-8, escapes, a code-page byte
  // The newline in the name has to be written as an escape, since a real one would split the
  // record in two for a reader going line by line.
  const std::string line = cli::JsonLine(cli::ToJson(record));
  EXPECT_EQ(line.find('\n'), std::string::npos);
  // The code-page byte kept as \xFF, never turned into U+FFFD.
  EXPECT_EQ(Json::parse(line)["file"], "Ch\xe1\xbb\x8dn\\\"\n\\xFF.DAT");
}

TEST(UnitLog, EveryByteOutsideValidUtf8IsEscapedAndNothingElse) {
  // Every byte of an invalid sequence is escaped on its own: the two bytes C0 80 become eight
  // characters. The "\x80" literal is split from "b" because b is a hexadecimal digit and would be
  // read as part of the escape.
  const struct {
    const char* given;
    const char* logged;
  } rows[] = {
      {"plain.DAT", "plain.DAT"},
      {"\xf0\x9f\x98\x80.DAT", "\xf0\x9f\x98\x80.DAT"},  // four bytes, U+1F600
      {"\xc0\x80", "\\xC0\\x80"},                        // overlong NUL
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},               // a surrogate
      {"\xf5\x80\x80\x80", "\\xF5\\x80\\x80\\x80"},      // above U+10FFFF
      {"a\xe1\xbb", "a\\xE1\\xBB"},                      // cut short at the end
      {"\x80"
       "b",
       "\\x80b"},  // a lone continuation byte
  };
  for (const auto& row : rows) EXPECT_EQ(row.logged, cli::EscapeNonUtf8(row.given)) << row.given;
}

TEST(UnitLog, OpenFailsOnAPathThatCannotTakeAppends) {
  TempDir dir;
  // Neither can be opened for appending: the first lies in a folder that does not exist, which
  // Open must not create, and the second is itself a folder.
  for (const std::string& path : {dir.File("missing-folder/units.log"), dir.path().string()}) {
    cli::UnitLog log;
    std::string error;
    EXPECT_FALSE(log.Open(path, error));
    EXPECT_FALSE(log.IsOpen());
    EXPECT_NE(error.find(path), std::string::npos) << error;
  }
}

TEST(UnitLog, ThreadsAndSeparateLogsAppendWholeLines) {
  TempDir dir;
  const std::string path = dir.File("units.log");
  constexpr int PER_WRITER = 200;
  cli::UnitLog shared;  // one log, two threads of this process
  std::string error;
  ASSERT_TRUE(shared.Open(path, error)) << error;
  // A null log makes the writer open its own on the same path, so both kinds of sharing run
  // through one loop.
  auto append = [&path](cli::UnitLog* log, int writer) {
    cli::UnitLog own;  // or a log of its own, as another station has
    // Each thread has its own error text, hiding the outer one, which the threads would otherwise
    // write to at once.
    std::string error;
    if (log == nullptr) {
      ASSERT_TRUE(own.Open(path, error));
      log = &own;
    }
    for (int i = 0; i < PER_WRITER; ++i) {
      cli::UnitRecord record;
      // Lengths vary from 0 up to 4995 (i = 135: 135 * 37 = 4995) and wrap after that, so that
      // short and long lines meet in the file.
      record.result = std::string(static_cast<std::size_t>(i * 37 % 5000), 'x');
      // The status carries the writer and the duration its running number, which lets the reader
      // below sort out who wrote what.
      record.status = writer;
      record.durationMs = static_cast<std::uint32_t>(i);
      // A failed assertion leaves only this writer's function; the line count below then falls
      // short too.
      ASSERT_TRUE(log->Append(cli::ToJson(record), error)) << error;
    }
  };
  std::vector<std::thread> writers;
  writers.emplace_back(append, &shared, 0);
  writers.emplace_back(append, &shared, 1);
  writers.emplace_back(append, nullptr, 2);
  writers.emplace_back(append, nullptr, 3);
  // All writers must be done before the file is read and before shared and path, which they use by
  // reference, go away.
  for (auto& t : writers) t.join();

  const std::vector<Json> lines = Lines(path);
  ASSERT_EQ(lines.size(), 4u * PER_WRITER);
  // The next number expected from each writer. Lines of different writers may mix freely, but each
  // writer's own must run from 0 without a gap or a swap.
  std::vector<std::uint32_t> next(4, 0);
  for (const Json& line : lines) {
    const int writer = line["status"];
    const std::uint32_t i = line["duration_ms"];
    EXPECT_EQ(i, next[writer]++);
    // The length is worked out again from the number, so text lost or mixed in from another line
    // would show.
    EXPECT_EQ(line["result"].get<std::string>().size(), i * 37 % 5000);
  }
}
