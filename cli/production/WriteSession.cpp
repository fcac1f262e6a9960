#include "cli/production/WriteSession.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "cli/production/AttemptRecord.h"
#include "cli/production/DataFileInput.h"
#include "cli/production/DongleRun.h"
#include "cli/production/Files.h"
#include "cli/production/ParallelUnits.h"
#include "cli/production/UnitSerial.h"
#include "image/ImageDigest.h"
#include "image/TargetMap.h"
#include "platform/Arguments.h"
#include "platform/Interrupt.h"
#include "platform/Text.h"
#include "platform/Tick.h"

namespace cli {

namespace {

// The record must never be written into the data file, nor two records into one file.
bool RecordsApart(RunReport& report, const WriteSessionOptions& options) {
  const auto clash = [](const std::string& a, const std::string& b) {
    return !a.empty() && !b.empty() && SameFile(a, b);
  };
  if (!clash(options.logPath, options.path) && !clash(options.unitSerialFile, options.path) &&
      !clash(options.unitSerialFile, options.logPath))
    return true;
  report.Error(clash(options.unitSerialFile, options.logPath)
                   ? "--unit-serial-file and --log name the same file"
                   : std::string(clash(options.logPath, options.path) ? "--log" : "--unit-serial-file") +
                         " names the data file");
  return false;
}

// Where a session's unit serial numbers come from: the serial file, or a series of the
// line's record.
class UnitNumbers {
 public:
  virtual ~UnitNumbers() = default;
  // count numbers for this round's units, all or none; false with why in error.
  virtual bool Reserve(unsigned count, std::vector<std::uint64_t>& numbers, std::string& error) = 0;
  // The unit that had number ended: what its record carries so that the record's own
  // transaction settles the number (nothing for the file).
  virtual SerialSettlement Settlement(std::uint64_t number) = 0;
  // Settles number outside the unit's record (the file): used when passed, else returned.
  virtual bool Settle(std::uint64_t number, bool passed, std::string& error) = 0;
  // A number whose unit never started goes to the next unit.
  virtual bool Return(std::uint64_t number, std::string& error) = 0;
};

class FileNumbers : public UnitNumbers {
 public:
  explicit FileNumbers(SerialFile& file) : file(file) {}
  bool Reserve(unsigned count, std::vector<std::uint64_t>& numbers, std::string& error) override {
    return file.Reserve(count, numbers, error);
  }
  SerialSettlement Settlement(std::uint64_t) override { return {}; }
  bool Settle(std::uint64_t number, bool passed, std::string& error) override {
    return passed ? file.Use(number, error) : file.Return(number, error);
  }
  bool Return(std::uint64_t number, std::string& error) override { return file.Return(number, error); }

 private:
  SerialFile& file;
};

// A series of the line's record: each number reserved in a transaction of its own, and
// used or returned in the transaction of its unit's record. Numbers that could not be
// returned while the store was lost are returned once it is back.
class SeriesNumbers : public UnitNumbers {
 public:
  SeriesNumbers(LineRecord& line, std::string series, std::string station)
      : line(line), series(std::move(series)), station(std::move(station)) {}

  bool Reserve(unsigned count, std::vector<std::uint64_t>& numbers, std::string& error) override {
    ReturnLeftOver();
    numbers.clear();
    std::vector<record::Reservation> made;
    for (unsigned i = 0; i < count; ++i) {
      record::Reservation r;
      record::Store* store = line.Store();
      if (store == nullptr || !store->Reserve(series, station, r, error)) {
        if (store == nullptr) error = "the record " + line.Name() + " is not reachable";
        line.NoteFailure();
        for (const record::Reservation& back : made) ReturnOne(back);
        return false;
      }
      made.push_back(r);
    }
    for (const record::Reservation& r : made) {
      held[r.number] = r;
      numbers.push_back(r.number);
    }
    return true;
  }
  SerialSettlement Settlement(std::uint64_t number) override {
    const auto found = held.find(number);
    if (found == held.end()) return {};
    SerialSettlement settlement{found->second.series, found->second.holder};
    held.erase(found);
    return settlement;
  }
  bool Settle(std::uint64_t, bool, std::string&) override { return true; }
  bool Return(std::uint64_t number, std::string&) override {
    const auto found = held.find(number);
    if (found == held.end()) return true;
    ReturnOne(found->second);
    held.erase(found);
    return true;
  }

