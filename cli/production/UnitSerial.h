#pragma once
// The serial number of each unit a line programs: its place and form in the image, and the
// file that hands the numbers out to every station that shares it.
//
// A number is reserved for a unit before the unit's first write, then used (the unit
// passed) or returned (it failed, was interrupted, or its station died). Returned numbers
// go first to the next unit that asks, in this run or the next. The file holds the next
// fresh number, the returned ones and the reservations, each with the process that made it
// (id, host, start), so that a station killed mid-round leaves its numbers recoverable: any
// station on the same host that finds the process gone returns them. The file is changed
// under a lock (FILE.lock beside it, which every station waits for) by a new file, flushed
// and renamed over it. While nothing is returned or reserved the file is the next number as
// decimal text, as it always was, and such a file is read as that state.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cli {

enum class SerialFormat {
  BigEndian,     // be: binary, most significant byte first
  LittleEndian,  // le: binary, least significant byte first
  Ascii,         // ascii: decimal digits, zero-padded to the size
  Bcd,           // bcd: two decimal digits a byte, the first in the high nibble, zero-padded
};

constexpr unsigned UNIT_SERIAL_MIN_SIZE = 1;
constexpr unsigned UNIT_SERIAL_MAX_SIZE = 8;
constexpr unsigned UNIT_SERIAL_DEFAULT_SIZE = 4;

// Where and how a unit's number goes into its image.
struct UnitSerialLayout {
  std::uint32_t address = 0;  // target address of its first byte
  unsigned size = UNIT_SERIAL_DEFAULT_SIZE;
  SerialFormat format = SerialFormat::BigEndian;
};

// be, le, ascii or bcd. False for anything else.
bool ParseSerialFormat(const std::string& text, SerialFormat& format);
// The largest number size bytes hold in format (never the largest 64-bit value, which a
// file advanced past it could not say).
std::uint64_t MaxUnitSerial(unsigned size, SerialFormat format);
// What the largest number is, for refusals: "4 bytes big-endian end at 4294967295".
std::string UnitSerialCapacityText(unsigned size, SerialFormat format);

// --unit-serial's address: 0x and hexadecimal digits, or decimal digits. The size bytes
// must lie in the programmed part of the flash or the EEPROM, inside one 64-byte block.
// False with the reason in error.
bool ParseUnitSerialAddress(const std::string& text, unsigned size, std::uint32_t& address,
                            std::string& error);

// The number in the layout's form at its address (checked by ParseUnitSerialAddress) of an
// image laid out as a data file decodes. number must fit (MaxUnitSerial).
void PlaceUnitSerial(std::uint8_t* imageBuffer, const UnitSerialLayout& layout, std::uint64_t number);
// Whether every byte the number would take is erased (0xFF) in the image: a number written
// over data would change the firmware and still pass the read-back.
bool UnitSerialBytesErased(const std::uint8_t* imageBuffer, const UnitSerialLayout& layout);

// Decimal digits, optionally followed by one line end (the file as it always was). False for
// anything else, or a number beyond 64 bits.
bool ParseUnitSerial(const std::string& text, std::uint64_t& number);

// A number handed to a unit that has not ended yet, and who holds it.
struct SerialReservation {
  std::uint64_t number = 0;
  std::uint32_t pid = 0;
  std::string host;
  std::string started;  // platform::ProcessStartMark of pid when it reserved
};

// What the file holds.
struct SerialState {
  std::uint64_t next = 0;               // the first number never handed out
  std::vector<std::uint64_t> returned;  // rising, all below next
  std::vector<SerialReservation> reserved;
};

// The file's text: the plain decimal number, or one JSON object ({"next", "returned",
// "reserved": [{"number", "pid", "host", "started"}]}). False with the reason in error.
bool ParseSerialState(const std::string& text, SerialState& state, std::string& error);
// The text for state: the plain number while nothing is returned or reserved.
std::string SerialStateText(const SerialState& state);

// Whoever reserves: this process by default.
struct SerialOwner {
  std::uint32_t pid = 0;
  std::string host;
  std::string started;
  static SerialOwner ThisProcess();
};

// Whether the process that made a reservation may still be running: false only when it is
// on this host and no process with its id runs, or one does that started at another time
// (its id reused). A reservation of another host is left to a station of that host.
bool ReservationHolderAlive(const SerialReservation& reservation, const std::string& thisHost);

class SerialFile {
 public:
  // maxNumber: the largest number the units can hold. onWait is called once before each wait
  // for the lock when another station holds it.
  SerialFile(const std::string& path, std::uint64_t maxNumber, SerialOwner owner = SerialOwner::ThisProcess(),
             std::function<void()> onWait = {});

  const std::string& Path() const { return path; }

  // Reads the file without the lock: whether it holds a state with a number left. Refuses a
  // bad file before any dongle is touched.
  bool Check(std::string& error) const;
  // Returns the reservations of processes that are gone; recovered says how many.
  bool RecoverDead(unsigned& recovered, std::string& error);
  // Reserves count numbers for this owner (dead stations' numbers returned first): the
  // returned ones, lowest first, then fresh ones. All or none; false with the reason in
  // error, and then nothing was reserved.
  bool Reserve(unsigned count, std::vector<std::uint64_t>& numbers, std::string& error);
  // The unit that had number passed: the number is gone for good. On failure the file still
  // holds it as reserved, and once this process is gone a station gives it out again.
  bool Use(std::uint64_t number, std::string& error);
  // The unit that had number did not pass: the next unit gets it.
  bool Return(std::uint64_t number, std::string& error);

  // Reads the state under the lock (for a test, or a report).
  bool Read(SerialState& state, std::string& error);

 private:
  // Takes the lock, reads the state, lets change alter it (false: nothing is written) and
  // writes the state back when it changed.
  bool Update(const std::function<bool(SerialState&, std::string&)>& change, std::string& error);

  std::string path;
  std::uint64_t maxNumber;
  SerialOwner owner;
  std::function<void()> onWait;
};

}  // namespace cli
