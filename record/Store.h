#pragma once
// The line's record: every attempt a station makes and the serial numbers it gives, in a
// database that several stations may share. One interface, two stores: an SQLite file on
// one station, a PostgreSQL server for a line of them.
//
// Every call returns false with the reason in error (the store's name in it, its password
// never); a store serves the threads of one process one call at a time.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// winbase.h defines Yield() as nothing, which would take Store::Yield's name wherever
// windows.h comes first.
#ifdef Yield
#undef Yield
#endif

namespace record {

// One attempt at one unit: written in one transaction, once (AddAttempt of an attempt
// already there changes nothing). Empty text is null.
struct Attempt {
  std::string attempt;    // a unique id (NewAttemptId)
  std::string operation;  // write, verify, read, erase
  std::string time;       // UTC, ISO 8601 with milliseconds
  std::string host;
  std::string station;
  std::string slot;
  std::string label;
  std::string devicePath;
  std::string deviceSerial;
  std::string dongleFirmware;
  std::string file;
  std::string image;      // sha256:... of the data file's image
  std::string unitImage;  // sha256:... of the unit's image, its serial number in it
  std::string result;
  std::optional<std::string> verify;
  std::optional<std::string> reason;
  int status = 0;  // the unit's exit status; 0 is a pass
  std::uint64_t durationMs = 0;
  std::uint64_t eepromBlocks = 0;
  std::uint64_t flashBlocks = 0;
  std::optional<std::uint64_t> unitSerial;
  // The series the unit's number came from and the holder of its reservation: when both
  // are given, the same transaction marks the number used (status 0) or returned.
  std::string unitSerialSeries;
  std::string serialHolder;
};

// A 128-bit random id as text (the UUID form).
std::string NewAttemptId();

// How a number is laid into the image.
struct Series {
  std::string name;
  std::uint64_t next = 0;     // the next number never given
  unsigned size = 4;          // bytes, 1..8
  std::string format = "be";  // be, le, ascii (decimal digits), bcd
  std::uint32_t address = 0;  // target address of its first byte
};

// The largest number that size bytes of format hold; false when the pair is not one.
bool MaxSerialNumber(unsigned size, const std::string& format, std::uint64_t& max);

struct SeriesState {
  Series series;
  std::uint64_t used = 0;
  std::uint64_t reserved = 0;
  std::uint64_t returned = 0;
  std::vector<std::uint64_t> returnedNumbers;  // rising; the next units get these first
};

// A number held for one unit until AddAttempt (or Use, or Return) settles it.
struct Reservation {
  std::string series;
  std::uint64_t number = 0;
  std::string holder;
};

struct AttemptFilter {
  std::optional<std::uint64_t> unitSerial;
  std::string image;  // sha256:...: the data file's or the unit's image
  std::string station;
  std::string since;  // an ISO 8601 prefix: attempts at or after it
  std::optional<bool> passed;
};

struct YieldRow {
  std::string group;
  std::uint64_t units = 0;
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
  std::vector<std::pair<std::string, std::uint64_t>> reasons;  // most common first
};

enum class YieldBy { All, Day, Station, Slot, Image };

// How long a PostgreSQL reservation whose session ended stays reserved. A session also ends
// when a station that is still running loses the server (a restart, the network): its unit
// in flight finishes, and its number may already be on the board, its record in the spool.
// Given to another unit at once, that number would be on two boards; after this long the
// station has finished its unit, and sent its spool if it can.
constexpr std::uint32_t ABANDONED_AFTER_SECONDS = 300;

struct StoreOptions {
  // An SQLite file that is not there is refused rather than made (for commands that only
  // read).
  bool existing = false;
  // See ABANDONED_AFTER_SECONDS; the SQLite store asks this host's processes instead.
  std::uint32_t abandonedAfterSeconds = ABANDONED_AFTER_SECONDS;
};

class Store {
 public:
  virtual ~Store() = default;

  // text: sqlite:PATH or a bare path (an SQLite file, made when missing), or postgresql://...,
  // postgres://... or libpq's key=value form. Creates the schema on first use, upgrades an
  // older one, refuses a newer one. nullptr with the reason in error.
  static std::unique_ptr<Store> Open(const std::string& text, std::string& error,
                                     const StoreOptions& options = StoreOptions());

  // The store as messages name it, its password left out.
  virtual const std::string& Name() const = 0;
  // After a call failed: whether the store is still there (false once a server's session
  // was lost), so that a caller tells a store gone from a store that refused.
  virtual bool Reachable() const { return true; }

  virtual bool AddAttempt(const Attempt& attempt, std::string& error) = 0;
  // The attempt as it stands, its number not settled: what a spool keeps until it is sent.
  virtual bool KeepAttempt(const Attempt& attempt, std::string& error) = 0;
  virtual bool FindAttempts(const AttemptFilter& filter, std::vector<Attempt>& attempts,
                            std::string& error) = 0;
  // Units of writes, grouped, with the reasons of their failed attempts. A unit is the
  // attempts that gave one serial number of one series (a board retried is one unit; it
  // passed when one of them passed, and counts where and when that one ran, else its last),
  // or an attempt without a number.
  virtual bool Yield(YieldBy by, const std::string& since, std::vector<YieldRow>& rows,
                     std::string& error) = 0;
  virtual bool DeleteAttempt(const std::string& attempt, std::string& error) = 0;

  // A new series; refused when one has the name.
  virtual bool CreateSeries(const Series& series, std::string& error) = 0;
  // found is false (and true returned) when no series has the name.
  virtual bool ShowSeries(const std::string& name, SeriesState& state, bool& found, std::string& error) = 0;

  // A number for one unit of station: a returned one (the lowest) first, else the series'
  // next. Numbers reserved by holders that are gone (a process of this host that ended; on
  // PostgreSQL a session that ended, abandonedAfterSeconds after the reservation) are
  // returned first.
  virtual bool Reserve(const std::string& series, const std::string& station, Reservation& reservation,
                       std::string& error) = 0;
  // Settles a reservation without an attempt: used by attempt (which passed), or returned.
  virtual bool Use(const Reservation& reservation, const std::string& attempt, std::string& error) = 0;
  virtual bool Return(const Reservation& reservation, std::string& error) = 0;
  // Returns the numbers of holders that are gone, as Reserve does first; count says how many.
  virtual bool ReturnAbandoned(const std::string& series, std::uint64_t& count, std::string& error) = 0;
};

}  // namespace record
