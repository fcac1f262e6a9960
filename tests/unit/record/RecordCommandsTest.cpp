// series, records and yield as a user runs them: the real command line against a store of
// each kind, filled in through the store's own interface.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "TestStores.h"
#include "record/Store.h"
#include "support/Process.h"

namespace {

using recordtest::Kind;
using recordtest::TestStore;

// What one run of the program left: its exit status and the full text of both streams.
struct Outcome {
  int status;
  std::string out, err;
};

// Each test runs once for each kind of store, with a target of its own. The command line and
// Open() both use target.text, so what one writes the other reads.
class RecordCommands : public ::testing::TestWithParam<Kind> {
 protected:
  // The arguments are taken by value, so adding the record option does not change the caller's
  // table of cases.
  Outcome Corvanta(std::vector<std::string> args) {
    args.push_back("--record");
    args.push_back(target.text);
    return Plain(args);
  }
  Outcome Plain(const std::vector<std::string>& args) {
    // Every run uses the same two file names; the Outcome carries the text itself, so earlier
    // results stay usable after later runs.
    const std::string out = target.dir.File("out.txt"), err = target.dir.File("err.txt");
    testsupport::ProcessResult r = testsupport::RunProcess(testsupport::BinPath(CLI_NAME), args, out, err);
    return {r.status, r.out, r.err};
  }
  // Opens the store anew on each call. In the form Open()->... it is closed again at the end of
  // that statement.
  std::unique_ptr<record::Store> Open() {
    std::string error;
    std::unique_ptr<record::Store> store = record::Store::Open(target.text, error);
    EXPECT_TRUE(store) << error;
    return store;
  }
  // Two stations, a unit each per serial number; s2's second unit failed once first.
  void Fill(record::Store& store) {
    struct Row {
      const char* station;
      const char* time;
      std::uint64_t serial;
      int status;
      const char* reason;
    };
    // Serial 100 passes on s1, 101 fails and then passes on s2, 102 fails on s2 and passes on s1.
    // The first time lies on the day before the others, which gives the date filter and the yield
    // by day something to tell apart.
    const Row rows[] = {
        {"s1", "2026-12-17T22:00:00.000Z", 100, 0, nullptr},
        {"s2", "2026-12-18T01:00:00.000Z", 101, 7, "FLASH block 1434 (0x7F6680) was not written"},
        {"s2", "2026-12-18T01:00:05.000Z", 101, 0, nullptr},
        {"s2", "2026-12-18T02:00:00.000Z", 102, 6, "the target did not answer"},
        {"s1", "2026-12-18T03:00:00.000Z", 102, 0, nullptr}};
    for (const Row& r : rows) {
      record::Attempt a;
      // A new id for each row, so that a failure and its retry stay two records.
      a.attempt = record::NewAttemptId();
      a.operation = "write";
      a.time = r.time;
      a.host = "pc";
      a.station = r.station;
      a.label = "left";
      // Only serial 100 has the image of a's, so a search for that image finds one record.
      a.image = "sha256:" + std::string(64, r.serial == 100 ? 'a' : 'b');
      a.result = r.status == 0 ? "Time: 3 s" : "Write FLASH ERROR: 0x00000010";
      if (r.status == 0) a.verify = "Verify: OK";
      if (r.reason) a.reason = r.reason;
      a.status = r.status;
      a.unitSerial = r.serial;
      std::string error;
      // A failed ASSERT leaves only Fill, not the test that called it.
      ASSERT_TRUE(store.AddAttempt(a, error)) << error;
    }
  }
  TestStore target{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Kinds, RecordCommands, ::testing::ValuesIn(recordtest::StoreKinds()),
                         recordtest::KindTestName);

// The cases run in order against one store: the second create of ECU is refused because the first
// one succeeded, and BCD is accepted after the refused ones.
TEST_P(RecordCommands, SeriesIsCreatedShownAndRefusedWithWhy) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;  // on stdout for 0, else on stderr
  };
  // Four bytes from 0x7E013E end at 0x7E0141, two of them past the boundary at 0x7E0140. The
  // number 1000 needs four ascii digits and has three bytes. ECU gives no size or format and gets
  // 4 bytes be.
  const Case cases[] = {
      {{"series", "create", "ECU", "--start", "1000", "--address", "0x7E0100"},
       0,
       "series ECU: from 1000, 4 bytes be at 0x7E0100"},
      {{"series", "create", "ECU", "--start", "5", "--address", "0x7E0100"}, 1, "a series named ECU already"},
      {{"series", "create", "A", "--start", "1", "--address", "0x7E013E"},
       1,
       "its 4 bytes would cross the FLASH block boundary at 0x7E0140"},
      {{"series", "create", "A", "--start", "1", "--address", "0x200000"}, 1, "outside what a run programs"},
      {{"series", "create", "A", "--start", "1000", "--address", "0x100000", "--size", "3", "--format",
        "ascii"},
       1,
       "1000 does not fit 3 bytes of ascii (at most 999)"},
      {{"series", "create", "A", "--start", "1", "--address", "0x100000", "--size", "9"}, 1, "1 to 8 bytes"},
      {{"series", "create", "BCD", "--start", "1", "--address", "0x100010", "--size", "2", "--format", "bcd"},
       0,
       "series BCD: from 1, 2 bytes bcd at 0x100010"},
      {{"series", "show", "NONE"}, 1, "has no series named NONE"},
  };
  for (const Case& c : cases) {
    Outcome run = Corvanta(c.args);
    EXPECT_EQ(run.status, c.status) << c.args[2] << run.err;
    // Success is reported on stdout and a refusal on stderr, so the text is looked for only in the
    // stream that belongs to the status.
    EXPECT_NE((c.status == 0 ? run.out : run.err).find(c.says), std::string::npos) << run.out << run.err;
  }
  std::string error;
  record::Reservation r;
  // The two reservations take 1000 and 1001, hence the next number 1002 below. Both temporary
  // stores live until the end of this statement.
  ASSERT_TRUE(Open()->Reserve("ECU", "s1", r, error) && Open()->Reserve("ECU", "s1", r, error)) << error;
  Outcome show = Corvanta({"series", "show", "ECU"});
  EXPECT_EQ(show.status, 0) << show.err;
  // Both holders (the two stores opened above) are gone by now: still reserved until the
  // next reservation returns them.
  EXPECT_EQ(
      show.out,
      "series: ECU\nnext: 1002\nsize: 4\nformat: be\naddress: 0x7E0100\nused: 0\nreserved: 2\nreturned: 0\n");
}

