#pragma once
// What every dialog test starts from: a folder of its own holding a copy of Corvanta.exe
// (and, when asked, the simulated dongle's libusb0.dll beside it).
#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UiDriver.h"

namespace ui {

// Build outputs, as Windows paths.
std::string BuiltFile(const std::string& relativeToBin);

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Takes the simulator away again: a later test in the same prefix could find it through
  // the current folder that the open-file dialog leaves behind.
  void TearDown() override;

  // Copies the simulated dongle's library beside the executable.
  void InstallSimulator();
  // Starts the application in the test's folder and waits for its dialog.
  ::testing::AssertionResult StartApp(App& app, const std::vector<std::string>& environment = {});
  // Chooses path through the open-file dialog; the file-name field's text it offered first.
  ::testing::AssertionResult ChooseThroughDialog(App& app, const std::string& path,
                                                 std::string* offered = nullptr);

  std::string folder;  // the test's own folder
  std::string exe;     // Corvanta.exe in it
};

}  // namespace ui
