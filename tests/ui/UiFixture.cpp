/*
 * Gives each test its own folder, named after it, and runs a copy of the executable there. SetUp
 * makes the copy, and InstallSimulator may add the library before StartApp launches the program
 * and waits for its dialog. ChooseThroughDialog needs that running App: it opens the file dialog,
 * types the path and waits until the main dialog shows it.
 */
#include "UiFixture.h"

#include "resources/resource.h"

namespace ui {

std::string BuiltFile(const std::string& relativeToBin) {
  return WindowsPath(std::string(CORVANTA_BIN_DIR) + "/" + relativeToBin);
}

void DialogTest::SetUp() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  // Parameterised names contain slashes, which a folder name cannot:
  // Window/CloseTest.EndsTheProcessWithCodeZero/WmClose becomes
  // Window_CloseTest.EndsTheProcessWithCodeZero_WmClose.
  for (char& c : name)
    if (c == '/') c = '_';
  folder = SessionFolder() + "\\" + name;
  ::CreateDirectoryA(folder.c_str(), nullptr);
  exe = folder + "\\Corvanta.exe";
  // FALSE lets the copy replace one left in the folder by an earlier run.
  ASSERT_TRUE(::CopyFileA(BuiltFile("Corvanta.exe").c_str(), exe.c_str(), FALSE))
      << "cannot copy Corvanta.exe into " << folder << ": " << ::GetLastError();
}

void DialogTest::TearDown() {
  ::DeleteFileA((folder + "\\libusb0.dll").c_str());
}

void DialogTest::InstallSimulator() {
  std::string target = folder + "\\libusb0.dll";
  ASSERT_TRUE(::CopyFileA(BuiltFile("sim/libusb0.dll").c_str(), target.c_str(), FALSE))
      << "cannot copy the simulator's libusb0.dll: " << ::GetLastError();
}

::testing::AssertionResult DialogTest::StartApp(App& app, const std::vector<std::string>& environment) {
  if (!app.Start(exe, folder, environment))
    return ::testing::AssertionFailure() << "cannot start " << exe << ": " << ::GetLastError();
  if (app.WaitForMainWindow() == nullptr)
    return ::testing::AssertionFailure() << "no dialog appeared (exit code " << app.WaitForExit(0) << ")";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult DialogTest::ChooseThroughDialog(App& app, const std::string& path,
                                                           std::string* offered) {
  if (!Press(app.Control(IDC_CHOOSE))) return ::testing::AssertionFailure() << "choose button not enabled";
  HWND open = WaitForOpenDialog(app.Pid(), app.Main());
  if (open == nullptr) return ::testing::AssertionFailure() << "no open-file dialog";
  if (offered != nullptr) *offered = FileNameOf(open);
  AcceptFileName(open, path);
  if (!WaitUntil([&] { return !::IsWindow(open); }))
    return ::testing::AssertionFailure() << "the open-file dialog stayed open for " << path;
  std::string shown;
  // The path box may be filled only after the file dialog has gone, so it is polled too; shown
  // keeps the last text for the failure message.
  if (!WaitUntil([&] { return (shown = TextOf(app.Control(IDC_PATH))) == path; }, 5000))
    return ::testing::AssertionFailure() << "the box shows \"" << shown << "\" after choosing " << path;
  return ::testing::AssertionSuccess();
}

}  // namespace ui
