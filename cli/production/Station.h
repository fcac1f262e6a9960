#pragma once
// A station file: the fixtures of one station, each a named slot bound to its dongle by the
// dongle's serial number or, on Linux, by the USB port it is plugged into (1-1.4, which
// stays the same across replugs), and what the station programs: its data file and where
// the unit serial goes. TOML or JSON:
//
//   station = "line 3, bench A"
//   data_file = "board.DAT"          # beside the station file unless absolute
//   unit_serial = 0x7F0000
//   unit_serial_file = "serial.txt"     # or unit_serial_series = "ECU", a series of the record
//   record = "line.db"                   # the line's record (--record): a path, or a server
//   [[slots]]
//   name = "left"
//   serial = "BDM-0001"
//   [[slots]]
//   name = "right"
//   port = "1-1.4"
#include <string>
#include <vector>

#include "cli/production/Units.h"

namespace cli {

struct StationSlot {
  std::string name;
  std::string serial;  // the dongle's serial number, or empty
  std::string port;    // its USB port path, or empty; exactly one of the two is given
};

struct Station {
  std::string name;  // the station's own name, or empty
  std::vector<StationSlot> slots;
  // Paths resolved against the station file's folder; each empty when not given.
  std::string dataFile;
  std::string unitSerial;  // the address as text (decimal or 0x...)
  std::string unitSerialFile;
  std::string unitSerialSeries;  // a series of the record, in place of the two above
  std::string record;            // the line's record: a path resolved as the others, or a server's text
};

// Reads path: JSON when its name ends in .json or its text starts with '{', else TOML.
// False with the reason (the file's name, and the line for a syntax error) in error.
bool LoadStation(const std::string& path, Station& station, std::string& error);
// The same from the text; folder is where relative paths start (empty: as they are).
bool ParseStation(const std::string& text, bool json, const std::string& folder, Station& station,
                  std::string& error);

// Binds each slot to the attached dongle it names: bound[i] is the index in attached of
// slot i's dongle, or -1 when it is not attached. False with the reason in error when a
// slot's serial number is shared by two attached dongles (bind it by its port then) or two
// slots name one dongle.
bool BindSlots(const Station& station, const std::vector<UnitDevice>& attached, std::vector<int>& bound,
               std::string& error);

// What an empty slot waited for: "slot right: empty (nothing attached at port 1-1.4)".
std::string EmptySlotText(const StationSlot& slot);

}  // namespace cli
