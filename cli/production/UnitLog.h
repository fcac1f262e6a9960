#pragma once
// The record of every unit a line programs: one JSON object per unit, one line each
// (JSON Lines), appended to a file that other stations may append to at the same time.
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/File.h"

namespace cli {

using Json = nlohmann::ordered_json;

// What one attempt's record says: a unit programmed, verified, read or erased, or a command
// refused before it reached a dongle. A plain value, so that a store other than the log can
// take it as it is.
struct UnitRecord {
  std::string time;       // UTC, ISO 8601 with milliseconds
  std::string attempt;    // unique to this attempt (NewAttemptId)
  std::string operation;  // "write", "verify", "read", "erase"
  std::string host;
  std::string station;         // the station's name; empty (null) without one
  std::string slot;            // the unit's slot in the station; empty (null) without one
  std::string label;           // what the unit's lines call it; empty (null) when no dongle was chosen
  std::string devicePath;      // BUS:DEV; empty (null) when not known
  std::string deviceSerial;    // empty when the dongle has none
  std::string dongleFirmware;  // the identity text the dongle answered; empty (null) when none
  std::string
      file;  // the data file (or read's output) as given (platform::ArgumentAsGiven); empty (null) for erase
  std::string image;                  // sha256:...; empty (null) when the system could not hash
  std::string unitImage;              // sha256:... of the unit's own image (its serial number in it)
  std::optional<std::string> result;  // the run's text; absent when it never ran
  std::optional<std::string> verify;
  std::optional<std::string> reason;  // the reason on standard error
  int status = 0;                     // this unit's exit status
  std::uint32_t durationMs = 0;
  bool hasBlocks = false;          // a write: the blocks it wrote
  std::uint32_t eepromBlocks = 0;  // blocks written
  std::uint32_t flashBlocks = 0;
  std::optional<std::uint64_t> unitSerial;
};

// The record as one object, its fields in a fixed order; what is absent is null.
Json ToJson(const UnitRecord& record);

// The text with every byte that is not part of valid UTF-8 written as \xNN (two upper-case
// hexadecimal digits): a name in another encoding is kept, byte for byte, never replaced.
std::string EscapeNonUtf8(const std::string& text);

// One line of JSON text with no newline in it. Text that is not UTF-8 is carried with
// U+FFFD in its place rather than refused (ToJson escapes the record's own texts first).
std::string JsonLine(const Json& object);

class UnitLog {
 public:
  UnitLog() = default;
  UnitLog(const UnitLog&) = delete;
  UnitLog& operator=(const UnitLog&) = delete;
  ~UnitLog();

  // Opens path for appending, creating it when missing. False with the reason in error.
  bool Open(const std::string& path, std::string& error);
  bool IsOpen() const { return file != platform::INVALID_FILE; }

  // The object as one line, in one append, on the disk before this returns; several
  // threads and processes may append at once, and a slow flush of one holds up no other.
  // False with the reason in error.
  bool Append(const Json& object, std::string& error);

 private:
  std::mutex appendMutex;  // the units of this process, while one writes
  platform::FileHandle file = platform::INVALID_FILE;
  std::string path;
};

}  // namespace cli