 private:
  void ReturnOne(const record::Reservation& r) {
    std::string ignored;
    record::Store* store = line.Store();
    if (store != nullptr && store->Return(r, ignored)) return;
    line.NoteFailure();
    leftOver.push_back(r);
  }
  void ReturnLeftOver() {
    std::vector<record::Reservation> pending;
    pending.swap(leftOver);
    for (const record::Reservation& r : pending) ReturnOne(r);
  }

  LineRecord& line;
  std::string series, station;
  std::map<std::uint64_t, record::Reservation> held;
  std::vector<record::Reservation> leftOver;
};

// --unit-serial-series NAME: the series' address, size and format are the numbers'; none of
// the serial file's options goes with it.
bool SeriesChecked(RunReport& report, const WriteSessionOptions& options) {
  if (options.unitSerialSeries.empty()) return true;
  if (options.record.empty()) {
    report.Error("--unit-serial-series " + options.unitSerialSeries +
                 " needs --record STORE, the line's record that holds the series");
    return false;
  }
  std::vector<std::string> clashes;
  if (!options.unitSerialAddress.empty()) clashes.push_back("--unit-serial");
  if (!options.unitSerialFile.empty()) clashes.push_back("--unit-serial-file");
  if (options.unitSerialSizeGiven) clashes.push_back("--unit-serial-size");
  if (options.unitSerialFormatGiven) clashes.push_back("--unit-serial-format");
  if (clashes.empty()) return true;
  std::string names;
  for (std::size_t i = 0; i < clashes.size(); ++i)
    names += (i == 0 ? "" : i + 1 == clashes.size() ? " and " : ", ") + clashes[i];
  report.Error("--unit-serial-series " + options.unitSerialSeries +
               " takes the numbers' address, size and format from the series: " + names +
               (clashes.size() == 1 ? " conflicts" : " conflict") + " with it");
  return false;
}

// The series' layout, read from the store once it is open.
bool SeriesLayout(RunReport& report, const WriteSessionOptions& options, LineRecord& line,
                  UnitSerialLayout& layout) {
  record::SeriesState state;
  bool found = false;
  std::string error;
  if (line.Store() == nullptr || !line.Store()->ShowSeries(options.unitSerialSeries, state, found, error)) {
    report.Error(error + "; nothing was sent to the dongle");
    return false;
  }
  if (!found) {
    report.Error("the record " + line.Name() + " has no series named " + options.unitSerialSeries +
                 " (" CORVANTA_PROGRAM_NAME " series create " + options.unitSerialSeries +
                 " ...); nothing was sent to the dongle");
    return false;
  }
  layout.size = state.series.size;
  if (!ParseSerialFormat(state.series.format, layout.format) ||
      !ParseUnitSerialAddress(platform::Format("0x%06X", static_cast<unsigned>(state.series.address)),
                              layout.size, layout.address, error)) {
    report.Error(
        "the series " + options.unitSerialSeries + " of " + line.Name() + ": " +
        (error.empty() ? "its format " + state.series.format + " is not one of be, le, ascii, bcd" : error) +
        "; nothing was sent to the dongle");
    return false;
  }
  return true;
}

// --unit-serial ADDR with its --unit-serial-file, size and format: where and how the numbers
// go, and the file that hands them out; both absent without them.
bool UnitSerials(RunReport& report, const WriteSessionOptions& options,
                 std::optional<UnitSerialLayout>& layout, std::unique_ptr<SerialFile>& serials) {
  if (options.unitSerialAddress.empty() != options.unitSerialFile.empty()) {
    report.Error("--unit-serial ADDR and --unit-serial-file FILE go together");
    return false;
  }
  if (options.unitSerialAddress.empty()) return true;
  UnitSerialLayout wanted;
  wanted.size = options.unitSerialSize;
  if (wanted.size < UNIT_SERIAL_MIN_SIZE || wanted.size > UNIT_SERIAL_MAX_SIZE) {
    report.Error("--unit-serial-size " + std::to_string(wanted.size) + ": a unit serial takes 1 to 8 bytes");
    return false;
  }
  if (!ParseSerialFormat(options.unitSerialFormat, wanted.format)) {
    report.Error("--unit-serial-format " + options.unitSerialFormat + ": not one of be, le, ascii, bcd");
    return false;
  }
  std::string error;
  if (!ParseUnitSerialAddress(options.unitSerialAddress, wanted.size, wanted.address, error)) {
    report.Error(error);
    return false;
  }
  auto file = std::make_unique<SerialFile>(
      options.unitSerialFile, MaxUnitSerial(wanted.size, wanted.format), SerialOwner::ThisProcess(),
      [&report, &options] {
        report.Note("waiting for " + options.unitSerialFile + ".lock, which another station holds");
      });
  if (!file->Check(error)) {
    report.Error(error + " (" + UnitSerialCapacityText(wanted.size, wanted.format) +
                 "); nothing was sent to the dongle");
    return false;
  }
  layout = wanted;
  serials = std::move(file);
  return true;
}

// Before the first round: the number's bytes are free in the image (a number written over
// code would pass the read-back).
bool SerialBytesFree(RunReport& report, const WriteSessionOptions& options, const std::uint8_t* imageBuffer,
                     const UnitSerialLayout& layout) {
  if (options.unitSerialOverwrite || UnitSerialBytesErased(imageBuffer, layout)) return true;
  report.Error(platform::Format(
      "%s 0x%06X: the image holds data in the %u bytes from there; the number would overwrite "
      "it "
      "(choose erased 0xFF bytes, or --unit-serial-overwrite); nothing was sent to the dongle",
      options.unitSerialSeries.empty() ? "--unit-serial" : ("the series " + options.unitSerialSeries).c_str(),
      static_cast<unsigned>(layout.address), layout.size));
  return false;
}

// Before the first round: the numbers of a station that stopped go back to the file.
bool ReadyUnitSerials(RunReport& report, const WriteSessionOptions& options, const std::uint8_t* imageBuffer,
                      const UnitSerialLayout& layout, SerialFile& serials) {
  if (!SerialBytesFree(report, options, imageBuffer, layout)) return false;
  unsigned recovered = 0;
  std::string error;
  if (!serials.RecoverDead(recovered, error)) {
    report.Error(error + "; nothing was sent to the dongle");
    return false;
  }
  if (recovered > 0)
    report.Note(platform::Format("%u unit serial %s reserved by a station that stopped went back to %s",
                                 recovered, recovered == 1 ? "number" : "numbers",
                                 options.unitSerialFile.c_str()));
  return true;
}

bool OpenLog(RunReport& report, AttemptLog& records) {
  std::string error;
  if (records.Open(report, error)) return true;
  report.Error(error + "; nothing was sent to the dongle");
  return false;
}

// The checks of the decoded image that come before anything is sent: a board is erased
// only for the image the user meant.
bool AcceptImage(RunReport& report, const WriteSessionOptions& options, const std::uint8_t* imageBuffer,
                 const std::string& digest) {
  if (!options.expectedDigest.empty() && digest != options.expectedDigest) {
    report.Error(digest.empty()
                     ? "the image's SHA-256 could not be computed, so --expect-image cannot be checked"
                     : "the data file's image is sha256:" + digest + ", not the expected sha256:" +
                           options.expectedDigest + "; nothing was sent to the dongle");
    return false;
  }
  std::uint32_t blocks = 0;
  for (const image::TargetMemory* memory : image::TARGET_MEMORIES)
    blocks += memory->NonBlankBlocks(imageBuffer);
  if (blocks == 0 && !options.allowBlank) {
    report.Error(
        "the data file holds no data; nothing would be written after the erase (--allow-blank erases the "
        "target all the same)");
    return false;
  }
  return true;
}

// The data file loaded once, its digest shown and its image accepted: what every unit
// programs.
ExitStatus LoadImage(RunReport& report, const WriteSessionOptions& options, DataFileStore& store,
                     std::string& digest) {
  image::DecodeStats stats;
  image::LoadResult loaded;
  const ExitStatus status = LoadDataFileFor(report, options.path, store, stats, loaded);
  if (status != ExitStatus::Ok) return status;
  // A file that decodes is not yet the file that was made: the checks that need its bytes.
  const std::vector<std::string> doubts = DataFileDoubts(options.path, store, stats);
  // The units program the decoded image; the file's bytes are not needed again.
  store.ReleaseRawBuffer();
  digest = image::ImageSha256(store.imageBuffer);
  if (!digest.empty()) report.Detail("Image: sha256:" + digest);
  if (!AcceptImage(report, options, store.imageBuffer, digest)) return ExitStatus::DataFile;
  for (const std::string& doubt : doubts)
    report.Error(DAMAGED_PREFIX + doubt +
                 (options.allowDamaged ? std::string("; written all the same (--allow-damaged)")
                                       : std::string("; nothing was sent to the dongle (--allow-damaged "
                                                     "writes it all the same)")));
  return doubts.empty() || options.allowDamaged ? ExitStatus::Ok : ExitStatus::DataFile;
}

// The rounds of one session and what they add up to.
class Rounds {
 public:
  Rounds(RunReport& report, UsbLibraryChoice& library, const WriteSessionOptions& options,
         const UnitPlan& plan, AttemptLog& records, UnitNumbers* serials, SerialFile* serialFile,
         LineRecord* line, unsigned units)
      : report(report),
        library(library),
        options(options),
        plan(plan),
        records(records),
        serials(serials),
        serialFile(serialFile),
        line(line),
        units(units) {}

