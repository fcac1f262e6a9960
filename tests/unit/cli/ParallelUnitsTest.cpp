// Several units at once: the runner starts them together, the board shows each on its own
// line, and each unit goes by a name of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/console/ProgressBoard.h"
#include "cli/production/ParallelUnits.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace {

using testing::HasSubstr;
using testing::Not;

// What a board wrote into a temporary file.
std::string Written(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  return text;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    if (c == separator) {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

TEST(RunAtOnce, EveryUnitIsUnderWayAtTheSameTime) {
  constexpr std::size_t UNITS = 4;
  std::mutex mutex;
  std::condition_variable arrived;
  std::size_t waiting = 0;
  std::vector<int> ran(UNITS, 0);
  std::atomic<bool> allMet{true};
  cli::RunAtOnce(UNITS, [&](std::size_t unit) {
    std::unique_lock<std::mutex> hold(mutex);
    ++ran[unit];
    ++waiting;
    arrived.notify_all();
    // One after the other, the first would wait here for the rest in vain.
    if (!arrived.wait_for(hold, std::chrono::seconds(20), [&] { return waiting == UNITS; })) allMet = false;
  });
  EXPECT_TRUE(allMet);
  EXPECT_EQ(ran, std::vector<int>(UNITS, 1));
}

// A unit that throws (memory exhausted on its thread) ends neither the process nor the other
// units: every unit runs to its end, and then the caller gets what was thrown.
TEST(RunAtOnce, WhatAUnitThrowsReachesTheCallerOnceEveryUnitHasEnded) {
  constexpr std::size_t UNITS = 3;
  std::vector<std::atomic<int>> ended(UNITS);
  std::string caught;
  try {
    cli::RunAtOnce(UNITS, [&](std::size_t unit) {
      if (unit == 1) throw std::runtime_error("unit 1 failed");
      // The others are still under way when unit 1 throws.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ++ended[unit];
    });
  } catch (const std::runtime_error& e) {
    caught = e.what();
  }
  EXPECT_EQ("unit 1 failed", caught);
  EXPECT_EQ(1, ended[0]);
  EXPECT_EQ(0, ended[1]);
  EXPECT_EQ(1, ended[2]);
}

// Unique within the run: the slot, else the serial, else the shared serial with its port
// (or its BUS:DEV when the port is not known); a dongle without a serial by its BUS:DEV.
TEST(UnitLabels, EveryUnitGetsALabelNoOtherHas) {
  std::vector<cli::ChosenDongle> chosen = {{nullptr, {"001:002", "SIM-0001"}},
                                           {nullptr, {"002:001", "SIM-0001", "2-1.3"}},
                                           {nullptr, {"002:002", "SIM-0003"}},
                                           {nullptr, {"003:001", ""}},
                                           {nullptr, {"003:002", "SIM-0001", "3-2", "left"}},
                                           {nullptr, {"003:003", "SIM-0003", "", "right"}}};
  EXPECT_EQ(cli::UnitLabels(chosen),
            (std::vector<std::string>{"SIM-0001@001:002", "SIM-0001@2-1.3", "SIM-0003@002:002", "003:001",
                                      "left", "right"}));
}

TEST(ProgressBoard, PlainLinesSayWhichUnitEachIsAbout) {
  testsupport::TempDir dir;
  std::FILE* file = std::fopen(dir.File("board.txt").c_str(), "w+b");
  ASSERT_NE(file, nullptr);
  {
    cli::ProgressBoard board({"SIM-0001", "SIM-0002"}, file, false, 80);
    board.SetPhase(0, "EEPROM", "written", 2);
    board.SetPhase(1, "EEPROM", "written", 0);
    board.SetPosition(0, 1);
    board.SetPosition(0, 2);
    board.SetPhase(1, "FLASH", "written", 5);
    board.SetPosition(1, 3);
    board.SetText(1, "Write FLASH ERROR: 0x00000003");
    board.Finish();
  }
  const std::string text = Written(file);
  std::fclose(file);
  EXPECT_THAT(text, Not(HasSubstr("\r")));
  EXPECT_THAT(text, Not(HasSubstr("\x1b")));
  const std::vector<std::string> lines = Split(text, '\n');
  ASSERT_EQ(lines.size(), 5u) << text;
  EXPECT_EQ(lines[0], "SIM-0001: EEPROM: 2 blocks");
  EXPECT_EQ(lines[1], "SIM-0002: EEPROM: 0 blocks, every block is blank");
  EXPECT_EQ(lines[2].rfind("SIM-0001: EEPROM: 2 of 2 blocks written, ", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3], "SIM-0002: FLASH: 5 blocks");
  EXPECT_EQ(lines[4], "SIM-0002: FLASH: stopped after 3 of 5 blocks");
}

// On a terminal the board's own thread shows a unit's blocks as they go, and draws nothing
// again while nothing moves.
TEST(ProgressBoard, OnATerminalTheBoardRedrawsWhatMovedAndNothingElse) {
  testsupport::TempDir dir;
  std::FILE* file = std::fopen(dir.File("board.txt").c_str(), "w+b");
  ASSERT_NE(file, nullptr);
  {
    cli::ProgressBoard board({"A", "B"}, file, true, 80);
    board.SetPhase(0, "FLASH", "written", 10);
    board.SetPosition(0, 5);
    // Read beside the board, by the file's name: the board writes on from its own thread.
    const std::string path = dir.File("board.txt");
    std::string shown;
    for (int i = 0; i < 200 && shown.find("5 of 10 blocks") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      shown = testsupport::ReadText(path);
    }
    EXPECT_THAT(shown, HasSubstr("A  FLASH  [##########..........] 5 of 10 blocks written")) << shown;
    // Several of the drawer's turns with nothing new: not one more byte.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const std::string settled = testsupport::ReadText(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(settled, testsupport::ReadText(path));
    board.Finish();
  }
  std::fclose(file);
}

TEST(ProgressBoard, OnATerminalEveryUnitKeepsItsLineRedrawnInPlace) {
  testsupport::TempDir dir;
  std::FILE* file = std::fopen(dir.File("board.txt").c_str(), "w+b");
  ASSERT_NE(file, nullptr);
  constexpr int COLUMNS = 60;
  {
    cli::ProgressBoard board({"SIM-0001", "002:001", "SIM-0003"}, file, true, COLUMNS);
    board.SetPhase(0, "FLASH", "written", 10);
    board.SetPhase(1, "FLASH", "written", 10);
    board.SetPosition(0, 10);
    board.SetText(1, "Sync: ERROR");
    board.SetText(0, "Time: 3 s");
    board.Finish();
    EXPECT_EQ(board.LineText(0), "Time: 3 s");
    EXPECT_EQ(board.LineText(2), "waiting");
  }
  const std::string text = Written(file);
  std::fclose(file);
  // Each frame after the first goes back up over the three lines, then rewrites them.
  const std::vector<std::string> frames = Split(text, '\x1b');
  std::size_t ups = 0;
  for (const std::string& frame : frames) ups += frame.rfind("[3A", 0) == 0;
  EXPECT_GE(ups, 3u) << text;
  const std::size_t last = text.rfind("\x1b[3A");
  ASSERT_NE(last, std::string::npos);
  const std::vector<std::string> lines = Split(text.substr(last + 4), '\n');
  ASSERT_EQ(lines.size(), 3u) << text;
  EXPECT_EQ(lines[0], "\rSIM-0001  Time: 3 s\x1b[K");
  EXPECT_EQ(lines[1], "\r002:001   Sync: ERROR\x1b[K");
  EXPECT_EQ(lines[2], "\rSIM-0003  waiting\x1b[K");
  // No line reaches the last column, so that the terminal never wraps one.
  for (const std::string& line : Split(text, '\n')) {
    const std::size_t start = line.rfind('\r');
    const std::string drawn = line.substr(start == std::string::npos ? 0 : start + 1);
    EXPECT_LT(drawn.size() - (drawn.find("\x1b[K") != std::string::npos ? 3 : 0),
              static_cast<std::size_t>(COLUMNS))
        << drawn;
  }
}

}  // namespace

namespace {

TEST(ProgressBoard, LinesPrintedAboveTheBoardPushItDown) {
  testsupport::TempDir dir;
  std::FILE* file = std::fopen(dir.File("board.txt").c_str(), "w+b");
  ASSERT_NE(file, nullptr);
  {
    cli::ProgressBoard board({"A", "B"}, file, true, 80);
    board.SetText(0, "one");
    board.Above([file] { std::fputs("A: Time: 0 s\n", file); });
    board.SetText(1, "two");
    board.Finish();
  }
  const std::string text = Written(file);
  std::fclose(file);
  // The board away (up two lines, the rest cleared), the line, then the board drawn anew.
  const std::size_t away = text.find("\x1b[2A\r\x1b[J");
  ASSERT_NE(away, std::string::npos) << text;
  EXPECT_EQ(text.compare(away + 8, 13, "A: Time: 0 s\n"), 0) << text;
  EXPECT_EQ(text.compare(away + 21, 22, "\rA  one\x1b[K\n\rB  waiting"), 0) << text;
}

}  // namespace
