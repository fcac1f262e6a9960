// dialog_bench [ROUNDS]: what the dialog costs per block under Wine. A full image (every
// block of both memories) is written through the simulated dongle with its latency model,
// in turns by Corvanta.exe, driven from outside as a user would, and by corvanta-cli.exe;
// the difference per block, median over the rounds, is the dialog's own cost, most of it
// the bar's update after each block. Runs in a session of the dialog tests (ui-session).
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "UiDriver.h"
#include "image/DataFileWriter.h"
#include "image/ImageLayout.h"
#include "resources/resource.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int TRANSFER_US = 250;
constexpr int BLOCK_US = 1000;
constexpr int BLOCKS = image::FLASH_BLOCK_COUNT + image::EEPROM_BLOCK_COUNT;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// "NAME MEDIAN MIN MAX": a figure and the spread of its rounds.
void PrintFigure(const char* name, const std::vector<double>& values, const char* format = "%.3f") {
  const auto [least, most] = std::minmax_element(values.begin(), values.end());
  std::printf("%s ", name);
  for (double v : {Median(values), *least, *most}) {
    std::printf(format, v);
    std::printf(" ");
  }
  std::printf("\n");
}

bool Fail(const std::string& what) {
  std::fprintf(stderr, "dialog_bench: %s\n", what.c_str());
  return false;
}

// Runs a command line in folder, its output to NUL, and waits for it; its wall time, or a
// negative value.
double RunProcess(const std::string& commandLine, const std::string& folder) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE nul = ::CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
  PROCESS_INFORMATION process{};
  std::string line = commandLine;
  const Clock::time_point start = Clock::now();
  const BOOL started = ::CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(),
                                        &startup, &process);
  ::CloseHandle(nul);
  if (!started) return -1;
  ::WaitForSingleObject(process.hProcess, 120000);
  const double seconds = Seconds(start, Clock::now());
  DWORD code = 1;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return code == 0 ? seconds : -1;
}

// One run through the dialog: from the press of the write button to its message box,
// watched every millisecond. The seconds, or a negative value.
double DialogRun(const std::string& exe, const std::string& folder, const std::string& dataFile) {
  ui::App app;
  if (!app.Start(exe, folder) || app.WaitForMainWindow() == nullptr) return Fail("no dialog"), -1;
  if (!ui::Press(app.Control(IDC_CHOOSE))) return Fail("choose button not enabled"), -1;
  HWND open = ui::WaitForOpenDialog(app.Pid(), app.Main());
  if (open == nullptr) return Fail("no open-file dialog"), -1;
  ui::AcceptFileName(open, dataFile);
  if (!ui::WaitUntil([&] { return ui::TextOf(app.Control(IDC_PATH)) == dataFile; }))
    return Fail("the file was not chosen"), -1;
  const Clock::time_point start = Clock::now();
  if (!ui::Press(app.Control(IDC_WRITE))) return Fail("write button not enabled"), -1;
  HWND box = nullptr;
  while (box == nullptr && Seconds(start, Clock::now()) < 120) {
    for (HWND w : ui::TopWindows(app.Pid(), "#32770", app.Main())) box = w;
    if (box == nullptr) ::Sleep(10);
  }
  const double seconds = Seconds(start, Clock::now());
  if (box == nullptr) return Fail("no message box"), -1;
  ui::MessageBoxSeen seen;
  if (!ui::WaitForMessageBox(app.Pid(), app.Main(), seen)) return Fail("the message box went away"), -1;
  const bool finished = seen.caption == "Finish";
  if (!finished) Fail("the run ended with \"" + seen.text + "\"");
  ui::AnswerMessageBox(seen);
  app.Stop();
  return finished ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const std::string bin = ui::WindowsPath(CORVANTA_BIN_DIR);
  const std::string folder = ui::SessionFolder() + "\\dialog-bench";
  ::CreateDirectoryA(folder.c_str(), nullptr);
  for (const char* file : {"Corvanta.exe", "corvanta-cli.exe", "sim/libusb0.dll"}) {
    std::string name = file;
    const std::string from = bin + "\\" + name;
    name = name.substr(name.find_last_of('/') + 1);
    if (!::CopyFileA(from.c_str(), (folder + "\\" + name).c_str(), FALSE))
      return Fail("cannot copy " + from), 1;
  }

  std::vector<std::uint8_t> image(image::IMAGE_CAPACITY, image::BLANK_BYTE);
  std::mt19937 random(1);
  for (std::uint32_t i = 0; i < image::FLASH_IMAGE_SIZE; ++i)
    image[i] = static_cast<std::uint8_t>(random() & 0x7F);
  for (std::uint32_t i = 0; i < image::EEPROM_PROGRAM_SIZE; ++i)
    image[image::EEPROM_IMAGE_OFFSET + i] = static_cast<std::uint8_t>(random() & 0x7F);
  std::vector<std::uint8_t> file(image::DATA_FILE_SIZE);
  image::EncodeDataFile(image.data(), image::IMAGE_CAPACITY, 3, file.data());
  const std::string dataFile = folder + "\\FULL.DAT";
  if (!ui::WriteWholeFile(dataFile, file.data(), file.size())) return Fail("cannot write " + dataFile), 1;

  // Both runs see the same latency model and keep no trace.
  const std::string faults =
      "latency=" + std::to_string(TRANSFER_US) + ",block-latency=" + std::to_string(BLOCK_US);
  ::SetEnvironmentVariableA("CORVANTA_SIM_FAULTS", faults.c_str());
  ::SetEnvironmentVariableA("CORVANTA_SIM_OUT", nullptr);
  // The transfers of a run: identify, sync, init, erase (two each), four per block, the end.
  const double modelled = ((8.0 + 4.0 * BLOCKS + 1) * TRANSFER_US + BLOCKS * BLOCK_US) / 1e6;

  std::vector<double> dialog, cli, perBlockUs, dialogOverModel, cliOverModel;
  for (int round = 0; round < rounds; ++round) {
    const double start = RunProcess("\"" + folder + "\\corvanta-cli.exe\" --version", folder);
    const double write =
        RunProcess("\"" + folder + "\\corvanta-cli.exe\" write FULL.DAT --no-verify", folder);
    const double run = DialogRun(folder + "\\Corvanta.exe", folder, dataFile);
    if (start < 0 || write < 0 || run < 0) return Fail("round " + std::to_string(round) + " failed"), 1;
    // The command line's job: its process less one that only starts and ends.
    cli.push_back(write - start);
    dialog.push_back(run);
    perBlockUs.push_back((run - (write - start)) / BLOCKS * 1e6);
    dialogOverModel.push_back(run / modelled);
    cliOverModel.push_back((write - start) / modelled);
    std::printf("round %d: dialog %.3f s, command line %.3f s (process %.3f s less start %.3f s)\n", round,
                run, write - start, write, start);
  }
  std::printf("modelled_s %.3f\n", modelled);
  PrintFigure("dialog_s", dialog);
  PrintFigure("cli_s", cli);
  PrintFigure("dialog_over_model", dialogOverModel, "%.4f");
  PrintFigure("cli_over_model", cliOverModel, "%.4f");
  PrintFigure("dialog_us_per_block", perBlockUs, "%.1f");
  return 0;
}