  // Round after round until the operator stops (one round without --repeat), an interrupt,
  // or a record that could not be kept. Three Enters and a q are three boards: the operator
  // puts each board in its fixture and then says so, the first one too.
  void Run(const RoundRunner& runRound) {
    // Caught at the prompt too: Ctrl-C there ends the loop as q does.
    InterruptsCaught caught;
    for (unsigned round = 1;;) {
      if (options.repeat && !report.NextBoard()) break;
      if (options.repeat && platform::InterruptRequested()) break;
      std::vector<std::optional<std::uint64_t>> numbers(units);
      // A round the record cannot take waits: the operator tries again (--repeat).
      if (!RecordReady() || !NumberUnits(numbers)) {
        if (options.repeat && !recordFailed) continue;
        recordFailed = true;
        break;
      }
      statuses.assign(units, ExitStatus::Ok);
      roundFailed.clear();
      if (options.repeat) report.RoundBegins();
      runRound(plan, numbers, [this](unsigned index, UnitResult& unit, const UnitShow& show) {
        UnitEnded(index, unit, show);
      });
      EndRound();
      if (options.repeat) report.Detail(Tally(round));
      ++round;
      if (line != nullptr && line->Lost() && options.repeat && !interrupted && !recordFailed)
        report.Error("the record " + line->Name() +
                     " was lost during the round; its units' records wait in " + line->SpoolPath() +
                     ", and the next board waits until it is back");
      if (!options.repeat || interrupted || recordFailed) break;
    }
    if (serialFailed) SayNumbersLeft();
    if (options.repeat) {
      report.Detail(platform::Format("%u %s: %u passed, %u failed", total, total == 1 ? "unit" : "units",
                                     passedCount, total - passedCount));
      if (total == 0) report.Error(NO_BOARD_PROGRAMMED);
    }
    if (records.Spooled()) {
      const std::uint64_t waiting = line->Spooled();
      report.Error(platform::Format(
          "%llu %s of this run wait%s in the spool %s, not in %s: sent when a run reaches it again, or by "
          "%s records --sync",
          static_cast<unsigned long long>(waiting), waiting == 1 ? "record" : "records",
          waiting == 1 ? "s" : "", line->SpoolPath().c_str(), line->Name().c_str(), CORVANTA_PROGRAM_NAME));
      recordFailed = true;
    }
  }

