#pragma once
// A production run of write: the data file decoded once; round after round (one with
// --repeat until the operator stops) the units programmed, each with its own serial
// number, each recorded in the log and reported (text or JSON) as soon as it is done; at
// the end a tally and an honest exit status.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/production/DongleChoice.h"
#include "cli/production/DongleLink.h"
#include "cli/production/ExitStatus.h"
#include "cli/production/LineRecord.h"
#include "cli/production/RunReport.h"
#include "cli/production/UnitRun.h"
#include "cli/production/UnitSerial.h"

namespace cli {

// What a loop that ended before its first board says.
constexpr const char* NO_BOARD_PROGRAMMED = "no board was programmed";

struct WriteSessionOptions {
  std::string path;            // the data file as given
  std::string expectedDigest;  // 64 hexadecimal digits, or empty
  bool allowBlank = false;
  bool allowDamaged = false;  // write a file that looks damaged all the same
  bool verify = true;
  job::VerifyScope verifyScope = job::VerifyScope::Written;
  std::string logPath;                                 // --log, or empty
  bool json = false;                                   // --json: the result carries one object per unit
  std::string unitSerialAddress;                       // --unit-serial as given, or empty
  std::string unitSerialFile;                          // --unit-serial-file
  unsigned unitSerialSize = UNIT_SERIAL_DEFAULT_SIZE;  // --unit-serial-size
  std::string unitSerialFormat = "be";                 // --unit-serial-format
  bool unitSerialSizeGiven = false;                    // --unit-serial-size was given
  bool unitSerialFormatGiven = false;                  // --unit-serial-format was given
  bool unitSerialOverwrite = false;                    // --unit-serial-overwrite
  std::string record;                                  // --record STORE, or empty
  std::string spoolPath;                               // where its spool goes
  std::string unitSerialSeries;                        // --unit-serial-series NAME, or empty
  bool repeat = false;
  bool packed = false;        // --packed
  bool skipMatching = false;  // read each target first; skip the ones that hold the image
  // Every unit's lines carry its label, one unit or several (--all, --device more than once),
  // so that a script reads the same lines whatever number of boards is attached.
  bool labelled = false;
  std::string station;  // the station's name for the records, or empty
};

// Runs print (which reports the unit's lines) with the round's progress out of its way.
using UnitShow = std::function<void(const std::function<void()>& print)>;
// Called by a round's runner as each unit ends (from any thread): index in the order given.
// What it writes to a disk it writes before show, outside anything the other units wait for.
using UnitDone = std::function<void(unsigned index, UnitResult& unit, const UnitShow& show)>;
// Runs one round: every unit of the selection, numbers[i] (when given) placed in unit i's
// image; reports each unit through done once it has ended (each exactly once).
using RoundRunner = std::function<void(
    const UnitPlan& plan, const std::vector<std::optional<std::uint64_t>>& numbers, const UnitDone& done)>;

// Chooses the dongles once the options are checked, the log is open and the image is
// accepted, before the first round: sets how many units a round has and its runner, or
// returns the status that ends the command (having said why through report).
using DongleChooser = std::function<ExitStatus(RunReport& report, unsigned& units, RoundRunner& runRound)>;

// The options checked (usage errors before anything is opened), the log opened (before any
// dongle is touched), the data file loaded once and its image accepted, the dongles
// chosen, then the rounds. Every attempt gets a record, a refusal too. Returns 0 when every
// unit passed, else the status of the first that failed; a loop that programmed no board
// exits Usage.
ExitStatus RunWriteSession(RunReport& report, UsbLibraryChoice& library, const WriteSessionOptions& options,
                           const DongleChooser& choose);

// A round of the selection's units, each on a link of its own, all at the same time: with
// several, one for every dongle chosen, each with its labelled line of progress; else the
// one chosen (or the first found) as a unit alone. report and selection must outlive it.
RoundRunner UnitsRound(RunReport& report, const DongleSelection& selection, bool several);

}  // namespace cli
