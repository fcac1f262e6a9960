/*
 * Owns the raw and image buffers and moves whole files between them and the disk. The owner sets
 * capacity and the paths first, then calls AllocateBuffers before reading or writing.
 */
#include "image/ImageStore.h"

#include <cstring>

#include "image/ImageLayout.h"

namespace image {

ImageStore::~ImageStore() {
  ReleaseBuffers();
}

int ImageStore::AllocateBuffers() {
  // The memory comes zero-filled; blank is 0xFF, so both buffers are filled explicitly.
  rawMemory = platform::AllocateMemory(capacity);
  // The handle is stored in the member before locking, so that ReleaseBuffers can still free the
  // block when the lock fails.
  if (rawMemory == nullptr) return 0;
  rawBuffer = static_cast<std::uint8_t*>(platform::LockMemory(rawMemory));
  if (rawBuffer == nullptr) return 0;
  std::memset(rawBuffer, BLANK_BYTE, capacity);

  imageMemory = platform::AllocateMemory(capacity);
  if (imageMemory == nullptr) return 0;
  imageBuffer = static_cast<std::uint8_t*>(platform::LockMemory(imageMemory));
  if (imageBuffer == nullptr) return 0;
  std::memset(imageBuffer, BLANK_BYTE, capacity);
  return 1;
}

void ImageStore::ReleaseBuffers() {
  if (imageMemory != nullptr) {
    platform::FreeMemory(imageMemory);
    // Handle and pointer are cleared together: the null handle makes a second call harmless, and
    // the null pointer makes WriteImageFile return 0.
    imageMemory = nullptr;
    imageBuffer = nullptr;
  }
  ReleaseRawBuffer();
}

void ImageStore::ReleaseRawBuffer() {
  if (rawMemory != nullptr) {
    platform::FreeMemory(rawMemory);
    rawMemory = nullptr;
    rawBuffer = nullptr;
  }
}

int ImageStore::ReadRawFile() {
  readHandle = platform::OpenFileForRead(inputPath);
  if (readHandle == platform::INVALID_FILE) return 0;

  int result = 0;
  fileSize = platform::GetFileSize(readHandle);
  // A failed size query gives INVALID_SIZE, larger than any capacity.
  if (fileSize <= capacity && rawBuffer != nullptr) {
    // The size test above keeps the read inside the buffer. A file shorter than capacity is
    // accepted, and fileSize then tells how much of the buffer is file data.
    result = platform::ReadFile(readHandle, rawBuffer, fileSize);
  }
  platform::CloseFile(readHandle);
  readHandle = platform::INVALID_FILE;
  return result;
}

int ImageStore::WriteImageFile() {
  writeHandle = platform::CreateFileForWrite(outputPath);
  if (writeHandle == platform::INVALID_FILE) return 0;
  int result = imageBuffer != nullptr ? platform::WriteFile(writeHandle, imageBuffer, capacity) : 0;
  platform::CloseFile(writeHandle);
  writeHandle = platform::INVALID_FILE;
  return result;
}

}  // namespace image
