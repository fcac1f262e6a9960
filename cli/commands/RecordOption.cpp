#include "cli/commands/RecordOption.h"

#include <cctype>

namespace cli {

namespace {

Json TextOrNull(const std::string& text) {
  return text.empty() ? Json() : Json(text);
}

}  // namespace

// --since: a date, or a date and time, as the records hold them (UTC): 2026-12-18,
// 2026-12-18T14, 2026-12-18T14:03, ... with or without its Z.
bool ParseSinceText(std::string text, std::string& since) {
  if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) text.pop_back();
  if (text.size() > 10 && text[10] == ' ') text[10] = 'T';
  const std::string shape = "dddd-dd-ddTdd:dd:dd.ddd";
  if (text.size() < 10 || text.size() > shape.size()) return false;
  // Whole fields only: 2026-12-18T1 would match 10..19 o'clock.
  const std::size_t ends[] = {10, 13, 16, 19, 23};
  bool whole = false;
  for (std::size_t end : ends) whole = whole || text.size() == end;
  if (!whole) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i])
      return false;
  since = text;
  return true;
}

CLI::Option* AddRecordOption(CLI::App& command, std::string& store) {
  // The password of a connection string is never part of the help: libpq's PGPASSWORD,
  // PGPASSFILE and service file give it without the command line.
  return command
      .add_option(
          "--record", store,
          "The line's record: sqlite:PATH or a path (an SQLite file), or a PostgreSQL server "
          "(postgresql://USER@HOST/DB or key=value; its password from ~/.pgpass, PGPASSFILE, PGPASSWORD or "
          "the service file)")
      ->required();
}

std::unique_ptr<record::Store> OpenRecord(Terminal& terminal, const std::string& text, bool existing) {
  std::string error;
  std::unique_ptr<record::Store> store =
      record::Store::Open(text, error, record::StoreOptions{existing, record::ABANDONED_AFTER_SECONDS});
  if (!store) terminal.Error(error);
  return store;
}

Json AttemptJson(const record::Attempt& a) {
  Json object;
  object["attempt"] = a.attempt;
  object["operation"] = a.operation;
  object["time"] = a.time;
  object["host"] = a.host;
  object["station"] = TextOrNull(a.station);
  object["slot"] = TextOrNull(a.slot);
  object["label"] = TextOrNull(a.label);
  object["device"] = {{"path", TextOrNull(a.devicePath)}, {"serial", TextOrNull(a.deviceSerial)}};
  object["dongle_firmware"] = TextOrNull(a.dongleFirmware);
  object["file"] = TextOrNull(a.file);
  object["image"] = TextOrNull(a.image);
  object["unit_image"] = TextOrNull(a.unitImage);
  object["result"] = a.result;
  object["verify"] = a.verify ? Json(*a.verify) : Json();
  object["reason"] = a.reason ? Json(*a.reason) : Json();
  object["status"] = a.status;
  object["duration_ms"] = a.durationMs;
  object["blocks"] = {{"eeprom", a.eepromBlocks}, {"flash", a.flashBlocks}};
  object["unit_serial"] = a.unitSerial ? Json(*a.unitSerial) : Json();
  object["unit_serial_series"] = TextOrNull(a.unitSerialSeries);
  return object;
}

}  // namespace cli
