#pragma once
// The simulated dongle loaded into the test's own process, the client's binding pointed
// at it, and its control functions (support/SimulatedLibrary.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dongle/UsbLibrary.h"
#include "image/DataFileWriter.h"
#include "image/ImageLayout.h"
#include "support/SimulatedLibrary.h"
#include "support/TempDir.h"

namespace apptest {

// The simulator loaded and reset, with the client's binding pointed at it.
class SimulatedDongle : public testsupport::SimulatedLibrary {
 public:
  // Null controls when the library cannot be loaded; Loaded() says so.
  SimulatedDongle() {
    static const std::string path = testsupport::SimLibraryPath();
    dongle::SetUsbLibraryName(path.c_str());
    if (Load(path)) Reset();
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
  auto fill = [&img](std::uint32_t offset, std::uint32_t block) {
    for (std::uint32_t j = 0; j < image::BLOCK_SIZE; ++j)
      img[offset + block * image::BLOCK_SIZE + j] = static_cast<std::uint8_t>(block * 13 + j);
  };
  for (std::uint32_t b : eepromBlocks) fill(image::EEPROM_IMAGE_OFFSET, b);
  for (std::uint32_t b : flashBlocks) fill(image::FLASH_IMAGE_OFFSET, b);
  return img;
}

}  // namespace apptest
