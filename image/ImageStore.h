#pragma once
// The two buffers of one programming run: the data file as read (raw) and the decoded
// image. Both hold capacity bytes and start blank (0xFF).
#include <cstdint>

#include "platform/File.h"
#include "platform/Memory.h"

namespace image {

constexpr std::uint32_t MAX_PATH_TEXT = 260;  // MAX_PATH: 259 characters and the NUL

class ImageStore {
 public:
  ImageStore() = default;
  ImageStore(const ImageStore&) = delete;
  ImageStore& operator=(const ImageStore&) = delete;
  // Releases the buffers: no owner frees them by hand.
  virtual ~ImageStore();

  // Reads the whole file at inputPath into the raw buffer. 1 on success, 0 on failure.
  virtual int ReadRawFile();
  // Writes all capacity bytes of the image buffer to outputPath. 1 on success.
  virtual int WriteImageFile();

  // Both buffers of capacity bytes, every byte 0xFF. 1 on success, 0 on failure; a
  // failure at the image buffer leaves the raw buffer held for ReleaseBuffers.
  int AllocateBuffers();
  // Frees the image buffer's block, then the raw buffer's, each only if held; a second
  // call does nothing.
  void ReleaseBuffers();
  // Frees the raw buffer's block alone, for an owner that keeps only the decoded image;
  // ReleaseBuffers then frees the image buffer. A second call does nothing.
  void ReleaseRawBuffer();

  char inputPath[MAX_PATH_TEXT] = {};
  char outputPath[MAX_PATH_TEXT] = {};
  std::uint8_t* rawBuffer = nullptr;
  std::uint8_t* imageBuffer = nullptr;
  std::uint32_t capacity = 0;
  std::uint32_t fileSize = 0;
  platform::FileHandle readHandle = platform::INVALID_FILE;
  platform::FileHandle writeHandle = platform::INVALID_FILE;
  platform::MemoryHandle rawMemory = nullptr;
  platform::MemoryHandle imageMemory = nullptr;
};

}  // namespace image