TEST_P(RecordCommands, RecordsFindEachBoardAndYieldCountsByStation) {
  Fill(*Open());
  Outcome bySerial = Corvanta({"records", "--serial", "101", "--json"});
  ASSERT_EQ(bySerial.status, 0) << bySerial.err;
  std::istringstream lines(bySerial.out);
  std::vector<nlohmann::json> objects;
  for (std::string line; std::getline(lines, line);) objects.push_back(nlohmann::json::parse(line));
  // Both attempts for 101 come back, the failed one first and the later pass second.
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0]["status"], 7);
  EXPECT_EQ(objects[0]["reason"], "FLASH block 1434 (0x7F6680) was not written");
  EXPECT_EQ(objects[1]["result"], "Time: 3 s");
  EXPECT_EQ(objects[1]["unit_serial"], 101);
  EXPECT_TRUE(objects[1]["device"]["path"].is_null());

  struct Case {
    std::vector<std::string> args;
    std::size_t rows;  // table rows under the heading
  };
  // The start time is inclusive: 01:00:05Z also finds the record at 01:00:05.000Z. The image is
  // found without its sha256: prefix and in upper case. The last case combines three filters and
  // takes a date alone; only the retry of 101 is left.
  const Case cases[] = {{{"records"}, 5},
                        {{"records", "--station", "s1"}, 2},
                        {{"records", "--result", "fail"}, 2},
                        {{"records", "--since", "2026-12-18T01:00:05Z"}, 3},
                        {{"records", "--image", std::string(64, 'A')}, 1},
                        {{"records", "--station", "s2", "--result", "pass", "--since", "2026-12-18"}, 1}};
  for (const Case& c : cases) {
    Outcome run = Corvanta(c.args);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::size_t lineCount = static_cast<std::size_t>(std::count(run.out.begin(), run.out.end(), '\n'));
    // One line more than the records, for the heading.
    EXPECT_EQ(lineCount, c.rows + 1) << run.out;
  }
  Outcome table = Corvanta({"records", "--serial", "102"});
  EXPECT_NE(table.out.find("FAIL Write FLASH ERROR: 0x00000010: the target did not answer"),
            std::string::npos)
      << table.out;
  EXPECT_NE(table.out.find("PASS Time: 3 s, Verify: OK"), std::string::npos) << table.out;
  Outcome none = Corvanta({"records", "--serial", "999"});
  // Finding nothing is no error: the status is 0, stdout stays empty without even a heading, and a
  // note goes to stderr.
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err, "");

  // Units, not attempts: a serial number retried is one board, which counts where it
  // passed (102 failed on s2 and passed on s1); attempts without a number are a unit each.
  for (int status : {5, 0}) {
    // No unitSerial is set here, so the failure and the pass on s2 count as two separate units.
    record::Attempt a;
    a.attempt = record::NewAttemptId();
    a.operation = "write";
    a.time = "2026-12-18T04:00:00.000Z";
    a.host = "pc";
    a.station = "s2";
    a.result = status == 0 ? "Time: 3 s" : "Not connected";
    if (status != 0) a.reason = "the dongle did not answer";
    a.status = status;
    std::string error;
    ASSERT_TRUE(Open()->AddAttempt(a, error)) << error;
  }
  Outcome yield = Corvanta({"yield", "--by", "station"});
  ASSERT_EQ(yield.status, 0) << yield.err;
  // s1 has the units 100 and 102, both passed.
  EXPECT_NE(yield.out.find("s1                 2       2       0  100.0%  -"), std::string::npos)
      << yield.out;
  // s2 has 101 and the two units without a number: 2 of 3 passed, 66.7%. The reasons come from
  // failed attempts, so those of 101 and 102 are listed although both boards passed in the end.
  EXPECT_NE(
      yield.out.find("s2                 3       2       1   66.7%  FLASH block 1434 (0x7F6680) was not "
                     "written (1); the dongle did not answer (1); the target did not answer (1)"),
      std::string::npos)
      << yield.out;
  Outcome byDay = Corvanta({"yield", "--by", "day", "--since", "2026-12-18"});
  // Without serial 100, which was written the day before, there are 101, 102 and the two without a
  // number: 3 of 4 passed. The total below adds 100, which makes 4 of 5.
  EXPECT_NE(byDay.out.find("2026-12-18         4       3       1   75.0%"), std::string::npos) << byDay.out;
  Outcome all = Corvanta({"yield"});
  EXPECT_NE(all.out.find("all                5       4       1   80.0%"), std::string::npos) << all.out;

  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"records", "--serial", "12a"},
                                             {"records", "--since", "yesterday"},
                                             {"records", "--image", "abc"},
                                             {"records", "--result", "maybe"},
                                             {"yield", "--by", "week"},
                                             {"yield", "--since", "2026-12-18T1"}}) {
    Outcome run = Corvanta(bad);
    // Values that are malformed or unknown are refused with status 1, including a date with a time
    // that is cut short.
    EXPECT_EQ(run.status, 1) << bad[1] << " " << bad[2];
    EXPECT_NE(run.err, "") << bad[2];
  }
}

