#include "cli/production/UnitLog.h"

#include "platform/SharedFile.h"

namespace cli {

std::string EscapeNonUtf8(const std::string& text) {
  std::string out;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size;) {
    const unsigned char lead = bytes[i];
    // The length of a well-formed sequence starting here (RFC 3629), 0 when there is none.
    std::size_t length = lead < 0x80                    ? 1
                         : lead >= 0xC2 && lead <= 0xDF ? 2
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                        : 0;
    if (length > size - i) length = 0;
    for (std::size_t k = 1; k < length; ++k)
      if ((bytes[i + k] & 0xC0) != 0x80) length = 0;
    if (length >= 3) {
      const unsigned char second = bytes[i + 1];
      // No overlong forms, no surrogates, nothing above U+10FFFF.
      if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
          (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
        length = 0;
    }
    if (length == 0) {
      static const char HEX[] = "0123456789ABCDEF";
      out += "\\x";
      out += HEX[lead >> 4];
      out += HEX[lead & 0x0F];
      ++i;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

namespace {

// Text from outside (names, paths, reasons): bytes that are not UTF-8 as \xNN.
Json Text(const std::string& text) {
  return text.empty() ? Json() : Json(EscapeNonUtf8(text));
}
Json Text(const std::optional<std::string>& text) {
  return text ? Json(EscapeNonUtf8(*text)) : Json();
}

}  // namespace

Json ToJson(const UnitRecord& record) {
  Json object;
  object["time"] = record.time;
  object["attempt"] = record.attempt;
  object["operation"] = record.operation;
  object["host"] = EscapeNonUtf8(record.host);
  object["tool"] = {{"name", CORVANTA_PROGRAM_NAME}, {"version", CORVANTA_VERSION}};
  object["station"] = Text(record.station);
  object["slot"] = Text(record.slot);
  object["label"] = Text(record.label);
  object["device"] = {{"path", Text(record.devicePath)}, {"serial", Text(record.deviceSerial)}};
  object["dongle_firmware"] = Text(record.dongleFirmware);
  object["file"] = Text(record.file);
  object["image"] = Text(record.image);
  object["unit_image"] = Text(record.unitImage);
  object["result"] = Text(record.result);
  object["verify"] = Text(record.verify);
  object["reason"] = Text(record.reason);
  object["status"] = record.status;
  object["duration_ms"] = record.durationMs;
  object["blocks"] =
      record.hasBlocks ? Json({{"eeprom", record.eepromBlocks}, {"flash", record.flashBlocks}}) : Json();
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
  const auto size = static_cast<std::uint32_t>(line.size());
  std::uint64_t start = 0;
  {
    // The write alone is this process's units' turn; the flush that follows is this unit's own.
    std::lock_guard<std::mutex> hold(appendMutex);
    if (!platform::AppendWhole(file, line.data(), size, start)) {
      // The cause, read at once: another unit's call could change it.
      error = "cannot append to the log " + path + ": " + platform::LastErrorText() +
              " (the record was not written; the log is as it was before it)";
      return false;
    }
  }
  if (platform::FlushAppended(file, start, size)) return true;
  error = "cannot flush the log " + path + " to the disk: " + platform::LastErrorText() +
          " (the record may not be on the disk)";
  return false;
}

}  // namespace cli
