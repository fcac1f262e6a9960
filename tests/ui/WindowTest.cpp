// The dialog as it runs: what it shows, one instance, what closes it, choosing a file and
// moving the window. No dongle is involved here.
#include <windows.h>
#include <commdlg.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "UiFixture.h"
#include "resources/resource.h"

namespace ui {
namespace {

class WindowTest : public DialogTest {
 protected:
  // A file of this test's folder with some content; its Windows path.
  std::string MakeFile(const std::string& name, size_t size = 16) {
    std::string path = folder + "\\" + name;
    std::string content(size, 'x');
    EXPECT_TRUE(WriteWholeFile(path, content.data(), content.size())) << path;
    return path;
  }

  RECT WindowRect(HWND window) {
    RECT r{};
    ::GetWindowRect(window, &r);
    return r;
  }

  // A point of the dialog given in dialog units, in screen pixels.
  POINT ScreenPoint(HWND dialog, double xUnits, double yUnits) {
    RECT client{};
    ::GetClientRect(dialog, &client);
    POINT p{static_cast<LONG>(xUnits * client.right / 204.0),
            static_cast<LONG>(yUnits * client.bottom / 147.0)};
    ::ClientToScreen(dialog, &p);
    return p;
  }
};

TEST_F(WindowTest, ShowsTheTemplateCentredAndOnTop) {
  App app;
  ASSERT_TRUE(StartApp(app));
  HWND dialog = app.Main();

  DWORD style = static_cast<DWORD>(::GetWindowLongA(dialog, GWL_STYLE));
  for (DWORD bit :
       {DWORD{WS_POPUP}, DWORD{WS_VISIBLE}, DWORD{WS_CAPTION}, DWORD{WS_SYSMENU}, DWORD{WS_MINIMIZEBOX}})
    EXPECT_TRUE(style & bit) << bit;
  for (DWORD bit : {DWORD{WS_MAXIMIZEBOX}, DWORD{WS_THICKFRAME}, DWORD{WS_CHILD}})
    EXPECT_FALSE(style & bit) << bit;
  EXPECT_TRUE(::GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_EQ(::GetWindow(dialog, GW_OWNER), nullptr);

  struct Child {
    int id;
    const char* windowClass;
    bool enabled;
  };
  const Child expected[] = {
      {0xFFFF, "Static", false},
      {0xFFFF, "Static", true},
      {IDC_CHOOSE, "Button", true},
      {0xFFFF, "Static", true},
      {IDC_PATH, "Edit", true},
      {IDC_WRITE, "Button", true},
      {IDC_PROGRESS, "msctls_progress32", false},
  };
  std::vector<HWND> children;
  for (HWND c = ::GetWindow(dialog, GW_CHILD); c != nullptr; c = ::GetWindow(c, GW_HWNDNEXT))
    children.push_back(c);
  ASSERT_EQ(children.size(), std::size(expected));
  for (size_t i = 0; i < children.size(); ++i) {
    SCOPED_TRACE("child " + std::to_string(i + 1));
    EXPECT_EQ(::GetDlgCtrlID(children[i]) & 0xFFFF, expected[i].id);
    EXPECT_EQ(ClassOf(children[i]), expected[i].windowClass);
    EXPECT_EQ(::IsWindowEnabled(children[i]) != FALSE, expected[i].enabled);
  }
  EXPECT_EQ(TextOf(dialog), "Corvanta");
  EXPECT_EQ(TextOf(children[0]), "© 2026 Pellaston Instruments");
  EXPECT_EQ(TextOf(children[3]), "File");
  EXPECT_EQ(TextOf(children[5]), "Ghi File");
  EXPECT_EQ(TextOf(app.Control(IDC_PATH)), "");
  EXPECT_TRUE(::GetWindowLongA(app.Control(IDC_PATH), GWL_STYLE) & ES_READONLY);

  // The bar keeps the control's own defaults until a run sets it.
  ProgressState bar = ProgressOf(app.Control(IDC_PROGRESS));
  EXPECT_EQ(bar.low, 0);
  EXPECT_EQ(bar.high, 100);
  EXPECT_EQ(bar.pos, 0);

  // Every item where the template puts it, in pixels of this dialog's units; the banner
  // at its bitmap's own size.
  RECT client{};
  ::GetClientRect(dialog, &client);
  const double xs = client.right / 204.0, ys = client.bottom / 147.0;
  const int boxes[][4] = {{5, 135, 104, 9},  {2, 3, -1, -1},     {153, 93, 50, 14}, {5, 96, 12, 9},
                          {22, 92, 122, 14}, {153, 114, 50, 14}, {21, 115, 122, 12}};
  for (size_t i = 0; i < children.size(); ++i) {
    SCOPED_TRACE("child " + std::to_string(i + 1));
    RECT r = WindowRect(children[i]);
    POINT origin{r.left, r.top};
    ::ScreenToClient(dialog, &origin);
    EXPECT_NEAR(origin.x, boxes[i][0] * xs, 2.0);
    EXPECT_NEAR(origin.y, boxes[i][1] * ys, 2.0);
    double width = boxes[i][2] < 0 ? 300 : boxes[i][2] * xs;
    double height = boxes[i][3] < 0 ? 122 : boxes[i][3] * ys;
    EXPECT_NEAR(r.right - r.left, width, 2.0);
    EXPECT_NEAR(r.bottom - r.top, height, 2.0);
  }

  RECT work{};
  ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  RECT frame = WindowRect(dialog);
  EXPECT_NEAR((frame.left + frame.right) / 2.0, (work.left + work.right) / 2.0, 2.0);
  EXPECT_NEAR((frame.top + frame.bottom) / 2.0, (work.top + work.bottom) / 2.0, 2.0);
}

TEST_F(WindowTest, HasTheIconAsItsBigIconOnlyAndCommonControls6) {
  Probe probe;
  App app;
  ASSERT_TRUE(StartApp(app));
  ASSERT_TRUE(probe.Attach(app, BuiltFile("ui_probe.dll"), false));
  ASSERT_TRUE(WaitUntil([&] { return probe.Snapshot().iconsSeen == 1; }, 5000));
  // LoadIcon takes the system's icon size out of the group.
  EXPECT_EQ(probe.Snapshot().bigIconWidth, ::GetSystemMetrics(SM_CXICON));
  EXPECT_EQ(probe.Snapshot().bigIconHeight, ::GetSystemMetrics(SM_CYICON));
  EXPECT_EQ(probe.Snapshot().hasSmallIcon, 0) << "no small icon is sent";
  // The manifest is honoured: the common controls come from their side-by-side version 6.
  std::string controls = probe.Snapshot().commonControls;
  for (char& c : controls) c = static_cast<char>(::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(controls.find("\\winsxs\\x86_microsoft.windows.common-controls_6595b64144ccf1df_6."),
            std::string::npos)
      << probe.Snapshot().commonControls;
}

TEST_F(WindowTest, SecondStartExitsAtOnceWithoutAWindow) {
  App first;
  ASSERT_TRUE(StartApp(first));
  RECT before = WindowRect(first.Main());

  App second;
  ASSERT_TRUE(second.Start(exe, folder));
  EXPECT_EQ(second.WaitForExit(), 0);
  EXPECT_TRUE(TopWindows(second.Pid()).empty());

  // The first goes on as it was, and is still the only dialog.
  EXPECT_TRUE(first.Running());
  EXPECT_TRUE(::IsWindowVisible(first.Main()));
  RECT after = WindowRect(first.Main());
  EXPECT_TRUE(::EqualRect(&before, &after));

  // Once the first has ended, a new start is a first instance again.
  ::PostMessageA(first.Main(), WM_CLOSE, 0, 0);
  EXPECT_EQ(first.WaitForExit(), 0);
  App third;
  EXPECT_TRUE(StartApp(third));
}

TEST_F(WindowTest, EscapeAndEnterCloseNothing) {
  App app;
  ASSERT_TRUE(StartApp(app));
  HWND dialog = app.Main();
  // The keys as the dialog manager sees them, and the commands it turns them into.
  for (WPARAM key : {VK_ESCAPE, VK_RETURN}) {
    ::PostMessageA(dialog, WM_KEYDOWN, key, 1);
    ::PostMessageA(dialog, WM_KEYUP, key, 0xC0000001);
  }
  ::PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
  ::PostMessageA(dialog, WM_COMMAND, IDOK, 0);
  // Posted messages are handled in order: when the file dialog opens, the keys were seen.
  ASSERT_TRUE(Press(app.Control(IDC_CHOOSE)));
  HWND open = WaitForOpenDialog(app.Pid(), dialog);
  ASSERT_NE(open, nullptr);
  CancelOpenDialog(open);
  ASSERT_TRUE(WaitUntil([&] { return !::IsWindow(open); }));

  EXPECT_TRUE(app.Running());
  EXPECT_TRUE(::IsWindowVisible(dialog));
  EXPECT_TRUE(::IsWindowEnabled(app.Control(IDC_WRITE)));
  EXPECT_TRUE(TopWindows(app.Pid(), "#32770", dialog).empty()) << "something opened";
}

class CloseTest : public WindowTest, public ::testing::WithParamInterface<int> {};

TEST_P(CloseTest, EndsTheProcessWithCodeZero) {
  App app;
  ASSERT_TRUE(StartApp(app));
  if (GetParam() == WM_CLOSE)
    ::PostMessageA(app.Main(), WM_CLOSE, 0, 0);
  else  // the close box, the system menu and Alt+F4
    ::PostMessageA(app.Main(), WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_EQ(app.WaitForExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Window, CloseTest, ::testing::Values(WM_CLOSE, WM_SYSCOMMAND),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == WM_CLOSE ? "WmClose" : "SysCommandClose");
                         });

TEST_F(WindowTest, ChosenFileShowsCancelKeepsItAndReopeningOffersIt) {
  std::string first = MakeFile("first.DAT");
  std::string second = MakeFile("second.DAT");
  App app;
  ASSERT_TRUE(StartApp(app));
  HWND path = app.Control(IDC_PATH);

  std::string offered;
  ASSERT_TRUE(ChooseThroughDialog(app, first, &offered));
  EXPECT_EQ(offered, "");
  EXPECT_EQ(TextOf(path), first);

  // Cancelled: the box keeps the earlier choice.
  ASSERT_TRUE(Press(app.Control(IDC_CHOOSE)));
  HWND open = WaitForOpenDialog(app.Pid(), app.Main());
  ASSERT_NE(open, nullptr);
  std::string offeredAgain = FileNameOf(open);
  CancelOpenDialog(open);
  ASSERT_TRUE(WaitUntil([&] { return !::IsWindow(open); }));
  EXPECT_EQ(TextOf(path), first);
  // The earlier choice was offered as the file name.
  EXPECT_NE(offeredAgain, "");
  EXPECT_NE(first.find(offeredAgain), std::string::npos) << offeredAgain;

  ASSERT_TRUE(ChooseThroughDialog(app, second));
  EXPECT_EQ(TextOf(path), second);
}

// The structure the dialog hands to GetOpenFileNameA, as a probe in its process sees it.
TEST_F(WindowTest, OpenFileDialogIsAskedForAnExistingDataFile) {
  std::string first = MakeFile("first.DAT");
  Probe probe;
  App app;
  ASSERT_TRUE(StartApp(app));
  ASSERT_TRUE(probe.Attach(app, BuiltFile("ui_probe.dll"), false));
  ASSERT_TRUE(ChooseThroughDialog(app, first));
  ASSERT_EQ(probe.OpenFileCalls(), 1);

  OPENFILENAMEA ofn;
  std::memset(&ofn, 0, sizeof ofn);
  std::memcpy(&ofn, probe.LastOpenFile().structure, sizeof probe.LastOpenFile().structure);
  EXPECT_EQ(ofn.lStructSize, 76u) << "OPENFILENAME_SIZE_VERSION_400";
  EXPECT_EQ(ofn.hwndOwner, app.Main());
  EXPECT_EQ(ofn.hInstance, nullptr);
  // The one pair and the empty string that ends the list, as the dialog passed them.
  const std::string filter("Data file (*.DAT)\0*.DAT\0\0", 25);
  EXPECT_EQ(std::string(probe.LastOpenFile().filter, filter.size()), filter);
  EXPECT_EQ(ofn.lpstrCustomFilter, nullptr);
  EXPECT_EQ(ofn.nMaxCustFilter, 0u);
  EXPECT_EQ(ofn.nFilterIndex, 0u);
  EXPECT_NE(ofn.lpstrFile, nullptr);
  EXPECT_EQ(ofn.nMaxFile, static_cast<DWORD>(MAX_PATH));
  EXPECT_EQ(ofn.lpstrFileTitle, nullptr);
  EXPECT_EQ(ofn.nMaxFileTitle, 0u);
  EXPECT_EQ(ofn.lpstrInitialDir, nullptr);
  EXPECT_EQ(ofn.lpstrTitle, nullptr);
  EXPECT_EQ(ofn.Flags, static_cast<DWORD>(OFN_FILEMUSTEXIST | OFN_LONGNAMES));
  EXPECT_EQ(ofn.Flags, 0x201000u);
  EXPECT_EQ(ofn.nFileOffset, 0);
  EXPECT_EQ(ofn.nFileExtension, 0);
  EXPECT_EQ(ofn.lpstrDefExt, nullptr);
  EXPECT_EQ(ofn.lCustData, 0);
  EXPECT_EQ(ofn.lpfnHook, nullptr);
  EXPECT_EQ(ofn.lpTemplateName, nullptr);
  // Nothing chosen yet: no initial file name.
  EXPECT_STREQ(probe.LastOpenFile().initialFile, "");

  // The next time, the choice in force is the initial file name.
  ASSERT_TRUE(Press(app.Control(IDC_CHOOSE)));
  HWND open = WaitForOpenDialog(app.Pid(), app.Main());
  ASSERT_NE(open, nullptr);
  CancelOpenDialog(open);
  ASSERT_TRUE(WaitUntil([&] { return !::IsWindow(open); }));
  ASSERT_EQ(probe.OpenFileCalls(), 2);
  EXPECT_EQ(probe.LastOpenFile().initialFile, first);
}

TEST_F(WindowTest, OnlyAnExistingFileIsAccepted) {
  std::string chosen = MakeFile("chosen.DAT");
  App app;
  ASSERT_TRUE(StartApp(app));
  ASSERT_TRUE(ChooseThroughDialog(app, chosen));

  ASSERT_TRUE(Press(app.Control(IDC_CHOOSE)));
  HWND open = WaitForOpenDialog(app.Pid(), app.Main());
  ASSERT_NE(open, nullptr);
  AcceptFileName(open, folder + "\\missing.DAT");
  // The file dialog itself refuses, with a box of its own, and stays open.
  MessageBoxSeen refusal;
  ASSERT_TRUE(WaitForMessageBox(app.Pid(), open, refusal));
  ASSERT_TRUE(AnswerMessageBox(refusal));
  EXPECT_TRUE(::IsWindow(open));
  CancelOpenDialog(open);
  ASSERT_TRUE(WaitUntil([&] { return !::IsWindow(open); }));
  EXPECT_EQ(TextOf(app.Control(IDC_PATH)), chosen);
}

struct DragCase {
  const char* name;
  double x, y;  // where the press starts, in dialog units
  bool moves;
};

void PrintTo(const DragCase& c, std::ostream* os) {
  *os << c.name;
}

class DragTest : public WindowTest, public ::testing::WithParamInterface<DragCase> {};

TEST_P(DragTest, MovesTheWindowOnlyFromTheBackground) {
  App app;
  ASSERT_TRUE(StartApp(app));
  ::Sleep(300);
  RECT before = WindowRect(app.Main());
  POINT from = ScreenPoint(app.Main(), GetParam().x, GetParam().y);
  const int dx = -120, dy = -80;
  ASSERT_TRUE(HostRequest("drag " + std::to_string(from.x) + " " + std::to_string(from.y) + " " +
                          std::to_string(from.x + dx) + " " + std::to_string(from.y + dy)));
  RECT after{};
  if (GetParam().moves) {
    EXPECT_TRUE(WaitUntil(
        [&] {
          after = WindowRect(app.Main());
          return after.left == before.left + dx && after.top == before.top + dy;
        },
        5000))
        << "moved to " << after.left << "," << after.top << " from " << before.left << "," << before.top;
  } else {
    ::Sleep(500);
    after = WindowRect(app.Main());
    EXPECT_TRUE(::EqualRect(&before, &after)) << "moved to " << after.left << "," << after.top;
  }
  EXPECT_TRUE(TopWindows(app.Pid(), "#32770", app.Main()).empty()) << "the press opened something";
}

INSTANTIATE_TEST_SUITE_P(
    Window, DragTest,
    ::testing::Values(DragCase{"Background", 180, 140, true}, DragCase{"Banner", 100, 40, true},
                      DragCase{"FileLabel", 8, 100, true}, DragCase{"ChooseButton", 178, 100, false},
                      DragCase{"PathBox", 80, 99, false}),
    [](const ::testing::TestParamInfo<DragCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ui
