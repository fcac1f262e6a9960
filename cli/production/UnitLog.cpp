#include "cli/production/UnitLog.h"

#include "platform/SharedFile.h"

namespace cli {

Json ToJson(const UnitRecord& record) {
  Json object;
  object["time"] = record.time;
  object["host"] = record.host;
  object["tool"] = {{"name", CORVANTA_PROGRAM_NAME}, {"version", CORVANTA_VERSION}};
  object["device"] = {{"path", record.devicePath.empty() ? Json() : Json(record.devicePath)},
                      {"serial", record.deviceSerial.empty() ? Json() : Json(record.deviceSerial)}};
  object["file"] = record.file;
  object["image"] = record.image.empty() ? Json() : Json(record.image);
  object["result"] = record.result;
  object["verify"] = record.verify ? Json(*record.verify) : Json();
  object["status"] = record.status;
  object["duration_ms"] = record.durationMs;
  object["blocks"] = {{"eeprom", record.eepromBlocks}, {"flash", record.flashBlocks}};
  object["unit_serial"] = record.unitSerial ? Json(*record.unitSerial) : Json();
  return object;
}

std::string JsonLine(const Json& object) {
  return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

UnitLog::~UnitLog() {
  platform::CloseFile(file);
}

bool UnitLog::Open(const std::string& logPath, std::string& error) {
  // A device or a pipe would take lines that never reach a file: only a regular file is a log.
  const bool special = platform::IsSpecialFile(logPath.c_str()) != 0;
  file = special ? platform::INVALID_FILE : platform::OpenFileForAppend(logPath.c_str());
  if (file == platform::INVALID_FILE) {
    error = "cannot open the log " + logPath +
            " for appending: " + (special ? std::string("not a regular file") : platform::LastErrorText());
    return false;
  }
  path = logPath;
  return true;
}

bool UnitLog::Append(const Json& object, std::string& error) {
  const std::string line = JsonLine(object) + "\n";
  std::lock_guard<std::mutex> hold(appendMutex);
  if (platform::AppendAndFlush(file, line.data(), static_cast<std::uint32_t>(line.size()))) return true;
  error = "cannot append to the log " + path;
  return false;
}

}  // namespace cli
