// Station files: both forms, what they refuse, the slots bound to the dongles attached, and
// the order and columns of dongles.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/production/DongleChoice.h"
#include "cli/production/Station.h"
#include "support/TempDir.h"

namespace {

// Must say the same as JSON_STATION, since one set of expectations checks both. The address is a
// TOML hexadecimal integer here: 0x7F0000 = 127 * 65536 = 8323072.
const char* const TOML_STATION = R"(# bench A
station = "line 3, bench A"
data_file = "board.DAT"
unit_serial = 0x7F0000
unit_serial_file = "/var/lib/line/serial.txt"

[[slots]]
name = "left"
serial = "SIM-0002"

[[slots]]
name = "right"
port = "1-1.4"
)";

// JSON has no hexadecimal numbers, so the address is given as decimal text, the very form in which
// Station keeps it.
const char* const JSON_STATION = R"({
  "station": "line 3, bench A",
  "data_file": "board.DAT",
  "unit_serial": "8323072",
  "unit_serial_file": "/var/lib/line/serial.txt",
  "slots": [{"name": "left", "serial": "SIM-0002"}, {"name": "right", "port": "1-1.4"}]
})";

}  // namespace

TEST(Station, TomlAndJsonSayTheSame) {
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "JSON" : "TOML");
    cli::Station station;
    std::string error;
    // The folder passed in stands for the one holding the station file; a relative data_file is
    // resolved against it, while the absolute unit_serial_file stays as written.
    ASSERT_TRUE(cli::ParseStation(json ? JSON_STATION : TOML_STATION, json, "/etc/line", station, error))
        << error;
    EXPECT_EQ(station.name, "line 3, bench A");
    EXPECT_EQ(station.dataFile, "/etc/line/board.DAT");  // beside the station file
    EXPECT_EQ(station.unitSerial, "8323072");            // 0x7F0000
    EXPECT_EQ(station.unitSerialFile, "/var/lib/line/serial.txt");
    // Fatal on a wrong count, because the lines below index both slots.
    ASSERT_EQ(station.slots.size(), 2u);
    EXPECT_EQ(station.slots[0].name, "left");
    EXPECT_EQ(station.slots[0].serial, "SIM-0002");
    EXPECT_EQ(station.slots[0].port, "");
    EXPECT_EQ(station.slots[1].name, "right");
    EXPECT_EQ(station.slots[1].port, "1-1.4");
  }
  // The least a station needs is one slot with a name and a serial or port. Keys left out end up
  // as empty strings, and an empty data file is not joined to a folder.
  cli::Station bare;
  std::string error;
  ASSERT_TRUE(cli::ParseStation("[[slots]]\nname = \"a\"\nserial = \"X\"\n", false, "", bare, error))
      << error;
  EXPECT_EQ(bare.dataFile, "");
  EXPECT_EQ(bare.unitSerial, "");
  EXPECT_EQ(bare.record, "");
}

// A record that is a file lies beside the station file, as its data file does; a server's
// text is not a path.
TEST(Station, RecordAndSeriesInBothForms) {
  struct Case {
    const char* record;
    const char* resolved;
  } cases[] = {
      {"line.db", "sqlite:/etc/line/line.db"},
      {"sqlite:records/line.db", "sqlite:/etc/line/records/line.db"},
      {"/var/lib/line.db", "sqlite:/var/lib/line.db"},
      {"postgresql://station3@db.plant/line", "postgresql://station3@db.plant/line"},
      {"host=db.plant dbname=line", "host=db.plant dbname=line"},
  };
  for (const Case& c : cases) {
    for (bool json : {false, true}) {
      SCOPED_TRACE(std::string(c.record) + (json ? " JSON" : " TOML"));
      // The top-level keys come before [[slots]] in the TOML text, because a key after that header
      // would belong to the slot.
      const std::string text =
          json ? std::string("{\"record\": \"") + c.record +
                     "\", \"unit_serial_series\": \"ECU\", \"slots\": [{\"name\": \"a\", \"serial\": \"X\"}]}"
               : std::string("record = \"") + c.record +
                     "\"\nunit_serial_series = \"ECU\"\n[[slots]]\nname = \"a\"\nserial = \"X\"\n";
      cli::Station station;
      std::string error;
      ASSERT_TRUE(cli::ParseStation(text, json, "/etc/line", station, error)) << error;
      EXPECT_EQ(station.record, c.resolved);
      EXPECT_EQ(station.unitSerialSeries, "ECU");
    }
  }
  // Pairs of the top-level keys and a part of the expected error. A series excludes both other
  // sources of a unit serial, the file and the fixed address, and cannot be used without a record.
  const char* refused[][2] = {
      {"record = \"x.db\"\nunit_serial_series = \"ECU\"\nunit_serial_file = \"s.txt\"\n",
       "unit_serial_series takes the address, size and format from the series"},
      {"record = \"x.db\"\nunit_serial_series = \"ECU\"\nunit_serial = 0x7E0000\n", "without unit_serial"},
      {"unit_serial_series = \"ECU\"\n", "unit_serial_series needs record"},
      {"record = \"\"\n", "record must be a non-empty text"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c[0]);
    cli::Station station;
    std::string error;
    // The same valid slot is added to each text, so that the keys under test are the only reason
    // to refuse it.
    EXPECT_FALSE(cli::ParseStation(std::string(c[0]) + "[[slots]]\nname = \"a\"\nserial = \"X\"\n", false, "",
                                   station, error));
    EXPECT_NE(error.find(c[1]), std::string::npos) << error;
  }
}