  ExitStatus Status() const {
    if (firstFailure != ExitStatus::Ok) return firstFailure;
    // A loop that programmed nothing has nothing to show for itself.
    if (options.repeat && total == 0) return ExitStatus::Usage;
    return recordFailed ? ExitStatus::Usage : ExitStatus::Ok;
  }

 private:
  // After each round of the loop: the session's count so far, its yield, and which units of
  // this round failed, by their labels.
  std::string Tally(unsigned round) const {
    std::string line = platform::Format("Round %u: %u %s: %u passed, %u failed, yield %.1f%%", round, total,
                                        total == 1 ? "unit" : "units", passedCount, total - passedCount,
                                        total == 0 ? 0.0 : 100.0 * passedCount / total);
    for (std::size_t i = 0; i < roundFailed.size(); ++i)
      line += (i == 0 ? "; failed: " : ", ") + roundFailed[i];
    return line;
  }

  // Before a round: the line's record is there (reopened, its spool sent, when it was
  // lost). False when it is not: recordFailed when it refused, else it may come back.
  bool RecordReady() {
    if (line == nullptr) return true;
    std::string error, notes;
    const RecordState state = line->Ready(error, notes);
    if (!notes.empty()) report.Note(notes);
    if (state == RecordState::Ready) return true;
    if (state == RecordState::Refused) recordFailed = true;
    report.Error(error + "; nothing was sent to the dongle" + StillWaiting(state));
    return false;
  }

