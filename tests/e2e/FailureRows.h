#pragma once
// The table of failing runs that the end-to-end tests share, whichever face of the
// simulator answers: the one text, the exit status, and what followed the failing step on
// the wire (nothing, Disconnect, or SendEnd then Disconnect).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/Messages.h"
#include "e2e/CorvantaRun.h"

namespace e2e {

// Every way a run can fail.
struct FailureRow {
  const char* name;
  enum FileKind { GOOD, NONE, MISSING, SHORT, BAD_CHECKSUM } file;
  Environment env;
  bool simulator;  // false: a USB library path that does not exist
  std::string text;
  int exitCode;
  const char* after;  // the event behind which the closing ones are checked; null: no device opened
  std::vector<std::string> closing;

  friend void PrintTo(const FailureRow& row, std::ostream* os) { *os << row.name; }
};

inline const std::vector<std::string> END_AND_CLOSE{"CMD_END", "usb_release_interface", "usb_close"};
inline const std::vector<std::string> CLOSE_ONLY{"usb_release_interface", "usb_close"};

inline const FailureRow FAILURES[] = {
    {"SelectDataFile", FailureRow::NONE, {}, true, messages::SELECT_DATA_FILE, 2, nullptr, {}},
    {"OpenError", FailureRow::MISSING, {}, true, messages::OPEN_DATA_FILE_ERROR, 2, nullptr, {}},
    {"FileSize", FailureRow::SHORT, {}, true, messages::FILE_SIZE_ERROR, 2, nullptr, {}},
    {"Decode", FailureRow::BAD_CHECKSUM, {}, true, messages::DECODE_ERROR, 2, nullptr, {}},
    {"NoDongle",
     FailureRow::GOOD,
     {{"CORVANTA_SIM_FAULTS", "buses=none"}},
     true,
     messages::DONGLE_NOT_CONNECTED,
     3,
     nullptr,
     {}},
    {"NoLibrary", FailureRow::GOOD, {}, false, messages::DONGLE_NOT_CONNECTED, 3, nullptr, {}},
    {"ClaimRefused",
     FailureRow::GOOD,
     {{"CORVANTA_SIM_FAULTS", "claim-refused"}},
     true,
     messages::DONGLE_NOT_CONNECTED,
     3,
     nullptr,
     {}},
    {"Version",
     FailureRow::GOOD,
     {{"CORVANTA_SIM_IDENTITY", "CORVANTA-BDM FW 0.99.0"}},
     true,
     messages::DONGLE_VERSION_MISMATCH,
     4,
     "CMD_IDENTIFY",
     CLOSE_ONLY},
    {"IdentityIo",
     FailureRow::GOOD,
     {{"CORVANTA_SIM_FAULTS", "short-read#2=10"}},
     true,
     messages::DONGLE_IO_ERROR,
     5,
     "CMD_IDENTIFY",
     CLOSE_ONLY},
    {"Sync",
     FailureRow::GOOD,
     {{"CORVANTA_SIM_FAULTS", "sync=0"}},
     true,
     messages::SYNC_ERROR,
     6,
     "CMD_SYNC",
     END_AND_CLOSE},
    {"InitFlash",
     FailureRow::GOOD,
     {{"CORVANTA_SIM_FAULTS", "init=0"}},
     true,
     messages::INIT_FLASH_ERROR,
     6,
     "CMD_INIT_FLASH",
     END_AND_CLOSE},
    {"Erase",
     FailureRow::GOOD,
     {{"CORVANTA_SIM_FAULTS", "erase=0"}},
     true,
     messages::ERASE_ERROR,
     6,
     "CMD_ERASE",
     END_AND_CLOSE},
    // The good image has EEPROM blocks 1 and 3 and flash blocks 0, 2 and 16: the second
    // program command is EEPROM block 3, the fifth flash block 16.
    {"EepromBlock",
     FailureRow::GOOD,
     {{"CORVANTA_SIM_FAULTS", "program#2=0"}},
     true,
     "Write EEPROM ERROR: 0x00000003",
     7,
     "CMD_PROGRAM",
     END_AND_CLOSE},
    {"FlashBlock",
     FailureRow::GOOD,
     {{"CORVANTA_SIM_FAULTS", "program#5=0"}},
     true,
     "Write FLASH ERROR: 0x00000010",
     7,
     "CMD_PROGRAM",
     END_AND_CLOSE},
};

// Runs the row and checks what it must show.
inline void CheckFailureRow(CorvantaRun& run, const FailureRow& row) {
  Bytes img = BlankImage();
  for (std::uint32_t i : {1u, 3u}) FillBlock(img, image::EEPROM_IMAGE_OFFSET, i);
  for (std::uint32_t i : {0u, 2u, 16u}) FillBlock(img, image::FLASH_IMAGE_OFFSET, i);
  std::string path;
  switch (row.file) {
    case FailureRow::GOOD: path = run.DataFile(img); break;
    case FailureRow::NONE: path = ""; break;
    case FailureRow::MISSING: path = run.dir.File("missing.DAT"); break;
    case FailureRow::SHORT:
      path = run.dir.File("short.DAT");
      testsupport::WriteBytes(path, Bytes(image::DATA_FILE_SIZE - 1, 0));
      break;
    case FailureRow::BAD_CHECKSUM: {
      Bytes file = EncodedFile(img);
      file[5] ^= 0x01;  // the first record's first data byte
      path = run.dir.File("bad.DAT");
      testsupport::WriteBytes(path, file);
      break;
    }
  }
  std::vector<std::string> args{"write", path};
  if (!row.simulator) {
    args.push_back("--usb-library");
    args.push_back(run.dir.File("no-such-library"));
  }
  ProcessResult r = run.Run(args, row.env, row.simulator);
  EXPECT_EQ(row.exitCode, r.status) << r.err;
  EXPECT_EQ(row.text + "\n", r.out);
  const std::vector<std::string> events = Events(run.Trace());
  if (row.after == nullptr) {
    for (const std::string& e : events)
      EXPECT_NE(0u, e.rfind("CMD_", 0)) << "no command may reach the dongle: " << e;
  } else {
    EXPECT_EQ(row.closing, EventsAfterLast(events, row.after)) << run.Trace();
  }
  EXPECT_EQ(0, std::max(0LL, run.Counter("violations"))) << run.Trace();
  EXPECT_EQ(0, std::max(0LL, run.Counter("errors"))) << run.Trace();
}

}  // namespace e2e
