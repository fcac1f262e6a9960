/*
 * Turns a station file's text into a checked Station and pairs its slots with the attached
 * dongles. LoadStation reads the file and settles its form and folder, then hands the text to
 * ParseStation, which brings TOML and JSON to one tree so that a single set of checks serves both.
 * BindSlots takes the filled Station with the devices found, and EmptySlotText words a slot that
 * it left at -1. No state is kept between calls. A refusal returns false with its reason in error,
 * and may leave the output partly filled, so use that only after true.
 */
#include "cli/production/Station.h"

#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <toml.hpp>

#include "cli/production/Files.h"
#include "record/StoreText.h"

namespace cli {

namespace {

using Json = nlohmann::ordered_json;

// TOML's values as JSON's, so that one reading serves both forms. Dates and times are kept
// as their text; nothing here takes one.
Json FromToml(const toml::value& value) {
  switch (value.type()) {
    case toml::value_t::boolean: return value.as_boolean();
    case toml::value_t::integer: return static_cast<std::int64_t>(value.as_integer());
    case toml::value_t::floating: return value.as_floating();
    case toml::value_t::string: return value.as_string().str;
    case toml::value_t::array: {
      Json array = Json::array();
      // Keeps the file's order, which the slot numbers in messages and the indexes of BindSlots'
      // bound follow.
      for (const toml::value& item : value.as_array()) array.push_back(FromToml(item));
      return array;
    }
    case toml::value_t::table: {
      Json object = Json::object();
      for (const auto& item : value.as_table()) object[item.first] = FromToml(item.second);
      return object;
    }
    default: {
      std::ostringstream text;
      text << value;
      return text.str();
    }
  }
}

// toml11's text: "[error] REASON\n --> NAME\n    |\n  4 | the line\n    |   ^--- here"; the
// reason and the line's number are what a one-line refusal can carry.
std::string TomlReason(const std::string& what) {
  std::string reason = what.substr(0, what.find('\n'));
  if (reason.rfind("[error] ", 0) == 0) reason.erase(0, 8);
  std::istringstream lines(what);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t bar = line.find(" | ");
    if (bar == std::string::npos) continue;
    const std::string number = line.substr(0, bar);
    const std::size_t digits = number.find_first_not_of(' ');
    if (digits == std::string::npos || number.find_first_not_of("0123456789", digits) != std::string::npos)
      continue;
    return "line " + number.substr(digits) + ": " + reason;
  }
  return reason;
}

bool IsAbsolute(const std::string& path) {
  // Either slash counts on every system, and a colon in second place is enough: "C:board.DAT" is
  // left as it is too.
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return true;
  return path.size() >= 2 && path[1] == ':';  // a Windows drive
}

std::string Resolve(const std::string& folder, const std::string& path) {
  // LoadStation's folder already ends in its separator, so "C:\line\" and "board.DAT" simply join;
  // the "/" is for callers of ParseStation whose folder has none.
  if (folder.empty() || IsAbsolute(path)) return path;
  const char last = folder.back();
  return last == '/' || last == '\\' ? folder + path : folder + "/" + path;
}

// A record that is a file (a bare path or sqlite:PATH) lies beside the station file as its
// other files do; a server's text (a URI, or libpq's key=value) stays as it is.
std::string ResolveRecord(const std::string& folder, const std::string& text) {
  if (text.empty()) return text;
  record::StoreText parsed;
  std::string ignored;
  // Text that does not parse is passed on unchanged and its error dropped, so a bad record is not
  // refused here.
  if (!record::ParseStoreText(text, parsed, ignored) || parsed.kind != record::StoreKind::Sqlite) return text;
  return "sqlite:" + Resolve(folder, parsed.target);
}

bool Text(const Json& object, const char* key, std::string& value, std::string& error,
          const std::string& where) {
  // An absent key succeeds and leaves value alone, while a given but empty text is refused. That
  // is why the checks further on can read an empty field as "not given". The test must also come
  // before object[key], which on a const object requires the key to exist.
  if (!object.contains(key)) return true;
  if (!object[key].is_string() || object[key].get<std::string>().empty()) {
    error = where + key + " must be a non-empty text";
    return false;
  }
  value = object[key].get<std::string>();
  return true;
}

bool OnlyKeys(const Json& object, const std::set<std::string>& keys, std::string& error,
              const std::string& where) {
  // A misspelt key is refused, since ignoring it would leave its setting empty without a word.
  for (const auto& item : object.items()) {
    if (keys.count(item.key()) == 0) {
      error = where + "unknown key " + item.key();
      return false;
    }
  }
  return true;
}

}  // namespace

