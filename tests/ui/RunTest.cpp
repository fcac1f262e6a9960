// Runs through the dialog against the simulated dongle: what the user sees during and after
// a run, and what reached the target.
#include <windows.h>
#include <gtest/gtest.h>
// Needs what windows.h declares.
#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "UiFixture.h"
#include "image/DataFileWriter.h"
#include "image/ImageLayout.h"
#include "resources/resource.h"

namespace ui {
namespace {

using image::BLOCK_SIZE;
using image::EEPROM_IMAGE_OFFSET;
using image::EEPROM_PROGRAM_SIZE;
using image::FLASH_IMAGE_SIZE;

// What the user could see of one run, watched from the press until its message box.
struct RunSeen {
  bool buttonsDisabled = false;  // both buttons disabled at some moment
  ProgressState atBox;           // the bar when the box appeared
  bool buttonsDisabledAtBox = false;
  MessageBoxSeen box;
  bool boxSeen = false;
};

class RunTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    simFolder = folder + "\\sim";
  }

  // An image with the given numbers of non-blank blocks in each part, spread out, with a
  // pattern that differs from block to block; written as a data file. Its path.
  std::string MakeDataFile(const std::string& name, int eepromBlocks, int flashBlocks) {
    image.assign(image::IMAGE_CAPACITY, image::BLANK_BYTE);
    auto fill = [&](std::uint32_t offset, std::uint32_t count, int wanted) {
      for (int k = 0; k < wanted; ++k) {
        std::uint32_t block = static_cast<std::uint32_t>(k) * count / static_cast<std::uint32_t>(wanted);
        for (std::uint32_t b = 0; b < BLOCK_SIZE; ++b)
          image[offset + block * BLOCK_SIZE + b] =
              static_cast<std::uint8_t>(block * 7 + b * 13 + offset / 0x1000);
      }
    };
    fill(EEPROM_IMAGE_OFFSET, EEPROM_PROGRAM_SIZE / BLOCK_SIZE, eepromBlocks);
    fill(0, FLASH_IMAGE_SIZE / BLOCK_SIZE, flashBlocks);
    std::vector<std::uint8_t> file(image::DATA_FILE_SIZE);
    EXPECT_EQ(image::EncodeDataFile(image.data(), static_cast<std::uint32_t>(image.size()), 7, file.data()),
              1);
    std::string path = folder + "\\" + name;
    EXPECT_TRUE(WriteWholeFile(path, file.data(), file.size()));
    return path;
  }

  std::vector<std::string> SimEnvironment(const std::string& faults = "") {
    std::vector<std::string> env{"CORVANTA_SIM_OUT=" + simFolder};
    if (!faults.empty()) env.push_back("CORVANTA_SIM_FAULTS=" + faults);
    return env;
  }

  std::string SimFile(const char* name) {
    std::string content;
    ReadWholeFile(simFolder + "\\" + name, content);
    return content;
  }

  // How many lines of the trace hold needle.
  int TraceCount(const std::string& needle) {
    std::string trace = SimFile("trace.txt");
    int n = 0;
    for (size_t at = trace.find(needle); at != std::string::npos; at = trace.find(needle, at + 1)) ++n;
    return n;
  }

  // Presses write and watches until a message box of the dialog appears.
  RunSeen WatchRun(App& app, int timeoutMs = 60000) {
    RunSeen seen;
    HWND write = app.Control(IDC_WRITE), choose = app.Control(IDC_CHOOSE), bar = app.Control(IDC_PROGRESS);
    EXPECT_TRUE(Press(write));
    DWORD start = ::GetTickCount();
    while (static_cast<int>(::GetTickCount() - start) < timeoutMs) {
      if (!::IsWindowEnabled(write) && !::IsWindowEnabled(choose)) seen.buttonsDisabled = true;
      if (WaitForMessageBox(app.Pid(), app.Main(), seen.box, 0)) {
        seen.boxSeen = true;
        seen.atBox = ProgressOf(bar);
        seen.buttonsDisabledAtBox = !::IsWindowEnabled(write) && !::IsWindowEnabled(choose);
        break;
      }
      ::Sleep(5);
    }
    return seen;
  }

