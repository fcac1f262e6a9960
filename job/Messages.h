#pragma once
// Every text the tool shows or names, in one place. Never retype one of these elsewhere.

// The dialog template's texts. Macros, because the resource compiler takes this file too
// (it sees nothing below them); the file is UTF-8.
#define TEXT_APP_CAPTION "Corvanta"
#define TEXT_CHOOSE_BUTTON "Chọn File"
#define TEXT_WRITE_BUTTON "Ghi File"
#define TEXT_FILE_LABEL "File"
#define TEXT_MAKER_NOTICE "© 2026 Pellaston Instruments"

#ifndef RC_INVOKED
#include "image/DataFile.h"

namespace messages {

// Loading the data file.
constexpr const char* SELECT_DATA_FILE = "Select Data File";
constexpr const char* OPEN_DATA_FILE_ERROR = "Open Data file: ERROR";
constexpr const char* FILE_SIZE_ERROR = "File Size: ERROR";
constexpr const char* DECODE_ERROR = "Decode ERROR";
constexpr const char* MEMORY_ERROR = "Memory: ERROR";

// The dongle and the target.
constexpr const char* DONGLE_NOT_CONNECTED = "BDM Dongle is not connected";
constexpr const char* DONGLE_VERSION_MISMATCH = "BDM Dongle Version is not match";
constexpr const char* DONGLE_IO_ERROR = "BDM Dongle IO: ERROR";
constexpr const char* SYNC_ERROR = "Sync: ERROR";
constexpr const char* INIT_FLASH_ERROR = "Init Flash: ERROR";
constexpr const char* ERASE_ERROR = "Erase: ERROR";
constexpr const char* WRITE_EEPROM_ERROR_FORMAT = "Write EEPROM ERROR: 0x%08X";  // block index
constexpr const char* WRITE_FLASH_ERROR_FORMAT = "Write FLASH ERROR: 0x%08X";    // block index

// Success.
constexpr const char* TIME_FORMAT = "Time: %d s";  // whole seconds
constexpr const char* FINISH_CAPTION = "Finish";

// Reading the target back (the command line's verify).
constexpr const char* VERIFY_OK = "Verify: OK";
constexpr const char* VERIFY_MISMATCH_FORMAT = "Verify ERROR: %s 0x%06X expected 0x%02X found 0x%02X";
constexpr const char* VERIFY_READ_ERROR_FORMAT = "Verify ERROR: %s 0x%06X cannot be read";
constexpr const char* VERIFY_MEMORY_EEPROM = "EEPROM";
constexpr const char* VERIFY_MEMORY_FLASH = "FLASH";

// A run stopped by Ctrl-C (the command line's).
constexpr const char* INTERRUPTED_NOT_TOUCHED = "Interrupted: the target was not touched";
constexpr const char* INTERRUPTED_PARTLY_WRITTEN = "Interrupted: the target is partly written";
constexpr const char* INTERRUPTED_NOT_READ_BACK = "Interrupted: the target was not fully read back";
constexpr const char* INTERRUPTED_NOT_READ_OUT =
    "Interrupted: the target was not fully read; nothing was written";

// Reading the target out and erasing it (the command line's read and erase).
constexpr const char* READ_OK = "Read: OK";
constexpr const char* READ_ERROR_FORMAT = "Read ERROR: %s 0x%06X cannot be read";
constexpr const char* ERASE_OK = "Erase: OK";

// A write that found the target already holding the image (the command line's
// --skip-matching): nothing erased, nothing programmed.
constexpr const char* ALREADY_PROGRAMMED = "Already programmed";

// The window and the process.
constexpr const char* APP_CAPTION = TEXT_APP_CAPTION;
constexpr const char* INSTANCE_MUTEX_NAME = "Corvanta by Pellaston";
// The open-file dialog's filter: one description/pattern pair, closed by an empty string.
constexpr char DATA_FILE_FILTER[] = "Data file (*.DAT)\0*.DAT\0";

// The text of a load result; null for success.
inline const char* LoadResultText(image::LoadResult result) {
  switch (result) {
    case image::LoadResult::Ok: return nullptr;
    case image::LoadResult::SelectDataFile: return SELECT_DATA_FILE;
    case image::LoadResult::OpenError: return OPEN_DATA_FILE_ERROR;
    case image::LoadResult::FileSizeError: return FILE_SIZE_ERROR;
    case image::LoadResult::MemoryError: return MEMORY_ERROR;
    case image::LoadResult::DecodeError: return DECODE_ERROR;
  }
  return DECODE_ERROR;
}

}  // namespace messages

#endif  // RC_INVOKED