bool ParseStation(const std::string& text, bool json, const std::string& folder, Station& station,
                  std::string& error) {
  // Clears what an earlier parse left; slots are appended below and would otherwise pile up.
  station = Station();
  Json object;
  if (json) {
    // With exceptions turned off, a syntax error comes back as a discarded value.
    object = Json::parse(text, nullptr, false);
    if (object.is_discarded()) {
      error = "not JSON";
      return false;
    }
  } else {
    try {
      std::istringstream in(text);
      object = FromToml(toml::parse(in, "station"));
    } catch (const std::exception& e) {
      error = "not TOML: " + TomlReason(e.what());
      return false;
    }
  }
  // JSON such as [1] parses well but has no keys to look up.
  if (!object.is_object()) {
    error = "not a table of settings";
    return false;
  }
  if (!OnlyKeys(object,
                {"station", "data_file", "unit_serial", "unit_serial_file", "unit_serial_series", "record",
                 "slots"},
                error, ""))
    return false;
  if (!Text(object, "station", station.name, error, "") ||
      !Text(object, "data_file", station.dataFile, error, "") ||
      !Text(object, "unit_serial_file", station.unitSerialFile, error, "") ||
      !Text(object, "unit_serial_series", station.unitSerialSeries, error, "") ||
      !Text(object, "record", station.record, error, ""))
    return false;
  if (object.contains("unit_serial")) {
    const Json& address = object["unit_serial"];
    // A bare 0x7F0000 in TOML arrives as the integer 8323072 and is stored as the text "8323072".
    // A negative number or a fraction falls through to Text, which refuses it as not a text, and
    // the message is then replaced by one that names the accepted forms. An address given as text
    // is not checked here beyond being non-empty.
    if (address.is_number_integer() && address.get<std::int64_t>() >= 0) {
      station.unitSerial = std::to_string(address.get<std::int64_t>());
    } else if (!Text(object, "unit_serial", station.unitSerial, error, "")) {
      error = "unit_serial must be an address (0x7F0000, or its text)";
      return false;
    }
  }
  if (!station.unitSerialSeries.empty() &&
      (object.contains("unit_serial") || object.contains("unit_serial_file"))) {
    error =
        "unit_serial_series takes the address, size and format from the series: give it without unit_serial "
        "and unit_serial_file";
    return false;
  }
  if (!station.unitSerialSeries.empty() && station.record.empty()) {
    error = "unit_serial_series needs record, the line's record that holds the series";
    return false;
  }
  station.record = ResolveRecord(folder, station.record);
  // Without the test for empty, a data_file that was not given would become the folder itself and
  // look given.
  if (!station.dataFile.empty()) station.dataFile = Resolve(folder, station.dataFile);
  if (!station.unitSerialFile.empty()) station.unitSerialFile = Resolve(folder, station.unitSerialFile);
  if (!object.contains("slots") || !object["slots"].is_array() || object["slots"].empty()) {
    error = "no slots (each [[slots]] with a name and a serial or a port)";
    return false;
  }
  std::set<std::string> names;
  std::size_t index = 0;
  for (const Json& item : object["slots"]) {
    // Counted from 1 for the messages; once a slot's name is known, they use the name instead.
    ++index;
    const std::string where = "slot " + std::to_string(index) + ": ";
    if (!item.is_object()) {
      error = where + "not a table";
      return false;
    }
    StationSlot slot;
    if (!OnlyKeys(item, {"name", "serial", "port"}, error, where) ||
        !Text(item, "name", slot.name, error, where) || !Text(item, "serial", slot.serial, error, where) ||
        !Text(item, "port", slot.port, error, where))
      return false;
    if (slot.name.empty()) {
      error = where + "no name";
      return false;
    }
    // Equal means both empty or both given, so this one test refuses a slot with neither and a
    // slot with both. BindSlots relies on it.
    if (slot.serial.empty() == slot.port.empty()) {
      error = "slot " + slot.name + ": give its dongle's serial or its port, one of them";
      return false;
    }
    // insert reports false for a name already in the set. Names compare exactly, so "left" and
    // "Left" are two slots.
    if (!names.insert(slot.name).second) {
      error = "slot " + slot.name + ": the name is given twice";
      return false;
    }
    station.slots.push_back(slot);
  }
  return true;
}

