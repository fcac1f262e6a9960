// A unit alone on the console: its view's message the result's one line on standard output,
// its progress on a board without labels on standard error, as plain lines for a log or as
// one redrawn line per phase on a terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>

#include "cli/console/ProgressBoard.h"
#include "cli/production/UnitView.h"
#include "image/TargetMap.h"
#include "support/TempDir.h"

using testing::HasSubstr;

namespace {

std::string Contents(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(c));
  return text;
}

struct Streams {
  Streams()
      : out(std::fopen(dir.File("out").c_str(), "w+b")), err(std::fopen(dir.File("err").c_str(), "w+b")) {}
  ~Streams() {
    std::fclose(out);
    std::fclose(err);
  }
  testsupport::TempDir dir;
  std::FILE* out;
  std::FILE* err;
};

// The result's lines into a file; nothing else is asked of it here.
class FileReport : public cli::RunReport {
 public:
  explicit FileReport(std::FILE* out) : out(out) {}
  void Result(const std::string& line) override { std::fprintf(out, "%s\n", line.c_str()); }
  void Error(const std::string&) override {}
  void Note(const std::string&) override {}
  void Detail(const std::string&) override {}
  std::unique_ptr<cli::UnitsProgress> Progress(const std::vector<std::string>&) override { return nullptr; }
  void UnitDone(const cli::UnitResult&, const std::string&, const std::string*) override {}
  bool NextBoard() override { return false; }

 private:
  std::FILE* out;
};

// What a command that runs one unit gives its run: a board alone, and the one unit view.
struct AloneView {
  AloneView(Streams& s, const char* verb, bool interactive, int columns = 80)
      : report(s.out), board({}, s.err, interactive, columns), view("x.DAT", board.Line(0), verb, &report) {}
  FileReport report;
  cli::ProgressBoard board;
  cli::UnitView view;
};

// One EEPROM block written, a blank flash image, and the success message.
void BlankFlashRun(cli::UnitView& view) {
  view.SetRange(image::TARGET_EEPROM, 1);
  view.SetPos(0);
  view.SetPos(1);
  view.SetRange(image::TARGET_FLASH, 0);
  view.SetPos(0);
  view.ShowMessage("Time: 0 s", "Finish");
}

TEST(ProgressAlone, PlainLinesWhenNotATerminal) {
  Streams s;
  {
    AloneView alone(s, "written", false);
    BlankFlashRun(alone.view);
  }
  EXPECT_EQ("Time: 0 s\n", Contents(s.out));
  const std::string err = Contents(s.err);
  EXPECT_EQ(std::string::npos, err.find_first_of("\r\x1b\b")) << err;
  EXPECT_THAT(err, HasSubstr("EEPROM: 1 blocks\nEEPROM: 1 of 1 blocks written"));
  EXPECT_THAT(err, HasSubstr("FLASH: 0 blocks, every block is blank\n"));
}

TEST(ProgressAlone, AStoppedPhaseSaysHowFarItGot) {
  Streams s;
  AloneView alone(s, "written", false);
  cli::UnitView& view = alone.view;
  view.SetRange(image::TARGET_EEPROM, 4);
  view.SetPos(0);
  view.SetPos(1);
  view.ShowMessage("Write EEPROM ERROR: 0x00000002", nullptr);
  EXPECT_EQ("Write EEPROM ERROR: 0x00000002\n", Contents(s.out));
  EXPECT_THAT(Contents(s.err), HasSubstr("EEPROM: stopped after 1 of 4 blocks\n"));
}

TEST(ProgressAlone, OneRedrawnLinePerPhaseOnATerminal) {
  Streams s;
  {
    AloneView alone(s, "written", true);
    BlankFlashRun(alone.view);
  }
  EXPECT_EQ("Time: 0 s\n", Contents(s.out));
  const std::string err = Contents(s.err);
  // Each phase redraws its line with \r and ends it with one newline.
  EXPECT_EQ(2, std::count(err.begin(), err.end(), '\n')) << err;
  EXPECT_THAT(err, HasSubstr("\rEEPROM [##############################] 1 of 1 blocks written, "));
  EXPECT_THAT(err, HasSubstr("\rFLASH  [##############################] 0 of 0 blocks written, "));
  EXPECT_EQ('\n', err.back());
}

// Every redrawn line stays below the terminal's last column, so that it never wraps and
// \r goes back to its start; the bar shrinks, then the rate goes, then the bar.
TEST(ProgressAlone, TheLineFitsTheTerminal) {
  const struct {
    int columns;
    const char* shape;  // what a line of the full phase looks like
  } rows[] = {
      {80, "FLASH  \\[#{5,30}\\] 2048 of 2048 blocks checked, [0-9.]+ KiB/s"},
      {60, "FLASH  \\[#{5,30}\\] 2048 of 2048 blocks checked(, [0-9.]+ KiB/s)?"},
      {40, "FLASH  2048 of 2048 blocks checked"},
      {32, "FLASH  2048 of 2048 blocks chec"},
      {20, "FLASH  2048 of 2048"},
      {5, "FLASH  2048 of 2048"},  // narrower than any terminal in use: as 20
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.columns);
    Streams s;
    {
      AloneView alone(s, "checked", true, row.columns);
      alone.view.SetRange(image::TARGET_FLASH, 2048);
      for (std::uint32_t i = 0; i <= 2048; i += 512) alone.view.SetPos(i);
    }
    const std::string err = Contents(s.err);
    std::size_t longest = 0;
    std::string last;
    for (std::size_t at = 0; (at = err.find('\r', at)) != std::string::npos; ++at) {
      const std::size_t end = err.find_first_of("\r\n", at + 1);
      last = err.substr(at + 1, end - at - 1);
      longest = std::max(longest, last.size());
    }
    EXPECT_LE(longest, static_cast<std::size_t>(std::max(row.columns, 20) - 1)) << err;
    while (!last.empty() && last.back() == ' ') last.pop_back();
    EXPECT_TRUE(std::regex_match(last, std::regex(row.shape))) << last;
  }
}

}  // namespace
