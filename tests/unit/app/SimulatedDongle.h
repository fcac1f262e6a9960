/*
 * Loads the simulator's USB library into the test process and looks up its control functions by
 * name. The constructor names that library to the client code first, then loads it from the same
 * path and resets it. A test checks Loaded() before it uses Counter(), Memory() or the function
 * pointers, because those are called without a null check. The free functions build an image with
 * chosen blocks filled and encode an image into a data file.
 */
#pragma once
// The simulated dongle loaded into the test's own process, the client's binding pointed
// at it, and its control functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dongle/UsbLibrary.h"
#include "image/DataFileWriter.h"
#include "image/ImageLayout.h"
#include "platform/Library.h"
#include "sim/SimControl.h"
#include "support/HostPath.h"
#include "support/TempDir.h"

namespace apptest {

#ifdef _WIN32
constexpr const char* SIM_LIBRARY = CORVANTA_BIN_DIR "/sim/libusb0.dll";
#else
constexpr const char* SIM_LIBRARY = CORVANTA_BIN_DIR "/sim/libusb-0.1.so.4";
#endif

class SimulatedDongle {
 public:
  // Null functions when the library cannot be loaded; Loaded() says so.
  SimulatedDongle() {
    // Static, so the pointer handed to SetUsbLibraryName stays valid after the constructor
    // returns.
    static const std::string path = testsupport::HostPath(SIM_LIBRARY);
    dongle::SetUsbLibraryName(path.c_str());
    library = platform::LoadLibrary(path.c_str());
    reset = Find<SimResetFn>("sim_reset");
    configure = Find<SimConfigureFn>("sim_configure");
    setIdentity = Find<SimSetIdentityFn>("sim_set_identity");
    counter = Find<SimGetCounterFn>("sim_get_counter");
    readMemory = Find<SimReadMemoryFn>("sim_read_memory");
    traceText = Find<SimTraceTextFn>("sim_trace_text");
    // The tests read the trace.
    if (auto keepTrace = Find<SimKeepTraceFn>("sim_keep_trace")) keepTrace(1);
    if (reset != nullptr) reset();
  }

  bool Loaded() const {
    return reset != nullptr && configure != nullptr && counter != nullptr && readMemory != nullptr &&
           traceText != nullptr && setIdentity != nullptr;
  }
  long long Counter(const char* name) const { return counter(name); }
  std::vector<std::uint8_t> Memory(std::uint32_t address, std::uint32_t length) const {
    std::vector<std::uint8_t> bytes(length);
    // An EXPECT, since ASSERT cannot be used in a function that returns a value. After a failed
    // read the test goes on with whatever the zero-filled buffer holds.
    EXPECT_EQ(1, readMemory(address, bytes.data(), length));
    return bytes;
  }

  platform::LibraryHandle library = nullptr;
  SimResetFn reset = nullptr;
  SimConfigureFn configure = nullptr;
  SimSetIdentityFn setIdentity = nullptr;
  SimGetCounterFn counter = nullptr;
  SimReadMemoryFn readMemory = nullptr;
  SimTraceTextFn traceText = nullptr;

 private:
  // The cast is unchecked: F has to match the signature the simulator exports under that name.
  template <typename F>
  F Find(const char* name) {
    return reinterpret_cast<F>(platform::FindSymbol(library, name));
  }
};

// Writes a data file for the image into dir and returns its path.
inline std::string WriteDataFile(const testsupport::TempDir& dir, const std::vector<std::uint8_t>& imageBytes,
                                 const std::string& name = "image.DAT") {
  std::vector<std::uint8_t> file(image::DATA_FILE_SIZE);
  EXPECT_EQ(1, image::EncodeDataFile(imageBytes.data(), static_cast<std::uint32_t>(imageBytes.size()), 7,
                                     file.data()));
  const std::string path = dir.File(name);
  testsupport::WriteBytes(path, file);
  return path;
}

// A blank image with the given blocks of each part filled.
inline std::vector<std::uint8_t> ImageWith(std::initializer_list<std::uint32_t> eepromBlocks,
                                           std::initializer_list<std::uint32_t> flashBlocks) {
  std::vector<std::uint8_t> img(image::IMAGE_CAPACITY, image::BLANK_BYTE);
  // Neighbouring blocks get different bytes, so a misplaced block shows: block 2 starts at 26,
  // block 3 at 39. The pattern repeats after 256 blocks, as 256 * 13 is a multiple of 256. The
  // block number is not checked against the part's size.
  auto fill = [&img](std::uint32_t offset, std::uint32_t block) {
    for (std::uint32_t j = 0; j < image::BLOCK_SIZE; ++j)
      img[offset + block * image::BLOCK_SIZE + j] = static_cast<std::uint8_t>(block * 13 + j);
  };
  for (std::uint32_t b : eepromBlocks) fill(image::EEPROM_IMAGE_OFFSET, b);
  for (std::uint32_t b : flashBlocks) fill(image::FLASH_IMAGE_OFFSET, b);
  return img;
}

}  // namespace apptest
