// --help wrapped at word boundaries: no line wider than asked, no word cut or lost, the
// options' texts in their column, at several widths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include "cli/console/HelpFormatter.h"

namespace cli {
namespace {

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const std::string LONG_TEXT =
    "After a successful run the blocks written are read back and compared (a second line, Verify: OK or the "
    "first difference; exit status 8 on a difference). --verify=all also checks that every blank block reads "
    "0xFF, and 0x7E0000..0x7FFFFF-is-a-single-word-longer-than-some-widths stays whole.";

TEST(WrapWords, KeepsEveryWordWholeWithinTheWidth) {
  for (std::size_t width : {20u, 40u, 80u, 132u}) {
    const std::vector<std::string> lines = WrapWords(LONG_TEXT, width);
    std::string joined;
    for (const std::string& line : lines) {
      // Only a word longer than the width may pass it, alone on its line.
      if (line.size() > width) {
        EXPECT_EQ(Words(line).size(), 1u) << width << ": " << line;
      }
      EXPECT_EQ(line.find("  "), std::string::npos);
      joined += line + " ";
    }
    EXPECT_EQ(Words(joined), Words(LONG_TEXT)) << width;
    // Filled: no line could have taken the next line's first word.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
      EXPECT_GT(lines[i].size() + 1 + Words(lines[i + 1])[0].size(), width) << width << ": " << lines[i];
  }
}

TEST(WrapWords, NewLinesStartNewLines) {
  EXPECT_EQ(WrapWords("one two\nthree", 80), (std::vector<std::string>{"one two", "three"}));
}

TEST(HelpFormatter, WrapsAWholeCommandsHelp) {
  for (std::size_t width : {40u, 80u, 120u}) {
    CLI::App app{"Writes firmware data files into a target's flash and EEPROM through the dongle, and more.",
                 "corvanta"};
    app.formatter(std::make_shared<HelpFormatter>(width));
    CLI::App* write = app.add_subcommand("write", "Write a data file into the target through the BDM Dongle");
    write->footer(LONG_TEXT);
    std::string file, log;
    write->add_option("FILE.DAT", file, "The data file")->required();
    write
        ->add_option("--log", log, "Append one JSON line per unit to this file (JSON Lines), locked, flushed")
        ->type_name("FILE");
    bool json = false;
    write->add_flag("--json-output-with-a-long-name", json,
                    "Print one JSON object per unit on standard output");
    const std::string help = write->help();
    for (const std::string& line : Lines(help))
      if (Words(line).size() > 1) {
        EXPECT_LE(line.size(), width) << line;
      }
    for (const std::string& word : Words(LONG_TEXT)) EXPECT_NE(help.find(word), std::string::npos) << word;
    // The text of an option starts in the column, or under its name when the name is wider.
    const std::vector<std::string> lines = Lines(help);
    auto at = std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.rfind("  --log", 0) == 0; });
    ASSERT_NE(at, lines.end());
    EXPECT_EQ(at->find("Append"), std::min<std::size_t>(30, width / 3)) << *at;
    at = std::find_if(lines.begin(), lines.end(),
                      [](const std::string& l) { return l.rfind("  --json", 0) == 0; });
    ASSERT_NE(at, lines.end());
    EXPECT_EQ(*at, "  --json-output-with-a-long-name");
    EXPECT_EQ((at + 1)->find("Print"), std::min<std::size_t>(30, width / 3));
  }
}

}  // namespace
}  // namespace cli
