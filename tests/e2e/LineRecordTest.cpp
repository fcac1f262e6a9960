// The line's record as the commands that run dongles keep it: --record beside --log, a
// series of the record numbering the units, and the refusals that come before any dongle
// is touched. Against an SQLite file and a PostgreSQL server.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "CorvantaRun.h"
#include "record/Store.h"
#include "unit/record/TestStores.h"

namespace {

using e2e::Bytes;
using recordtest::Kind;

using Json = nlohmann::json;

std::vector<Json> JsonLines(const std::string& text) {
  std::vector<Json> objects;
  for (const std::string& line : e2e::Lines(text))
    if (!line.empty()) objects.push_back(Json::parse(line));
  return objects;
}

// A few blocks of each memory; the 64 bytes at 0x7E0100 erased for a unit serial.
Bytes SmallImage() {
  Bytes img = e2e::BlankImage();
  e2e::FillBlock(img, image::FLASH_IMAGE_OFFSET, 0);
  e2e::FillBlock(img, image::FLASH_IMAGE_OFFSET, 9);
  e2e::FillBlock(img, image::EEPROM_IMAGE_OFFSET, 1);
  return img;
}

class LineRecord : public e2e::CorvantaRun, public ::testing::WithParamInterface<Kind> {
 protected:
  std::unique_ptr<record::Store> Open() {
    std::string error;
    std::unique_ptr<record::Store> opened = record::Store::Open(store.text, error);
    EXPECT_TRUE(opened) << error;
    return opened;
  }
  std::vector<record::Attempt> Rows() {
    std::vector<record::Attempt> rows;
    std::string error;
    EXPECT_TRUE(Open()->FindAttempts(record::AttemptFilter(), rows, error)) << error;
    return rows;
  }
  recordtest::TestStore store{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Kinds, LineRecord, ::testing::ValuesIn(recordtest::StoreKinds()),
                         recordtest::KindTestName);

// Each command's attempts, a refusal and a failure among them: one row each, the same
// attempts as the log, with the same fields.
TEST_P(LineRecord, EveryAttemptIsOneRowBesideTheLog) {
  const std::string file = DataFile(SmallImage());
  const std::string log = dir.File("line.jsonl");
  struct Step {
    std::vector<std::string> args;
    e2e::Environment env;
    int status;
  };
  const Step steps[] = {
      {{"write", file}, {}, 0},
      {{"write", file}, {{"CORVANTA_SIM_FAULTS", "erase#1=0"}}, 6},
      {{"write", file, "--expect-image", std::string(64, '0')}, {}, 2},
      {{"verify", file}, {}, 8},  // a fresh target each run: nothing of the write is there
      {{"read", dir.File("out.s19")}, {}, 0},
      {{"erase"}, {}, 0},
  };
  for (const Step& step : steps) {
    std::vector<std::string> args = step.args;
    args.insert(args.end(), {"--log", log, "--record", store.text});
    const e2e::ProcessResult r = Run(args, step.env);
    EXPECT_EQ(r.status, step.status) << step.args[0] << r.err;
  }
  const std::vector<Json> logged = JsonLines(testsupport::ReadText(log));
  ASSERT_EQ(logged.size(), 6u);
  std::map<std::string, record::Attempt> rows;
  for (const record::Attempt& a : Rows()) rows[a.attempt] = a;
  ASSERT_EQ(rows.size(), logged.size());
  for (const Json& line : logged) {
    const auto found = rows.find(line["attempt"].get<std::string>());
    ASSERT_NE(found, rows.end()) << line.dump();
    const record::Attempt& a = found->second;
    EXPECT_EQ(a.operation, line["operation"]);
    EXPECT_EQ(a.status, line["status"]);
    EXPECT_EQ(a.time, line["time"]);
    EXPECT_EQ(a.result, line["result"].is_null() ? "" : line["result"].get<std::string>());
    EXPECT_EQ(a.reason.has_value(), !line["reason"].is_null());
    EXPECT_EQ(a.deviceSerial, line["device"]["serial"].is_null() ? "" : line["device"]["serial"]);
    EXPECT_EQ(a.image, line["image"].is_null() ? "" : line["image"].get<std::string>());
  }
}

// Numbers of a series: reserved before the write, used in the record's transaction when
// the unit passed, returned for the next unit when it failed, and laid into the image as
// the series says.
TEST_P(LineRecord, SeriesNumbersTheUnitsAndTheirRecordsSettleThem) {
  const std::string file = DataFile(SmallImage());
  e2e::ProcessResult made = Run({"series", "create", "ECU", "--start", "7", "--address", "0x7E0100", "--size",
                                 "2", "--format", "bcd", "--record", store.text},
                                {}, false);
  ASSERT_EQ(made.status, 0) << made.err;
  input = "\n\n\n";
  const e2e::ProcessResult r = Run(
      {"write", file, "--all", "--repeat", "--json", "--record", store.text, "--unit-serial-series", "ECU"},
      {{"CORVANTA_SIM_FAULTS", "dongles=2,@2:erase#1=0"}});
  EXPECT_EQ(r.status, 6) << r.err;
  std::vector<std::pair<std::uint64_t, int>> units;  // number, status; in the order they ended
  std::multiset<std::uint64_t> passed;
  for (const Json& unit : JsonLines(r.out)) {
    units.emplace_back(unit["unit_serial"].get<std::uint64_t>(), unit["status"].get<int>());
    if (unit["status"] == 0) passed.insert(unit["unit_serial"].get<std::uint64_t>());
  }
  ASSERT_EQ(units.size(), 6u) << r.out;
  EXPECT_EQ(passed, (std::multiset<std::uint64_t>{7, 8, 9, 10, 11}));
  EXPECT_EQ(std::count(units.begin(), units.end(), std::make_pair(std::uint64_t{8}, 6)), 1);
  record::SeriesState state;
  bool found = false;
  std::string error;
  ASSERT_TRUE(Open()->ShowSeries("ECU", state, found, error) && found) << error;
  EXPECT_EQ(state.series.next, 12u);
  EXPECT_EQ(state.used, 5u);
  EXPECT_EQ(state.reserved + state.returned, 0u);
  // The last round: SIM-0001 had 10, SIM-0002 11, as two BCD bytes at 0x7E0100.
  const Bytes first = testsupport::ReadBytes(dir.File("sim/pflash.bin"));
  const Bytes second = testsupport::ReadBytes(dir.File("sim/pflash-2.bin"));
  ASSERT_GE(first.size(), 0x102u);
  ASSERT_GE(second.size(), 0x102u);
  EXPECT_EQ(e2e::Slice(first, 0x100, 2), (Bytes{0x00, 0x10}));
  EXPECT_EQ(e2e::Slice(second, 0x100, 2), (Bytes{0x00, 0x11}));
  // Number 8: the board that failed and the one that passed with it.
  const e2e::ProcessResult eight =
      Run({"records", "--serial", "8", "--json", "--record", store.text}, {}, false);
  const std::vector<Json> found8 = JsonLines(eight.out);
  ASSERT_EQ(found8.size(), 2u) << eight.out << eight.err;
  EXPECT_EQ(found8[0]["status"], 6);
  EXPECT_EQ(found8[1]["status"], 0);
  EXPECT_EQ(found8[1]["unit_serial_series"], "ECU");
}

// A number that cannot be reserved refuses the round before its target is touched.
TEST_P(LineRecord, ARoundWithoutANumberTouchesNoTarget) {
  const std::string file = DataFile(SmallImage());
  ASSERT_EQ(Run({"series", "create", "LAST", "--start", "255", "--address", "0x7E0100", "--size", "1",
                 "--record", store.text},
                {}, false)
                .status,
            0);
  input = "\n\n";
  const e2e::ProcessResult r =
      Run({"write", file, "--repeat", "--no-verify", "--record", store.text, "--unit-serial-series", "LAST"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("the series LAST is used up"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("nothing was sent to the dongle"), std::string::npos) << r.err;
  EXPECT_EQ(Counter("CMD_ERASE"), 1);
  const std::vector<record::Attempt> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].unitSerial, std::optional<std::uint64_t>(255));
}

// What is refused before anything is opened names the options; none of it touches a dongle.
TEST_P(LineRecord, SeriesOptionsThatConflictAreNamedBeforeAnyDongle) {
  Bytes img = SmallImage();
  const std::string file = DataFile(img);
  ASSERT_EQ(Run({"series", "create", "ECU", "--start", "1", "--address", "0x7E0100", "--record", store.text},
                {}, false)
                .status,
            0);
  ASSERT_EQ(Run({"series", "create", "CODE", "--start", "1", "--address", "0x7E0004", "--record", store.text},
                {}, false)
                .status,
            0);
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const std::vector<Case> cases = {
      {{"--unit-serial-series", "ECU"}, "--unit-serial-series ECU needs --record STORE"},
      {{"--record", store.text, "--unit-serial-series", "ECU", "--unit-serial", "0x7E0100",
        "--unit-serial-file", dir.File("serial.txt")},
       "from the series: --unit-serial and --unit-serial-file conflict with it"},
      {{"--record", store.text, "--unit-serial-series", "ECU", "--unit-serial-size", "2"},
       "--unit-serial-size conflicts with it"},
      {{"--record", store.text, "--unit-serial-series", "ECU", "--unit-serial-format", "le"},
       "--unit-serial-format conflicts with it"},
      {{"--record", store.text, "--unit-serial-series", "NONE"}, "has no series named NONE"},
      {{"--record", store.text, "--unit-serial-series", "CODE"},
       "the series CODE 0x7E0004: the image holds data in the 4 bytes from there"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"write", file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const e2e::ProcessResult r = Run(args);
    EXPECT_EQ(r.status, 1) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_LE(Counter("usb_open"), 0) << c.says;  // not even the dongle's serial number read
  }
}

#ifndef _WIN32
// A server that is not there refuses the run before any dongle is touched: exit 1, where it
// looked and the server's own words, never the password; the refusal is in the log.
class LineRecordUnreachable : public e2e::CorvantaRun {};

TEST_F(LineRecordUnreachable, ServerNotThereRefusesBeforeAnyDongle) {
  e2e::CorvantaRun& run = *this;
  const std::string file = run.DataFile(SmallImage());
  const std::string log = run.dir.File("line.jsonl");
  const std::string text =
      "postgresql://line:hunter2@/records?host=" + run.dir.path().string() + "&port=5499";
  for (const char* command : {"write", "verify"}) {
    const e2e::ProcessResult r = run.Run({command, file, "--record", text, "--log", log});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("the record postgresql://line:***@/records?host=" + run.dir.path().string() +
                         "&port=5499: cannot reach it: connection to server on socket \"" +
                         run.dir.path().string() + "/.s.PGSQL.5499\" failed"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("nothing was sent to the dongle"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("hunter2"), std::string::npos);
    EXPECT_LE(run.Counter("usb_open"), 0);
  }
  const std::string logged = testsupport::ReadText(log);
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 2);
  EXPECT_EQ(logged.find("hunter2"), std::string::npos);
}
#endif

}  // namespace