  std::string StillWaiting(RecordState state) const {
    return options.repeat && state == RecordState::Lost
               ? " (press Enter to try again once the record is back, q to stop)"
               : std::string();
  }

  // The round's serial numbers, reserved before any unit's first write; false when the
  // reservation cannot be written, and then every target is untouched.
  bool NumberUnits(std::vector<std::optional<std::uint64_t>>& numbers) {
    if (serials == nullptr) return true;
    std::vector<std::uint64_t> reserved;
    std::string error;
    if (!serials->Reserve(units, reserved, error)) {
      const bool lost = line != nullptr && line->Lost();
      report.Error(error + "; nothing was sent to the dongle" +
                   StillWaiting(lost ? RecordState::Lost : RecordState::Refused));
      if (!lost) recordFailed = true;
      return false;
    }
    for (unsigned i = 0; i < units; ++i) numbers[i] = reserved[i];
    unsettled = reserved;
    return true;
  }

  // From any unit's thread: its number used or returned, then its record, each on the disk
  // before the unit is shown; neither under a lock that another unit waits for.
  void UnitEnded(unsigned index, UnitResult& unit, const UnitShow& show) {
    std::string serialError;
    // A series' number is settled in the transaction of the unit's record: what it carries.
    SerialSettlement settlement;
    if (serials != nullptr && unit.unitSerial) {
      const bool passed = unit.Passed();
      {
        std::lock_guard<std::mutex> hold(reporting);
        settlement = serials->Settlement(*unit.unitSerial);
      }
      if (!serials->Settle(*unit.unitSerial, passed, serialError)) {
        if (passed) FailUnmarked(unit, serialError);
      } else {
        serialError.clear();
      }
      std::lock_guard<std::mutex> hold(reporting);
      unsettled.erase(std::remove(unsettled.begin(), unsettled.end(), *unit.unitSerial), unsettled.end());
      if (!serialError.empty()) serialFailed = recordFailed = true;
    }
    const KeptRecord kept = KeepUnit(records, unit, plan.imageDigest, settlement);
    show([&] {
      std::lock_guard<std::mutex> hold(reporting);
      // A failed unit's number that could not go back: its reason is the unit's own otherwise.
      if (!serialError.empty() && unit.Reason() != serialError) report.Error(serialError);
      library.NoteOnce(report, unit.link);
      const std::string prefix = units > 1 || options.labelled ? unit.label + ": " : std::string();
      ShowUnit(records, report, unit, kept, prefix);
      if (!kept.kept) recordFailed = true;
      // A store that is there and refused the record: it waits in the spool, and the loop ends.
      if (records.Spooled() && !line->Lost()) recordFailed = true;
      if (index < statuses.size()) statuses[index] = unit.status;
      ++total;
      if (unit.Passed())
        ++passedCount;
      else
        roundFailed.push_back(unit.label);
      if (unit.status == ExitStatus::Interrupted) interrupted = true;
    });
  }