  // The probe's record as lines: "enable WRITE 0", "range 0..40", "pos 3".
  static std::vector<std::string> Lines(const std::vector<probe::Entry>& entries) {
    std::vector<std::string> lines;
    for (const probe::Entry& e : entries) {
      if (e.message == WM_ENABLE) {
        lines.push_back(std::string("enable ") + (e.controlId == IDC_WRITE ? "WRITE " : "CHOOSE ") +
                        std::to_string(e.wParam));
      } else if (e.message == PBM_SETRANGE) {
        lines.push_back("range " + std::to_string(LOWORD(e.lParam)) + ".." +
                        std::to_string(HIWORD(e.lParam)));
      } else {
        lines.push_back("pos " + std::to_string(e.wParam));
      }
    }
    return lines;
  }

  // What a run that writes both phases sends to the dialog, from the first disabling to
  // the last enabling.
  static std::vector<std::string> ExpectedRun(int eepromBlocks, int flashBlocks) {
    std::vector<std::string> lines{"enable WRITE 0", "enable CHOOSE 0"};
    for (int n : {eepromBlocks, flashBlocks}) {
      lines.push_back("range 0.." + std::to_string(n));
      for (int pos = 0; pos <= n; ++pos) lines.push_back("pos " + std::to_string(pos));
    }
    lines.push_back("enable WRITE 1");
    lines.push_back("enable CHOOSE 1");
    return lines;
  }

  bool ButtonsEnabled(App& app) {
    return ::IsWindowEnabled(app.Control(IDC_WRITE)) && ::IsWindowEnabled(app.Control(IDC_CHOOSE));
  }

  std::string simFolder;
  std::vector<std::uint8_t> image;
};

