#pragma once
// The command line against the simulated dongle, in a temporary folder: images and data
// files to write, a run of the executable, and what the simulator saw.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "image/DataFileWriter.h"
#include "image/ImageLayout.h"
#include "support/Process.h"
#include "support/SimulatedLibrary.h"
#include "support/TempDir.h"

namespace e2e {

using Bytes = std::vector<std::uint8_t>;

using testsupport::ProcessResult;
using testsupport::ReadText;

using Environment = std::vector<std::pair<std::string, std::string>>;

inline void SetEnv(const std::string& name, const std::string* value) {
#ifdef _WIN32
  SetEnvironmentVariableA(name.c_str(), value != nullptr ? value->c_str() : nullptr);
#else
  if (value != nullptr)
    setenv(name.c_str(), value->c_str(), 1);
  else
    unsetenv(name.c_str());
#endif
}

// Sets the variables for the lifetime of the object (children inherit them) and restores
// the old values after.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const Environment& env) {
    for (const auto& [name, value] : env) {
      const char* old = std::getenv(name.c_str());
      saved.push_back({name, old != nullptr, old != nullptr ? old : ""});
      SetEnv(name, &value);
    }
  }
  ~ScopedEnvironment() {
    for (auto it = saved.rbegin(); it != saved.rend(); ++it)
      SetEnv(it->name, it->present ? &it->value : nullptr);
  }

 private:
  struct Saved {
    std::string name;
    bool present;
    std::string value;
  };
  std::vector<Saved> saved;
};

// An image of IMAGE_CAPACITY bytes, blank throughout.
inline Bytes BlankImage() {
  return Bytes(image::IMAGE_CAPACITY, image::BLANK_BYTE);
}

// Fills block i of the region at offset with bytes that are never all 0xFF.
inline void FillBlock(Bytes& imageBytes, std::uint32_t offset, std::uint32_t block, std::uint32_t seed = 1) {
  std::mt19937 random(seed * 7919u + block);
  for (std::uint32_t j = 0; j < image::BLOCK_SIZE; ++j)
    imageBytes[offset + block * image::BLOCK_SIZE + j] = static_cast<std::uint8_t>(random());
  imageBytes[offset + block * image::BLOCK_SIZE] = 0x5A;
}

// Every programmed block filled, and some bytes beyond the EEPROM part that must never
// reach the target.
inline Bytes FullImage() {
  Bytes img = BlankImage();
  for (std::uint32_t i = 0; i < image::FLASH_BLOCK_COUNT; ++i) FillBlock(img, image::FLASH_IMAGE_OFFSET, i);
  for (std::uint32_t i = 0; i < image::EEPROM_BLOCK_COUNT; ++i) FillBlock(img, image::EEPROM_IMAGE_OFFSET, i);
  return img;
}

inline Bytes EncodedFile(const Bytes& imageBytes) {
  Bytes file(image::DATA_FILE_SIZE);
  EXPECT_EQ(1, image::EncodeDataFile(imageBytes.data(), static_cast<std::uint32_t>(imageBytes.size()), 42,
                                     file.data()));
  return file;
}

inline Bytes Slice(const Bytes& bytes, std::uint32_t offset, std::uint32_t size) {
  return Bytes(bytes.begin() + offset, bytes.begin() + offset + size);
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The dongle commands and the link's closing calls in the order the simulator saw them:
// "CMD_SYNC", "CMD_END", "usb_release_interface", "usb_close", ...
inline std::vector<std::string> Events(const std::string& trace) {
  std::vector<std::string> events;
  for (const std::string& line : Lines(trace)) {
    if (line.rfind("DONGLE CMD_", 0) == 0) {
      const std::string word = line.substr(7, line.find_first_of(" :", 7) - 7);
      events.push_back(word);
    } else {
      for (const char* call : {"usb_open", "usb_claim_interface", "usb_release_interface", "usb_close"}) {
        const std::string name(call);
        if (line.rfind(name + " ", 0) == 0) events.push_back(name);
      }
    }
  }
  return events;
}

// Events behind the last one named after.
inline std::vector<std::string> EventsAfterLast(const std::vector<std::string>& events,
                                                const std::string& after) {
  for (std::size_t i = events.size(); i-- > 0;)
    if (events[i] == after)
      return std::vector<std::string>(events.begin() + static_cast<long>(i) + 1, events.end());
  return {"(no " + after + ")"};
}

// One temporary folder with the simulator's output folder in it.
class CorvantaRun : public ::testing::Test {
 public:
  std::string DataFile(const Bytes& imageBytes, const std::string& name = "image.DAT") {
    const std::string path = dir.File(name);
    testsupport::WriteBytes(path, EncodedFile(imageBytes));
    return path;
  }

  // Runs the command line with the simulator; extra variables for the simulator in env.
  // Through the usbfs face the command runs under the runner and binds the system's USB
  // library; else it is pointed at the library face.
  ProcessResult Run(std::vector<std::string> args, Environment env = {}, bool useSimulator = true) {
    std::filesystem::create_directories(SimOut());
    std::string program = testsupport::BinPath(CLI_NAME);
    if (throughUsbfs) {
      args.insert(args.begin(), {"--out", SimOut(), "--", program});
      program = testsupport::BinPath("sim/corvanta-usbfs-sim");
    } else if (useSimulator) {
      args.push_back("--usb-library");
      args.push_back(testsupport::SimLibraryPath());
    }
    env.push_back({"CORVANTA_SIM_OUT", SimOut()});
    ScopedEnvironment scoped(env);
    std::string inPath;
    if (input) {
      inPath = dir.File("stdin.txt");
      testsupport::WriteBytes(inPath, Bytes(input->begin(), input->end()));
    }
#ifndef _WIN32
    if (terminalColumns != 0)
      return testsupport::RunOnTerminal(program, args, dir.File("stdout.txt"), terminalColumns);
#endif
    return testsupport::RunProcess(program, args, dir.File("stdout.txt"), dir.File("stderr.txt"), inPath);
  }

  std::string SimOut() const {
    return dir.File("sim");
  }
  std::string Trace() const {
    return ReadText(dir.File("sim/trace.txt"));
  }
  Bytes PFlash() const {
    return testsupport::ReadBytes(dir.File("sim/pflash.bin"));
  }
  Bytes DFlash() const {
    return testsupport::ReadBytes(dir.File("sim/dflash.bin"));
  }
  // A counter of the simulator's counters.txt; -1 when it is not there.
  long long Counter(const std::string& name) const {
    for (const std::string& line : Lines(ReadText(dir.File("sim/counters.txt")))) {
      std::istringstream in(line);
      std::string key;
      long long value;
      if (in >> key >> value && (key == name || key == name + ":" || key == name + "=")) return value;
    }
    return -1;
  }

  testsupport::TempDir dir;
  bool throughUsbfs = false;
  std::optional<std::string> input;  // the command's standard input, when set
  // Not 0: standard error is a pseudo-terminal this wide (Linux), and err is what it got.
  unsigned short terminalColumns = 0;
};

}  // namespace e2e
