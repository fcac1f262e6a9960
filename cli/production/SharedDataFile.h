#pragma once
// A data file that several stations of a line load at the same moment. The decoder opens
// the file twice, each time shared with nobody, so one station's load can meet another's
// handle; here such a load is tried again for a while, and a second open that failed is
// never taken for a file that does not decode.
#include <cstdint>
#include <string>

#include "image/DataFile.h"
#include "image/ImageStore.h"

namespace cli {

// The store of one load on the command line: it notes when the decoder's second read of
// the file failed, which otherwise shows only as a blank raw buffer that does not decode.
class DataFileStore : public image::ImageStore {
 public:
  int ReadRawFile() override;

  bool rawReadFailed = false;
};

struct SharedLoadReport {
  bool heldByAnother = false;  // the last failed open met another program's handle
  unsigned attempts = 0;
};

constexpr std::uint32_t SHARED_LOAD_PATIENCE_MS = 2000;

// LoadDataFile, tried again while another program holds the file, for up to patienceMs.
// A failed open, first or second, ends as OpenError; a missing or unreadable file, an
// empty or too long path and every other result end at once.
image::LoadResult LoadSharedDataFile(const std::string& path, DataFileStore& store, image::DecodeStats* stats,
                                     SharedLoadReport& report,
                                     std::uint32_t patienceMs = SHARED_LOAD_PATIENCE_MS);

}  // namespace cli