  // A board that passed but whose number the file does not hold as used: once this station
  // is gone the number goes to another board, so this one must not be reported passed.
  static void FailUnmarked(UnitResult& unit, std::string& error) {
    error += "; unit serial " + std::to_string(*unit.unitSerial) +
             " is on this board but not marked used, so the board failed (program it again once the "
             "file can be written); the station stops";
    unit.status = ExitStatus::Usage;
    (unit.verify ? unit.verify->reason : unit.run.reason) = error;
  }

  // After a serial file that could not be written: the numbers it still holds for this
  // station, which the next station to start gives back.
  void SayNumbersLeft() {
    SerialState state;
    std::string error;
    if (serialFile == nullptr) return;
    if (!serialFile->Read(state, error)) {
      report.Error(error);
      return;
    }
    const SerialOwner self = SerialOwner::ThisProcess();
    std::string held;
    for (const SerialReservation& reservation : state.reserved)
      if (reservation.pid == self.pid && reservation.host == self.host)
        held += (held.empty() ? "" : ", ") + std::to_string(reservation.number);
    if (held.empty()) return;
    report.Error(serialFile->Path() + " still holds unit serial " + held +
                 " as reserved by this station; the next station to start gives them back");
  }

  void EndRound() {
    // Units end in any order; the first failure is the first in the order given.
    for (unsigned i = 0; i < units && firstFailure == ExitStatus::Ok; ++i) firstFailure = statuses[i];
    // A number whose unit never got it back (it never started) goes to the next unit.
    for (std::uint64_t number : unsettled) {
      std::string error;
      if (!serials->Return(number, error)) {
        report.Error(error);
        serialFailed = recordFailed = true;
      }
    }
    unsettled.clear();
  }