TEST_P(RecordCommands, SyncSendsTheSpoolOnceAndKeepsNothingTwice) {
  const std::string spoolPath = target.dir.File("corvanta-spool.db");
  {
    std::string error;
    // The spool is a store like any other, here always a SQLite file. It is closed at the end of
    // this block, before the command opens it; the target itself is still empty.
    auto spool = record::Store::Open("sqlite:" + spoolPath, error);
    ASSERT_TRUE(spool) << error;
    Fill(*spool);
  }
  Outcome sync = Corvanta({"records", "--sync", "--spool", spoolPath});
  EXPECT_EQ(sync.status, 0) << sync.err;
  EXPECT_NE(sync.err.find("sent 5 records from the spool"), std::string::npos) << sync.err;
  Outcome again = Corvanta({"records", "--sync", "--spool", spoolPath});
  // A second sync finds nothing left to send.
  EXPECT_NE(again.err.find("sent 0 records"), std::string::npos) << again.err;
  Outcome all = Corvanta({"records", "--json"});
  // The JSON output has one line per record and no heading. Five lines, not ten, show that the
  // second sync added nothing.
  EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 5);
}

// A server is there or not; a file could be made by a typo.
TEST(RecordCommandsSqlite, ReadingAFileThatIsNotThereMakesNone) {
  testsupport::TempDir dir;
  const std::string missing = dir.File("typo.db");
  for (const char* command : {"records", "yield"}) {
    // The path is given without a scheme; the message names it with sqlite: in front.
    testsupport::ProcessResult run = testsupport::RunProcess(
        testsupport::BinPath(CLI_NAME), {command, "--record", missing}, dir.File("out"), dir.File("err"));
    EXPECT_EQ(run.status, 1) << command;
    EXPECT_NE(run.err.find("the record sqlite:" + missing + " is not there"), std::string::npos) << run.err;
  }
  // Checked after both commands, so neither of them may have created the file.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

#ifndef _WIN32
TEST(RecordCommandsUnreachable, ServerThatIsNotThereIsExitOneWithWhereAndNoPassword) {
  testsupport::TempDir dir;
  // A host that starts with a slash is a socket folder to libpq. This one is a fresh empty folder,
  // so the connection fails without any network.
  const std::string text = "postgresql://line:hunter2@/records?host=" + dir.path().string() + "&port=5499";
  testsupport::ProcessResult run = testsupport::RunProcess(
      testsupport::BinPath(CLI_NAME), {"yield", "--record", text}, dir.File("out"), dir.File("err"));
  EXPECT_EQ(run.status, 1);
  // The message keeps the user, the folder and the port, so that the reader can tell which server
  // was meant; only the password is masked.
  EXPECT_NE(run.err.find("the record postgresql://line:***@/records?host=" + dir.path().string() +
                         "&port=5499: cannot reach it: connection to server on socket \"" +
                         dir.path().string() + "/.s.PGSQL.5499\" failed"),
            std::string::npos)
      << run.err;
  // The whole of stderr is searched, including the part that repeats the connection error.
  EXPECT_EQ(run.err.find("hunter2"), std::string::npos);
}
#endif

}  // namespace