bool LoadStation(const std::string& path, Station& station, std::string& error) {
  std::vector<std::uint8_t> bytes;
  std::string readError;
  if (!ReadWholeFile(path, bytes, readError)) {
    error = "cannot read the station file " + path + " (" + readError + ")";
    return false;
  }
  const std::string text(bytes.begin(), bytes.end());
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  // The size test keeps size() - 5 from wrapping on a short path. The ending is matched in lower
  // case only; a file named otherwise is still taken as JSON by its opening brace, which no TOML
  // document can start with.
  const bool json = (path.size() >= 5 && path.compare(path.size() - 5, 5, ".json") == 0) ||
                    (first != std::string::npos && text[first] == '{');
  // "/st/bench.toml" gives the folder "/st/"; a bare "bench.toml" gives an empty one, and its
  // relative paths stay as written.
  const std::size_t slash = path.find_last_of("/\\");
  // With its separator, so that a Windows path goes on with its own.
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string why;
  if (!ParseStation(text, json, folder, station, why)) {
    error = "the station file " + path + ": " + why;
    return false;
  }
  return true;
}

bool BindSlots(const Station& station, const std::vector<UnitDevice>& attached, std::vector<int>& bound,
               std::string& error) {
  bound.assign(station.slots.size(), -1);
  for (std::size_t s = 0; s < station.slots.size(); ++s) {
    const StationSlot& slot = station.slots[s];
    std::vector<int> matches;
    for (std::size_t d = 0; d < attached.size(); ++d) {
      // The serial decides when the slot has one, else the port. The one compared is never empty
      // after ParseStation, so a dongle without a serial cannot match a slot by serial.
      const bool match =
          slot.serial.empty() ? attached[d].port == slot.port : attached[d].serial == slot.serial;
      if (match) matches.push_back(static_cast<int>(d));
    }
    if (matches.size() > 1) {
      error = "slot " + slot.name + ": " + std::to_string(matches.size()) +
              " dongles attached have the serial " + slot.serial + "; bind the slot by its port";
      return false;
    }
    // A slot with nothing attached is no failure: it keeps its -1 and the others are still bound.
    if (matches.empty()) continue;
    // Catches one dongle named in two ways, say by serial in "left" and by port in "right".
    // Looking back is enough, as each later slot does the same, and an unbound slot's -1 never
    // equals an index.
    for (std::size_t earlier = 0; earlier < s; ++earlier) {
      if (bound[earlier] == matches[0]) {
        error = "slots " + station.slots[earlier].name + " and " + slot.name + " name the same dongle (" +
                attached[matches[0]].path + ")";
        return false;
      }
    }
    bound[s] = matches[0];
  }
  return true;
}

std::string EmptySlotText(const StationSlot& slot) {
  // Names the slot's serial or port by the same choice that BindSlots makes when matching.
  return "slot " + slot.name + ": empty (" +
         (slot.serial.empty() ? "nothing attached at port " + slot.port
                              : "no dongle " + slot.serial + " attached") +
         ")";
}

}  // namespace cli