  RunReport& report;
  UsbLibraryChoice& library;
  const WriteSessionOptions& options;
  const UnitPlan& plan;
  AttemptLog& records;
  UnitNumbers* serials;                  // null without --unit-serial or --unit-serial-series
  SerialFile* serialFile;                // null without --unit-serial-file
  LineRecord* line;                      // null without --record
  std::vector<std::uint64_t> unsettled;  // this round's numbers not yet used or returned
  const unsigned units;
  std::mutex reporting;
  std::vector<ExitStatus> statuses;
  std::vector<std::string> roundFailed;  // labels, as they ended
  ExitStatus firstFailure = ExitStatus::Ok;
  bool recordFailed = false;  // a log line or the serial file that could not be written
  bool serialFailed = false;  // the serial file could not be written
  bool interrupted = false;
  unsigned total = 0, passedCount = 0;
};

}  // namespace

ExitStatus RunWriteSession(RunReport& out, UsbLibraryChoice& library, const WriteSessionOptions& options,
                           const DongleChooser& choose) {
  AttemptOptions recordOptions;
  recordOptions.operation = "write";
  recordOptions.file = platform::ArgumentAsGiven(options.path);
  recordOptions.logPath = options.logPath;
  recordOptions.json = options.json;
  recordOptions.station = options.station;
  const std::unique_ptr<LineRecord> line =
      options.record.empty() ? nullptr : std::make_unique<LineRecord>(options.record, options.spoolPath);
  recordOptions.line = line.get();
  AttemptLog records(recordOptions);
  // Until the units run, what is said is kept for the record of a refusal.
  AttemptReport report(out, options.json);
  // Everything that can be refused is refused before a file is opened or a dongle touched.
  std::optional<UnitSerialLayout> layout;
  std::unique_ptr<SerialFile> serials;
  if (!RecordsApart(report, options) || !SeriesChecked(report, options) ||
      !UnitSerials(report, options, layout, serials))
    return Refused(records, report, out, ExitStatus::Usage);
  // The log, then the line's record: a store that cannot be reached refuses the run here.
  if (!OpenLog(report, records)) return Refused(records, report, out, ExitStatus::Usage);
  std::unique_ptr<UnitNumbers> numbers;
  if (serials) numbers = std::make_unique<FileNumbers>(*serials);
  if (!options.unitSerialSeries.empty()) {
    UnitSerialLayout fromSeries;
    if (!SeriesLayout(report, options, *line, fromSeries))
      return Refused(records, report, out, ExitStatus::Usage);
    layout = fromSeries;
    numbers = std::make_unique<SeriesNumbers>(*line, options.unitSerialSeries, options.station);
  }
  DataFileStore store;
  std::string digest;
  const ExitStatus loaded = LoadImage(report, options, store, digest);
  if (loaded != ExitStatus::Ok) return Refused(records, report, out, loaded, digest);
  if (serials && !ReadyUnitSerials(report, options, store.imageBuffer, *layout, *serials))
    return Refused(records, report, out, ExitStatus::Usage, digest);
  if (!serials && layout && !SerialBytesFree(report, options, store.imageBuffer, *layout))
    return Refused(records, report, out, ExitStatus::Usage, digest);

  unsigned units = 1;
  RoundRunner runRound;
  const ExitStatus chosen = choose(report, units, runRound);
  if (chosen != ExitStatus::Ok) return Refused(records, report, out, chosen, digest);

  UnitPlan plan;
  plan.file = options.path;
  plan.imageBuffer = store.imageBuffer;
  plan.imageDigest = digest;
  plan.verify = options.verify;
  plan.verifyScope = options.verifyScope;
  plan.unitSerial = layout;
  plan.packed = options.packed;
  plan.skipMatching = options.skipMatching;
  Rounds rounds(out, library, options, plan, records, numbers.get(), serials.get(), line.get(), units);
  rounds.Run(runRound);
  return rounds.Status();
}

RoundRunner UnitsRound(RunReport& report, const DongleSelection& selection, bool several) {
  return [&report, &selection, several](const UnitPlan& plan,
                                        const std::vector<std::optional<std::uint64_t>>& numbers,
                                        const UnitDone& done) {
    const std::vector<ChosenDongle>& chosen = selection.chosen;
    const std::size_t count = several ? chosen.size() : 1;
    const std::vector<std::string> labels = UnitLabels(chosen);
    const std::unique_ptr<UnitsProgress> progress =
        report.Progress(several ? labels : std::vector<std::string>{});
    RunAtOnce(count, [&](std::size_t index) {
      DongleLink link(selection.walk, index < chosen.size() ? chosen[index].device : nullptr);
      ProgressLine& line = progress->Line(index);
      UnitResult unit = RunUnit(plan, link, line, index < numbers.size() ? numbers[index] : std::nullopt,
                                platform::GetTickCount);
      if (index < chosen.size()) {
        unit.device = chosen[index].unit;
        unit.label = labels[index];
      }
      line.Say(unit.verify ? unit.verify->text : unit.run.text);
      // The unit's lines go out as soon as it is done, above the others; its record before them.
      done(static_cast<unsigned>(index), unit,
           [&](const std::function<void()>& print) { progress->Above(print); });
    });
    progress->Finish();
  };
}

}  // namespace cli
