#pragma once
// The table of failing runs that the end-to-end tests share, whichever face of the
// simulator answers: the one text, the exit status, the one line on standard error that
// says why, and what followed the failing step on the wire (nothing, Disconnect, or SendEnd
// then Disconnect).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "e2e/CorvantaRun.h"

namespace e2e {

// Every way a run can fail.
struct FailureRow {
  const char* name;
  enum FileKind { GOOD, NONE, MISSING, SHORT, BAD_CHECKSUM, BAD_LATER_CHECKSUM, NO_END_RECORD } file;
  Environment env;
  enum LibraryKind { SIMULATOR, NO_FILE, FOLDER, TEXT_FILE, NO_BULK_WRITE } library;
  std::string text;
  int exitCode;
  std::string reason;  // a regular expression for the one error line on standard error
  const char* after;   // the event behind which the closing ones are checked; null: no device opened
  std::vector<std::string> closing;

  friend void PrintTo(const FailureRow& row, std::ostream* os) { *os << row.name; }
};

inline std::string RowName(const testing::TestParamInfo<FailureRow>& info) {
  return info.param.name;
}

inline const std::vector<std::string> END_AND_CLOSE{"CMD_END", "usb_release_interface", "usb_close"};
inline const std::vector<std::string> CLOSE_ONLY{"usb_release_interface", "usb_close"};
inline const Environment NONE{};

inline Environment Faults(const char* faults) {
  return {{"CORVANTA_SIM_FAULTS", faults}};
}

#ifdef _WIN32
// Windows' own text, and Wine's.
constexpr const char* NO_SUCH_FILE = "(The system cannot find the file specified|File not found)";
#else
constexpr const char* NO_SUCH_FILE = "No such file or directory";
#endif

inline const FailureRow FAILURES[] = {
    {"SelectDataFile",
     FailureRow::NONE,
     NONE,
     FailureRow::SIMULATOR,
     "Select Data File",
     2,
     "no data file given",
     nullptr,
     {}},
    {"OpenError",
     FailureRow::MISSING,
     NONE,
     FailureRow::SIMULATOR,
     "Open Data file: ERROR",
     2,
     std::string("cannot open .*missing\\.DAT: ") + NO_SUCH_FILE,
     nullptr,
     {}},
    {"FileSize",
     FailureRow::SHORT,
     NONE,
     FailureRow::SIMULATOR,
     "File Size: ERROR",
     2,
     "short\\.DAT is not a data file: a data file has exactly 152326 bytes",
     nullptr,
     {}},
    {"Decode",
     FailureRow::BAD_CHECKSUM,
     NONE,
     FailureRow::SIMULATOR,
     "Decode ERROR",
     2,
     "bad\\.DAT: the record at file offset 0x00000 does not decode .*; 0 data records before it were decoded",
     nullptr,
     {}},
    {"DecodeLaterRecord",
     FailureRow::BAD_LATER_CHECKSUM,
     NONE,
     FailureRow::SIMULATOR,
     "Decode ERROR",
     2,
     "bad\\.DAT: the record at file offset 0x[0-9A-F]{5} does not decode .*; 1 data records before it were "
     "decoded",
     nullptr,
     {}},
    {"NoEndRecord",
     FailureRow::NO_END_RECORD,
     NONE,
     FailureRow::SIMULATOR,
     "Decode ERROR",
     2,
     "noend\\.DAT: the record at file offset 0x25300 does not decode .*; 21760 data records before it were "
     "decoded",
     nullptr,
     {}},
    {"NoLibrary",
     FailureRow::GOOD,
     NONE,
     FailureRow::NO_FILE,
     "BDM Dongle is not connected",
     3,
     "the USB library .*no-such-library was not found \\(.*\\): install ",
     nullptr,
     {}},
    {"LibraryIsAFolder",
     FailureRow::GOOD,
     NONE,
     FailureRow::FOLDER,
     "BDM Dongle is not connected",
     3,
     ".*sim is not a USB library that can be loaded \\(.*\\): name the libusb-0.1 library file itself",
     nullptr,
     {}},
    {"LibraryIsText",
     FailureRow::GOOD,
     NONE,
     FailureRow::TEXT_FILE,
     "BDM Dongle is not connected",
     3,
     ".*notes\\.txt is not a USB library that can be loaded \\(.*\\)",
     nullptr,
     {}},
    {"NoDongle",
     FailureRow::GOOD,
     Faults("buses=none"),
     FailureRow::SIMULATOR,
     "BDM Dongle is not connected",
     3,
     "no BDM Dongle \\(USB 28E9:0002\\) on any of the 1 USB bus \\(1 device\\): plug it in",
     nullptr,
     {}},
    {"OpenRefused",
     FailureRow::GOOD,
     Faults("open-fails"),
     FailureRow::SIMULATOR,
     "BDM Dongle is not connected",
     3,
#ifdef _WIN32
     "the BDM Dongle \\(USB 28E9:0002\\) was found but could not be opened: the dongle needs the "
     "libusb-win32 "
     "driver",
#else
     "the BDM Dongle \\(USB 28E9:0002\\) was found but could not be opened: permission denied\\? install the "
     "udev rule 60-corvanta-bdm-dongle\\.rules",
#endif
     nullptr,
     {}},
    {"ConfigurationRefused",
     FailureRow::GOOD,
     Faults("config-refused"),
     FailureRow::SIMULATOR,
     "BDM Dongle is not connected",
     3,
     "the BDM Dongle refused configuration 1 \\(error -32, .*\\): another program may hold it",
     nullptr,
     {}},
    {"ClaimRefused",
     FailureRow::GOOD,
     Faults("claim-refused"),
     FailureRow::SIMULATOR,
     "BDM Dongle is not connected",
     3,
     "interface 0 of the BDM Dongle is busy \\(error -16, .*\\): another program holds the dongle",
     nullptr,
     {}},
    {"NoBulkWrite", FailureRow::GOOD, NONE, FailureRow::NO_BULK_WRITE, "BDM Dongle IO: ERROR", 5,
     "the dongle did not answer the identity request: the USB library .* lacks the entry point "
     "usb_bulk_write",
     "usb_claim_interface", CLOSE_ONLY},
    {"Version",
     FailureRow::GOOD,
     {{"CORVANTA_SIM_IDENTITY", "CORVANTA-BDM FW 0.99.0"}},
     FailureRow::SIMULATOR,
     "BDM Dongle Version is not match",
     4,
     "the dongle's firmware is \"CORVANTA-BDM FW 0\\.99\\.0\"; this build works with "
     "\"" CORVANTA_DONGLE_IDENTITY "\" only",
     "CMD_IDENTIFY",
     CLOSE_ONLY},
    {"IdentityIo", FailureRow::GOOD, Faults("short-read#2=10"), FailureRow::SIMULATOR, "BDM Dongle IO: ERROR",
     5, "the dongle did not answer the identity request: a transfer from the dongle moved 10 of 64 bytes",
     "CMD_IDENTIFY", CLOSE_ONLY},
    {"IdentityTimeOut", FailureRow::GOOD, Faults("no-identity"), FailureRow::SIMULATOR,
     "BDM Dongle IO: ERROR", 5,
     "the dongle did not answer the identity request: no answer from the dongle within 5000 ms",
     "usb_claim_interface", CLOSE_ONLY},
    {"Sync", FailureRow::GOOD, Faults("sync=0"), FailureRow::SIMULATOR, "Sync: ERROR", 6,
     "the dongle answered sync with status 0 \\(refused\\): check the target's power", "CMD_SYNC",
     END_AND_CLOSE},
    {"InitFlash", FailureRow::GOOD, Faults("init=0"), FailureRow::SIMULATOR, "Init Flash: ERROR", 6,
     "the dongle answered init flash with status 0", "CMD_INIT_FLASH", END_AND_CLOSE},
    {"Erase", FailureRow::GOOD, Faults("erase=0"), FailureRow::SIMULATOR, "Erase: ERROR", 6,
     "the dongle answered erase with status 0", "CMD_ERASE", END_AND_CLOSE},
    // The good image has EEPROM blocks 1 and 3 and flash blocks 0, 2 and 16: the second
    // program command is EEPROM block 3, the fifth flash block 16.
    {"EepromBlock", FailureRow::GOOD, Faults("program#2=0"), FailureRow::SIMULATOR,
     "Write EEPROM ERROR: 0x00000003", 7,
     "EEPROM block 3 \\(0x1000C0\\) was not programmed: the dongle answered status 0 "
     "\\(refused\\); "
     "the target is now partly written: run write again",
     "CMD_PROGRAM", END_AND_CLOSE},
    {"FlashBlock", FailureRow::GOOD, Faults("program#5=0"), FailureRow::SIMULATOR,
     "Write FLASH ERROR: 0x00000010", 7,
     "FLASH block 16 \\(0x7E0400\\) was not programmed: the dongle answered status 0 "
     "\\(refused\\); "
     "the target is now partly written: run write again",
     "CMD_PROGRAM", END_AND_CLOSE},
    // Identity 2, sync/init/erase 6, then four per block: gone after the second block's
    // data-out packet.
    {"UnpluggedMidRun", FailureRow::GOOD, Faults("unplug#13"), FailureRow::SIMULATOR,
     "Write EEPROM ERROR: 0x00000003", 7,
     "EEPROM block 3 \\(0x1000C0\\) was not programmed: the dongle was disconnected; the "
     "target is "
     "now partly written: plug the dongle in and run write again",
     "CMD_DATA_OUT", CLOSE_ONLY},
};

// Runs the row through the command (write, or verify for the rows of the data file) and
// checks what it must show.
inline void CheckFailureRow(CorvantaRun& run, const FailureRow& row, const char* command = "write") {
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
    case FailureRow::BAD_CHECKSUM:
    case FailureRow::BAD_LATER_CHECKSUM: {
      Bytes file = EncodedFile(img);
      // The first data byte of the first record, or of the second: behind the first's
      // key, type and length, address, data and checksum.
      std::size_t at = 0;
      if (row.file == FailureRow::BAD_LATER_CHECKSUM) at = ((file[1] ^ file[0]) & 0x3F) + 1 + 6;
      file[at + 5] ^= 0x01;
      path = run.dir.File("bad.DAT");
      testsupport::WriteBytes(path, file);
      break;
    }
    case FailureRow::NO_END_RECORD: {
      // Flash records of one byte each (key 0: stored as they are) up to the end of the file,
      // and no end record: the last six bytes cannot hold another record.
      Bytes file(image::DATA_FILE_SIZE, 0);
      for (std::size_t p = 0, i = 0; p + 7 <= file.size(); p += 7, ++i) {
        file[p + 2] = static_cast<std::uint8_t>(i);
        file[p + 3] = static_cast<std::uint8_t>(i >> 8);
        file[p + 5] = 0x5A;
        file[p + 6] = 0x5A;
      }
      path = run.dir.File("noend.DAT");
      testsupport::WriteBytes(path, file);
      break;
    }
  }
  std::vector<std::string> args{command, path};
  std::string library;
  switch (row.library) {
    case FailureRow::SIMULATOR: break;
    case FailureRow::NO_FILE: library = run.dir.File("no-such-library"); break;
    case FailureRow::FOLDER: library = run.SimOut(); break;
    case FailureRow::TEXT_FILE:
      library = run.dir.File("notes.txt");
      testsupport::WriteBytes(library, Bytes{'n', 'o', 't', 'e', 's', '\n'});
      break;
    case FailureRow::NO_BULK_WRITE: library = testsupport::SimLibraryPath("no-bulk-write"); break;
  }
  if (!library.empty()) {
    args.push_back("--usb-library");
    args.push_back(library);
  }
  ProcessResult r = run.Run(args, row.env, row.library == FailureRow::SIMULATOR);
  EXPECT_EQ(row.exitCode, r.status) << r.err;
  EXPECT_EQ(row.text + "\n", r.out);
  // The one error line (progress and the library's file are notes, not errors).
  std::vector<std::string> errors;
  for (const std::string& line : Lines(r.err))
    if (line.find(": error: ") != std::string::npos) errors.push_back(line);
  ASSERT_EQ(1u, errors.size()) << r.err;
  EXPECT_TRUE(std::regex_search(errors[0], std::regex(row.reason)))
      << errors[0] << "\nexpected: " << row.reason;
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