// Every text the dialog shows, as literals: its own window texts, the instance mutex's
// name, and the one message box of each kind of run, the runs one after another in one
// process (the simulator's faults count commands since the start), then a dongle with
// other firmware and no library at all in processes of their own.
TEST_F(RunTest, EveryTextAsTheDialogShowsIt) {
  const std::string good = MakeDataFile("firmware.DAT", 2, 2);  // EEPROM blocks 0, 64; flash 0, 1024
  const std::string gone = folder + "\\gone.DAT";
  const std::string shortFile = folder + "\\short.DAT";
  const std::string bad = folder + "\\bad.DAT";
  std::vector<std::uint8_t> bytes(image::DATA_FILE_SIZE - 1, 0);
  ASSERT_TRUE(WriteWholeFile(shortFile, bytes.data(), bytes.size()));
  ASSERT_TRUE(::CopyFileA(good.c_str(), gone.c_str(), FALSE));
  std::string content;
  ASSERT_TRUE(ReadWholeFile(good, content));
  content[5] ^= 0x01;  // the first record's first data byte: its checksum no longer matches
  ASSERT_TRUE(WriteWholeFile(bad, content.data(), content.size()));
  InstallSimulator();

  App app;
  ASSERT_TRUE(
      StartApp(app, SimEnvironment("no-identity#1,sync#1=0,init#1=0,erase#1=0,program#1=0,program#5=0")));
  HANDLE mutex = ::OpenMutexA(SYNCHRONIZE, FALSE, "Corvanta by Pellaston");
  EXPECT_NE(mutex, nullptr) << "the running instance's mutex";
  if (mutex != nullptr) ::CloseHandle(mutex);
  EXPECT_EQ(TextOf(app.Main()), "Corvanta");
  // "Chọn File" reaches the window through the 8-bit code page, which Wine's lacks; the
  // template's own text is compared in ResourceTest.
  EXPECT_EQ(TextOf(app.Control(IDC_WRITE)), "Ghi File");

  const struct {
    std::string choose;  // chosen before the run; "" keeps the choice
    bool removeFirst;    // the chosen file is deleted before the run
    const char* text;
    const char* caption;
  } rows[] = {
      {"", false, "Select Data File", "Error"},
      {gone, true, "Open Data file: ERROR", "Error"},
      {shortFile, false, "File Size: ERROR", "Error"},
      {bad, false, "Decode ERROR", "Error"},
      {good, false, "BDM Dongle IO: ERROR", "Error"},
      {"", false, "Sync: ERROR", "Error"},
      {"", false, "Init Flash: ERROR", "Error"},
      {"", false, "Erase: ERROR", "Error"},
      {"", false, "Write EEPROM ERROR: 0x00000000", "Error"},
      {"", false, "Write FLASH ERROR: 0x00000400", "Error"},
      {"", false, "Time: 0 s", "Finish"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    if (!row.choose.empty()) {
      ASSERT_TRUE(ChooseThroughDialog(app, row.choose));
    }
    if (row.removeFirst) {
      ASSERT_TRUE(::DeleteFileA(row.choose.c_str()));
    }
    RunSeen seen = WatchRun(app);
    ASSERT_TRUE(seen.boxSeen) << SimFile("trace.txt");
    EXPECT_EQ(seen.box.caption, row.caption);
    if (std::strcmp(row.caption, "Finish") == 0) {
      int seconds = -1;
      EXPECT_EQ(std::sscanf(seen.box.text.c_str(), "Time: %d s", &seconds), 1) << seen.box.text;
      char text[32];
      std::snprintf(text, sizeof text, "Time: %d s", seconds);
      EXPECT_EQ(seen.box.text, text);
    } else {
      EXPECT_EQ(seen.box.text, row.text);
    }
    ASSERT_TRUE(AnswerMessageBox(seen.box));
    ASSERT_TRUE(WaitUntil([&] { return ButtonsEnabled(app); }));
  }
  app.Stop();

  App other;
  ASSERT_TRUE(StartApp(other, {"CORVANTA_SIM_IDENTITY=CORVANTA-BDM FW 0.99.0"}));
  ASSERT_TRUE(ChooseThroughDialog(other, good));
  RunSeen version = WatchRun(other);
  ASSERT_TRUE(version.boxSeen);
  EXPECT_EQ(version.box.text, "BDM Dongle Version is not match");
  ASSERT_TRUE(AnswerMessageBox(version.box));
  other.Stop();

  ASSERT_TRUE(::DeleteFileA((folder + "\\libusb0.dll").c_str()));
  App bare;
  ASSERT_TRUE(StartApp(bare));
  ASSERT_TRUE(ChooseThroughDialog(bare, good));
  RunSeen none = WatchRun(bare);
  ASSERT_TRUE(none.boxSeen);
  EXPECT_EQ(none.box.text, "BDM Dongle is not connected");
  EXPECT_EQ(none.box.caption, "Error");
  ASSERT_TRUE(AnswerMessageBox(none.box));
}

TEST_F(RunTest, WriteBeforeAnyChoiceAsksForAFile) {
  App app;
  ASSERT_TRUE(StartApp(app));
  RunSeen seen = WatchRun(app);
  ASSERT_TRUE(seen.boxSeen);
  EXPECT_EQ(seen.box.text, "Select Data File");
  EXPECT_EQ(seen.box.caption, "Error") << "no caption of its own: the system's default";
  EXPECT_TRUE(seen.buttonsDisabledAtBox);
  ASSERT_TRUE(AnswerMessageBox(seen.box));
  EXPECT_TRUE(WaitUntil([&] { return ButtonsEnabled(app); }));
  // The bar was never given a range.
  ProgressState bar = ProgressOf(app.Control(IDC_PROGRESS));
  EXPECT_EQ(bar.high, 100);
  EXPECT_EQ(bar.pos, 0);
}

TEST_F(RunTest, FullRunProgramsTheTargetAndReportsTheTime) {
  const int eepromBlocks = 100, flashBlocks = 300;
  std::string data = MakeDataFile("firmware.DAT", eepromBlocks, flashBlocks);
  InstallSimulator();
  Probe probe;
  App app;
  // A few milliseconds per block, so that the bar can be watched.
  ASSERT_TRUE(StartApp(app, SimEnvironment("block-latency=3000")));
  ASSERT_TRUE(ChooseThroughDialog(app, data));
  ASSERT_TRUE(probe.Attach(app, BuiltFile("ui_probe.dll"), false));

  RunSeen seen = WatchRun(app);
  ASSERT_TRUE(seen.boxSeen) << SimFile("trace.txt");
  EXPECT_TRUE(seen.buttonsDisabled);
  EXPECT_EQ(seen.atBox.low, 0);
  EXPECT_EQ(seen.atBox.high, flashBlocks);
  EXPECT_EQ(seen.atBox.pos, flashBlocks);

  EXPECT_EQ(seen.box.caption, "Finish");
  int seconds = -1;
  ASSERT_EQ(std::sscanf(seen.box.text.c_str(), "Time: %d s", &seconds), 1) << seen.box.text;
  char expected[64];
  std::snprintf(expected, sizeof expected, "Time: %d s", seconds);
  EXPECT_EQ(seen.box.text, expected);
  EXPECT_GE(seconds, 0);

  // While the box is open the dongle stays connected and the buttons stay disabled.
  EXPECT_TRUE(seen.buttonsDisabledAtBox);
  ::Sleep(300);
  EXPECT_EQ(TraceCount("CMD_END"), 0) << SimFile("trace.txt");
  EXPECT_EQ(TraceCount("usb_close"), 0);
  EXPECT_FALSE(ButtonsEnabled(app));

  ASSERT_TRUE(AnswerMessageBox(seen.box));
  EXPECT_TRUE(WaitUntil([&] { return ButtonsEnabled(app); }));
  EXPECT_TRUE(WaitUntil([&] { return TraceCount("usb_close") == 1; })) << SimFile("trace.txt");
  EXPECT_EQ(TraceCount("CMD_END"), 1);
  // Every message the run sent to the dialog: the buttons, then the bar filling once
  // over the EEPROM's blocks and once over the flash's, then the buttons again.
  EXPECT_EQ(Lines(probe.Recorded()), ExpectedRun(eepromBlocks, flashBlocks));

  std::string pflash = SimFile("pflash.bin"), dflash = SimFile("dflash.bin");
  ASSERT_EQ(pflash.size(), FLASH_IMAGE_SIZE);
  ASSERT_EQ(dflash.size(), EEPROM_PROGRAM_SIZE);
  EXPECT_TRUE(std::memcmp(pflash.data(), image.data(), FLASH_IMAGE_SIZE) == 0)
      << "P-Flash differs from the image";
  EXPECT_TRUE(std::memcmp(dflash.data(), image.data() + EEPROM_IMAGE_OFFSET, EEPROM_PROGRAM_SIZE) == 0)
      << "D-Flash differs from the image";
}

// The index of the k-th (from 0) non-blank block that MakeDataFile puts in a part.
std::uint32_t BlockIndex(int k, std::uint32_t count, int wanted) {
  return static_cast<std::uint32_t>(k) * count / static_cast<std::uint32_t>(wanted);
}

std::string Formatted(const char* format, std::uint32_t value) {
  char text[128];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

struct FailureCase {
  const char* name;
  bool simulator;      // libusb0.dll beside the executable
  const char* faults;  // for the simulator
  std::string text;    // the run's message
  bool dongleClosed;   // SendEnd and Disconnect follow the box
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class FailureTest : public RunTest, public ::testing::WithParamInterface<FailureCase> {};

constexpr int FAILURE_EEPROM_BLOCKS = 40, FAILURE_FLASH_BLOCKS = 300;

TEST_P(FailureTest, ShowsItsMessageAndANewRunCanStart) {
  const FailureCase& c = GetParam();
  std::string data = MakeDataFile("firmware.DAT", FAILURE_EEPROM_BLOCKS, FAILURE_FLASH_BLOCKS);
  if (c.simulator) InstallSimulator();
  App app;
  ASSERT_TRUE(StartApp(app, SimEnvironment(c.faults)));
  ASSERT_TRUE(ChooseThroughDialog(app, data));

  RunSeen seen = WatchRun(app);
  ASSERT_TRUE(seen.boxSeen) << SimFile("trace.txt");
  EXPECT_EQ(seen.box.text, c.text);
  EXPECT_EQ(seen.box.caption, "Error") << "failures have no caption of their own";
  EXPECT_TRUE(seen.buttonsDisabledAtBox);
  if (c.simulator) {
    EXPECT_EQ(TraceCount("CMD_END"), 0) << "the dongle is let go only after the box";
  }
  ASSERT_TRUE(AnswerMessageBox(seen.box));
  EXPECT_TRUE(WaitUntil([&] { return ButtonsEnabled(app); }));
  if (c.simulator) {
    EXPECT_TRUE(WaitUntil([&] { return TraceCount("usb_close") == 1; })) << SimFile("trace.txt");
    EXPECT_EQ(TraceCount("CMD_END"), c.dongleClosed ? 1 : 0);
  }

  // The next run starts afresh; the faults above hit one command only, so it succeeds
  // where there is a dongle.
  RunSeen again = WatchRun(app);
  ASSERT_TRUE(again.boxSeen) << SimFile("trace.txt");
  if (c.simulator) {
    EXPECT_EQ(again.box.caption, "Finish") << again.box.text;
  } else {
    EXPECT_EQ(again.box.text, c.text);
  }
  ASSERT_TRUE(AnswerMessageBox(again.box));
  EXPECT_TRUE(WaitUntil([&] { return ButtonsEnabled(app); }));
}

INSTANTIATE_TEST_SUITE_P(
    Run, FailureTest,
    ::testing::Values(
        FailureCase{"NoUsbLibrary", false, "", "BDM Dongle is not connected", false},
        // The fifth block of the EEPROM phase, and the fifth of the flash phase.
        FailureCase{"EepromBlock", true, "program#5=0",
                    Formatted("Write EEPROM ERROR: 0x%08X",
                              BlockIndex(4, EEPROM_PROGRAM_SIZE / BLOCK_SIZE, FAILURE_EEPROM_BLOCKS)),
                    true},
        FailureCase{"FlashBlock", true, "program#45=0",
                    Formatted("Write FLASH ERROR: 0x%08X",
                              BlockIndex(4, FLASH_IMAGE_SIZE / BLOCK_SIZE, FAILURE_FLASH_BLOCKS)),
                    true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A libusb0.dll lying beside the data file is not the tool's: once the file dialog has
// moved the current folder there, a run still looks only beside the executable and in the
// system folder, finds no library and says so. The planted library would leave a trace.
TEST_F(RunTest, ALibraryBesideTheDataFileIsNotLoaded) {
  const std::string dataFolder = folder + "\\data";
  ASSERT_TRUE(::CreateDirectoryA(dataFolder.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS);
  const std::string data = MakeDataFile("data\\firmware.DAT", 1, 1);
  const std::string planted = dataFolder + "\\libusb0.dll";
  ASSERT_TRUE(::CopyFileA(BuiltFile("sim/libusb0.dll").c_str(), planted.c_str(), FALSE));
  App app;
  ASSERT_TRUE(StartApp(app, SimEnvironment()));
  // As a user browses: into the folder first (the dialog makes it the current folder), then
  // the file.
  ASSERT_TRUE(Press(app.Control(IDC_CHOOSE)));
  HWND open = WaitForOpenDialog(app.Pid(), app.Main());
  ASSERT_NE(open, nullptr);
  AcceptFileName(open, dataFolder);
  ::Sleep(500);
  ASSERT_TRUE(::IsWindow(open)) << "a folder is browsed into, not chosen";
  AcceptFileName(open, "firmware.DAT");
  ASSERT_TRUE(WaitUntil([&] { return !::IsWindow(open); }));
  ASSERT_TRUE(WaitUntil([&] { return TextOf(app.Control(IDC_PATH)) == data; }, 5000))
      << TextOf(app.Control(IDC_PATH));
  RunSeen seen = WatchRun(app);
  ASSERT_TRUE(seen.boxSeen);
  EXPECT_EQ(seen.box.text, "BDM Dongle is not connected");
  ASSERT_TRUE(AnswerMessageBox(seen.box));
  EXPECT_TRUE(WaitUntil([&] { return ButtonsEnabled(app); }));
  EXPECT_EQ(::GetFileAttributesA((simFolder + "\\trace.txt").c_str()), INVALID_FILE_ATTRIBUTES)
      << "the planted library was loaded:\n"
      << SimFile("trace.txt");
  app.Stop();
  ::DeleteFileA(planted.c_str());
}

TEST_F(RunTest, TwoQuickPressesRunOneJob) {
  std::string data = MakeDataFile("firmware.DAT", 8, 40);
  InstallSimulator();
  Probe probe;
  App app;
  ASSERT_TRUE(StartApp(app, SimEnvironment("block-latency=2000")));
  ASSERT_TRUE(ChooseThroughDialog(app, data));
  ASSERT_TRUE(probe.Attach(app, BuiltFile("ui_probe.dll"), false));

  // Both presses arrive before the first worker can have disabled anything.
  HWND write = app.Control(IDC_WRITE);
  ASSERT_TRUE(::IsWindowEnabled(write));
  ::PostMessageA(write, BM_CLICK, 0, 0);
  ::PostMessageA(write, BM_CLICK, 0, 0);

  MessageBoxSeen box;
  ASSERT_TRUE(WaitForMessageBox(app.Pid(), app.Main(), box, 60000)) << SimFile("trace.txt");
  EXPECT_EQ(box.caption, "Finish") << box.text;
  ASSERT_TRUE(AnswerMessageBox(box));
  EXPECT_TRUE(WaitUntil([&] { return ButtonsEnabled(app); }));
  MessageBoxSeen second;
  EXPECT_FALSE(WaitForMessageBox(app.Pid(), app.Main(), second, 1000)) << "a second run: " << second.text;
  EXPECT_EQ(TraceCount("usb_open dev="), 1) << SimFile("trace.txt");
  EXPECT_EQ(TraceCount("CMD_END"), 1);
  // The second worker touched nothing.
  EXPECT_EQ(Lines(probe.Recorded()), ExpectedRun(8, 40));
}

TEST_F(RunTest, ClosingDuringARunEndsTheProcess) {
  std::string data = MakeDataFile("firmware.DAT", 8, 600);
  InstallSimulator();
  App app;
  // Slow enough that the run is surely still going when the dialog closes.
  ASSERT_TRUE(StartApp(app, SimEnvironment("block-latency=20000")));
  ASSERT_TRUE(ChooseThroughDialog(app, data));
  ASSERT_TRUE(Press(app.Control(IDC_WRITE)));
  HWND bar = app.Control(IDC_PROGRESS);
  ASSERT_TRUE(WaitUntil([&] {
    ProgressState s = ProgressOf(bar);
    return s.high == 600 && s.pos > 10;
  })) << SimFile("trace.txt");
  EXPECT_FALSE(ButtonsEnabled(app));

  ::PostMessageA(app.Main(), WM_CLOSE, 0, 0);
  EXPECT_EQ(app.WaitForExit(), 0);
  EXPECT_EQ(TraceCount("CMD_END"), 0) << "the run was cut off, not finished";
}

// The open-file dialog writes the size it needs over the first bytes of its buffer when
// the chosen path does not fit, and returns 0. The earlier choice must survive that, in
// the box and in what a run reads. (Wine cannot show this itself: its dialog overruns a
// buffer of its own on such a path; a probe in the process plays the system's part.)
TEST_F(RunTest, ChoiceThatDoesNotFitKeepsTheEarlierOne) {
  std::string chosen = folder + "\\chosen.DAT";
  ASSERT_TRUE(WriteWholeFile(chosen, "too short", 9));
  Probe probe;
  App app;
  ASSERT_TRUE(StartApp(app));
  ASSERT_TRUE(ChooseThroughDialog(app, chosen));
  ASSERT_TRUE(probe.Attach(app, BuiltFile("ui_probe.dll"), true));

  // The probe answers this one "does not fit".
  ASSERT_TRUE(Press(app.Control(IDC_CHOOSE)));
  ::Sleep(500);
  EXPECT_EQ(TextOf(app.Control(IDC_PATH)), chosen);
  // The real dialog again: it offers the earlier choice, whole.
  ASSERT_TRUE(Press(app.Control(IDC_CHOOSE)));
  HWND open = WaitForOpenDialog(app.Pid(), app.Main());
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(FileNameOf(open), "chosen.DAT");
  CancelOpenDialog(open);
  ASSERT_TRUE(WaitUntil([&] { return !::IsWindow(open); }));
  // A run reads the whole earlier path: the file is there, of the wrong size.
  RunSeen seen = WatchRun(app);
  ASSERT_TRUE(seen.boxSeen);
  EXPECT_EQ(seen.box.text, "File Size: ERROR");
  ASSERT_TRUE(AnswerMessageBox(seen.box));
}

// A PNG file's width and height; false when it is not one.
bool PngSize(const std::string& path, int& width, int& height) {
  std::string png;
  if (!ReadWholeFile(path, png) || png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
    return false;
  auto be32 = [&](size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  width = static_cast<int>(be32(16));
  height = static_cast<int>(be32(20));
  return true;
}

// Pictures of the dialog and of its Finish box, for the documentation: into the folder
// that CORVANTA_UI_SHOTS names (make screenshot), else into the test's folder.
TEST_F(RunTest, Screenshots) {
  char shots[MAX_PATH];
  DWORD n = ::GetEnvironmentVariableA("CORVANTA_UI_SHOTS", shots, sizeof shots);
  std::string out = n > 0 && n < sizeof shots ? std::string(shots) : folder;

  std::string data = MakeDataFile("firmware.DAT", 64, 500);
  // A path as a user would have it.
  ::CreateDirectoryA("C:\\Firmware", nullptr);
  std::string shown = "C:\\Firmware\\ECU-2026.DAT";
  ASSERT_TRUE(::CopyFileA(data.c_str(), shown.c_str(), FALSE));
  InstallSimulator();
  App app;
  ASSERT_TRUE(StartApp(app, SimEnvironment()));
  ASSERT_TRUE(ChooseThroughDialog(app, shown));

  auto shoot = [&](const std::string& name, RECT r) {
    ::Sleep(300);  // the window has painted
    std::string path = out + "\\" + name;
    ::DeleteFileA(path.c_str());
    EXPECT_TRUE(HostRequest("shot " + path + " " + std::to_string(r.left) + " " + std::to_string(r.top) +
                            " " + std::to_string(r.right - r.left) + " " + std::to_string(r.bottom - r.top)));
    int width = 0, height = 0;
    EXPECT_TRUE(PngSize(path, width, height)) << path;
    EXPECT_EQ(width, r.right - r.left);
    EXPECT_EQ(height, r.bottom - r.top);
  };
  RECT dialog{};
  ::GetWindowRect(app.Main(), &dialog);
  shoot("dialog.png", dialog);

  RunSeen seen = WatchRun(app);
  ASSERT_TRUE(seen.boxSeen);
  EXPECT_EQ(seen.box.caption, "Finish");
  RECT box{}, both{};
  ::GetWindowRect(seen.box.window, &box);
  ::UnionRect(&both, &dialog, &box);
  shoot("finish.png", both);
  ASSERT_TRUE(AnswerMessageBox(seen.box));
}

}  // namespace
}  // namespace ui