TEST(Station, RefusesWhatItCannotBindOrDoesNotKnow) {
  // Each text has its form stated, since ParseStation is told it rather than finding it out. A
  // misspelt key such as serail or datafile must be refused by name, not skipped, or the operator
  // would never learn that a setting had no effect.
  struct Case {
    const char* text;
    bool json;
    const char* why;
  } cases[] = {
      {"[[slots]\nname = \"a\"\n", false, "not TOML"},
      {"{\"slots\": [", true, "not JSON"},
      {"station = \"x\"\n", false, "no slots"},
      {"slots = []\n", false, "no slots"},
      {"[[slots]]\nname = \"a\"\n", false, "slot a: give its dongle's serial or its port"},
      {"[[slots]]\nname = \"a\"\nserial = \"X\"\nport = \"1-1\"\n", false, "one of them"},
      {"[[slots]]\nserial = \"X\"\n", false, "slot 1: no name"},
      {"[[slots]]\nname = \"a\"\nserial = \"X\"\n[[slots]]\nname = \"a\"\nserial = \"Y\"\n", false,
       "slot a: the name is given twice"},
      {"[[slots]]\nname = \"a\"\nserail = \"X\"\n", false, "slot 1: unknown key serail"},
      {"datafile = \"x\"\n[[slots]]\nname = \"a\"\nserial = \"X\"\n", false, "unknown key datafile"},
      {"[[slots]]\nname = 3\nserial = \"X\"\n", false, "name must be a non-empty text"},
      {"unit_serial = true\n[[slots]]\nname = \"a\"\nserial = \"X\"\n", false,
       "unit_serial must be an address"},
      {"[1, 2]", true, "not a table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    cli::Station station;
    std::string error;
    EXPECT_FALSE(cli::ParseStation(c.text, c.json, "", station, error));
    // Only a part of the message is compared. A slot without a usable name is called by its place,
    // counted from 1, as in "slot 1: no name".
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
}

TEST(Station, LoadTellsTheFormsApartAndNamesTheFile) {
  testsupport::TempDir dir;
  // Writes the text under the test's folder and returns its full path, so the calls can stand
  // directly in the list that the loop runs over.
  const auto write = [&dir](const std::string& name, const std::string& text) {
    testsupport::WriteBytes(dir.File(name), std::vector<std::uint8_t>(text.begin(), text.end()));
    return dir.File(name);
  };
  cli::Station station;
  std::string error;
  // Two names carry no telling extension: "station" holds JSON and "b.conf" holds TOML, and both
  // must still load in the right form.
  for (const std::string& path : {write("a.toml", TOML_STATION), write("a.json", JSON_STATION),
                                  write("station", JSON_STATION), write("b.conf", TOML_STATION)}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(cli::LoadStation(path, station, error)) << error;
    // The same station object is loaded four times; a load that added to the old slots instead of
    // replacing them would show 4 on the second pass.
    EXPECT_EQ(station.slots.size(), 2u);
    EXPECT_EQ(station.dataFile, dir.File("board.DAT"));
  }
  const std::string broken = write("broken.toml", "[[slots]]\nname = \"a\"\n\nserial = = 1\n");
  EXPECT_FALSE(cli::LoadStation(broken, station, error));
  EXPECT_NE(error.find("the station file " + broken + ": not TOML"), std::string::npos) << error;
  EXPECT_NE(error.find("line 4"), std::string::npos) << error;
  EXPECT_FALSE(cli::LoadStation(dir.File("missing.toml"), station, error));
  EXPECT_NE(error.find("cannot read the station file"), std::string::npos) << error;
}

TEST(Station, SlotsBindByTheirSerialOrPortAndEmptyOnesStayEmpty) {
  cli::Station station;
  std::string error;
  ASSERT_TRUE(cli::ParseStation(R"([[slots]]
name = "by-port"
port = "1-1.4"
[[slots]]
name = "by-serial"
serial = "B"
[[slots]]
name = "absent"
serial = "Z"
[[slots]]
name = "no-port"
port = "3-9"
)",
                                false, "", station, error))
      << error;
  // Each device is given as its path, serial and port; the last has no port.
  const std::vector<cli::UnitDevice> attached = {
      {"001:005", "B", "1-1.2"}, {"001:013", "A", "1-1.4"}, {"002:002", "C", ""}};
  std::vector<int> bound;
  ASSERT_TRUE(cli::BindSlots(station, attached, bound, error)) << error;
  // One entry per slot, in the station's order: the index of its dongle in attached, or -1 for
  // none. Port 1-1.4 is found at index 1 and serial B at index 0, while serial Z and port 3-9
  // match nothing. Empty slots do not make the binding fail.
  EXPECT_EQ(bound, (std::vector<int>{1, 0, -1, -1}));
  // The text names whichever key the slot was to be bound by, so the operator knows whether to
  // look for a dongle or at a port.
  EXPECT_EQ(cli::EmptySlotText(station.slots[2]), "slot absent: empty (no dongle Z attached)");
  EXPECT_EQ(cli::EmptySlotText(station.slots[3]), "slot no-port: empty (nothing attached at port 3-9)");

  // A serial two dongles share cannot tell them apart; two slots on one dongle would
  // program it twice at once.
  const std::vector<cli::UnitDevice> twins = {{"001:002", "B", "1-1"}, {"001:003", "B", "1-2"}};
  // The by-port slot is merely empty here, as nothing is at 1-1.4; the failure comes from
  // by-serial, which matches both twins.
  EXPECT_FALSE(cli::BindSlots(station, twins, bound, error));
  EXPECT_NE(error.find("slot by-serial: 2 dongles attached have the serial B; bind the slot by its port"),
            std::string::npos)
      << error;
  ASSERT_TRUE(cli::ParseStation(
      "[[slots]]\nname = \"a\"\nserial = \"A\"\n[[slots]]\nname = \"b\"\nport = \"1-1.4\"\n", false, "",
      station, error));
  // Serial A and port 1-1.4 both lead to index 1 of attached, 001:013, which the message gives by
  // its path.
  EXPECT_FALSE(cli::BindSlots(station, attached, bound, error));
  EXPECT_NE(error.find("slots a and b name the same dongle (001:013)"), std::string::npos) << error;
}

TEST(DongleOrder, BySerialThenPortWithNumbersAsNumbers) {
  // Listed out of order on purpose. The two X dongles differ only by port, and the two without
  // serial or port only by path.
  std::vector<cli::UnitDevice> devices = {
      {"001:003", "SIM-10", "1-1.2"},
      {"001:002", "SIM-9", "1-1.10"},
      {"002:001", "", "2-1"},
      {"001:004", "X", "1-1.10"},
      {"001:005", "X", "1-1.9"},
      {"003:010", "", ""},
      {"003:009", "", ""},
  };
  // Digits compare by value: SIM-9 goes before SIM-10 and port 1-1.9 before 1-1.10, where a
  // comparison character by character would put the 10 first in both.
  std::stable_sort(devices.begin(), devices.end(), cli::StableDongleOrder);
  std::vector<std::string> order;
  // The paths are unique in this list, so they are enough to tell which device landed where.
  for (const cli::UnitDevice& device : devices) order.push_back(device.path);
  // No serial first, by place: port 2-1, then BUS:DEV 003:009 and 003:010 (no port).
  EXPECT_EQ(order, (std::vector<std::string>{"002:001", "003:009", "003:010", "001:002", "001:003", "001:005",
                                             "001:004"}));
}

TEST(DongleOrder, ListLinesShowPortsAndSlotsWhenAnyHasOne) {
  // No device has a port or a slot, so neither column appears. The missing serial becomes a dash,
  // padded to the width of SIM-1 to keep the states aligned.
  EXPECT_EQ(cli::DongleLines({{"001:002", "SIM-1"}, {"001:003", ""}}, {"ready", "busy"}),
            (std::vector<std::string>{"001:002  SIM-1  ready", "001:003  -      busy"}));
  // One slot name is enough to bring in the slot column for all lines, with a dash for the dongle
  // without one. The shorter port 1-2 is padded to the five characters of 1-1.4.
  EXPECT_EQ(
      cli::DongleLines({{"001:002", "SIM-1", "1-1.4", "left"}, {"001:003", "", "1-2", ""}},
                       {"ready", "busy"}),
      (std::vector<std::string>{"001:002  1-1.4  SIM-1  left  ready", "001:003  1-2    -      -     busy"}));
}
