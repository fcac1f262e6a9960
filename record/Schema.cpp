#include "record/Schema.h"

namespace record {

// Both stores take these statements as they stand; BIGINT is an integer to SQLite too.
const std::vector<std::vector<std::string>>& SchemaSteps() {
  static const std::vector<std::vector<std::string>> steps = {
      // 1: the tables.
      {
          "CREATE TABLE corvanta_schema (version INTEGER NOT NULL)",
          "CREATE TABLE attempts ("
          " attempt TEXT PRIMARY KEY, operation TEXT NOT NULL, time TEXT NOT NULL, host TEXT NOT NULL,"
          " station TEXT, slot TEXT, label TEXT, device_path TEXT, device_serial TEXT, dongle_firmware TEXT,"
          " file TEXT, image TEXT, unit_image TEXT, result TEXT NOT NULL, verify TEXT, reason TEXT,"
          " status INTEGER NOT NULL, duration_ms BIGINT NOT NULL, eeprom_blocks BIGINT NOT NULL,"
          " flash_blocks BIGINT NOT NULL, unit_serial BIGINT, unit_serial_series TEXT, serial_holder TEXT)",
          "CREATE TABLE serial_series ("
          " name TEXT PRIMARY KEY, next_number BIGINT NOT NULL, size INTEGER NOT NULL, format TEXT NOT NULL,"
          " address BIGINT NOT NULL, created TEXT NOT NULL)",
          // holder: who holds a reservation (this host's process, or a PostgreSQL session's
          // advisory lock_key); reserved_at: when, in the store's seconds; the rest says
          // where it went.
          "CREATE TABLE serial_numbers ("
          " series TEXT NOT NULL REFERENCES serial_series (name), number BIGINT NOT NULL,"
          " state TEXT NOT NULL CHECK (state IN ('reserved', 'used', 'returned')), attempt TEXT,"
          " station TEXT, host TEXT, process BIGINT, holder TEXT, lock_key BIGINT, changed TEXT NOT NULL,"
          " process_mark TEXT, reserved_at BIGINT,"
          " UNIQUE (series, number))",
      },
      // 2: what the questions look things up by.
      {
          "CREATE INDEX attempts_by_unit_serial ON attempts (unit_serial)",
          "CREATE INDEX attempts_by_image ON attempts (image)",
          "CREATE INDEX attempts_by_unit_image ON attempts (unit_image)",
          "CREATE INDEX attempts_by_time ON attempts (time)",
          "CREATE INDEX attempts_by_station ON attempts (station, time)",
          "CREATE INDEX serial_numbers_by_state ON serial_numbers (series, state, number)",
      },
  };
  return steps;
}

}  // namespace record
