#include "cli/production/WriteSession.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "cli/production/DataFileInput.h"
#include "cli/production/DongleRun.h"
#include "cli/production/Files.h"
#include "cli/production/ParallelUnits.h"
#include "cli/production/UnitLog.h"
#include "cli/production/UnitSerial.h"
#include "image/ImageDigest.h"
#include "image/TargetMap.h"
#include "platform/Arguments.h"
#include "platform/SharedFile.h"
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
// code would pass the read-back), and the numbers of a station that stopped go back.
bool ReadyUnitSerials(RunReport& report, const WriteSessionOptions& options, const std::uint8_t* imageBuffer,
                      const UnitSerialLayout& layout, SerialFile& serials) {
  if (!options.unitSerialOverwrite && !UnitSerialBytesErased(imageBuffer, layout)) {
    report.Error(platform::Format(
        "--unit-serial 0x%06X: the image holds data in the %u bytes from there; the number would overwrite "
        "it "
        "(choose erased 0xFF bytes, or --unit-serial-overwrite); nothing was sent to the dongle",
        static_cast<unsigned>(layout.address), layout.size));
    return false;
  }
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

bool OpenLog(RunReport& report, const std::string& path, UnitLog& log) {
  std::string error;
  if (path.empty() || log.Open(path, error)) return true;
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
  const ExitStatus status = LoadDataFileFor(report, options.path, store, stats, loaded, !options.json);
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

UnitRecord RecordOf(const UnitPlan& plan, const UnitResult& unit, const std::string& host) {
  UnitRecord record;
  record.time = platform::UtcTimestamp();
  record.host = host;
  record.devicePath = unit.device.path;
  record.deviceSerial = unit.device.serial;
  record.file = platform::ArgumentAsGiven(plan.file);
  record.image = plan.imageDigest.empty() ? std::string() : "sha256:" + plan.imageDigest;
  record.result = unit.run.text;
  if (unit.verify) record.verify = unit.verify->text;
  record.status = static_cast<int>(unit.status);
  record.durationMs = unit.durationMs;
  record.eepromBlocks = unit.eepromBlocks;
  record.flashBlocks = unit.flashBlocks;
  record.unitSerial = unit.unitSerial;
  return record;
}

// The rounds of one session and what they add up to.
class Rounds {
 public:
  Rounds(RunReport& report, UsbLibraryChoice& library, const WriteSessionOptions& options,
         const UnitPlan& plan, UnitLog& log, SerialFile* serials, unsigned units)
      : report(report),
        library(library),
        options(options),
        plan(plan),
        log(log),
        serials(serials),
        units(units),
        host(platform::HostName()) {}

  // Round after round until the operator stops (one round without --repeat), an interrupt,
  // or a record that could not be kept. Three Enters and a q are three boards: the operator
  // puts each board in its fixture and then says so, the first one too.
  void Run(const RoundRunner& runRound) {
    for (;;) {
      if (options.repeat && !report.NextBoard()) break;
      std::vector<std::optional<std::uint64_t>> numbers(units);
      if (!NumberUnits(numbers)) break;
      statuses.assign(units, ExitStatus::Ok);
      {
        InterruptsCaught caught;
        runRound(plan, numbers, [this](unsigned index, UnitResult& unit) { UnitEnded(index, unit); });
      }
      EndRound();
      if (!options.repeat || interrupted || recordFailed) break;
    }
    if (options.repeat)
      report.Detail(platform::Format("%u %s: %u passed, %u failed", total, total == 1 ? "unit" : "units",
                                     passedCount, total - passedCount));
  }

  ExitStatus Status() const {
    if (firstFailure != ExitStatus::Ok) return firstFailure;
    return recordFailed ? ExitStatus::Usage : ExitStatus::Ok;
  }

 private:
  // The round's serial numbers, reserved before any unit's first write; false when the
  // reservation cannot be written, and then every target is untouched.
  bool NumberUnits(std::vector<std::optional<std::uint64_t>>& numbers) {
    if (serials == nullptr) return true;
    std::vector<std::uint64_t> reserved;
    std::string error;
    if (!serials->Reserve(units, reserved, error)) {
      report.Error(error + "; nothing was sent to the dongle");
      recordFailed = true;
      return false;
    }
    for (unsigned i = 0; i < units; ++i) numbers[i] = reserved[i];
    unsettled = reserved;
    return true;
  }

  // From any unit's thread: the unit's record on the disk, then its lines.
  void UnitEnded(unsigned index, const UnitResult& unit) {
    const Json object = ToJson(RecordOf(plan, unit, host));
    std::lock_guard<std::mutex> hold(reporting);
    std::string error;
    // Its number used or returned, on the disk before the unit is logged or reported done.
    if (serials != nullptr && unit.unitSerial &&
        !(unit.Passed() ? serials->Use(*unit.unitSerial, error) : serials->Return(*unit.unitSerial, error))) {
      report.Error(error);
      recordFailed = true;
      error.clear();
    }
    if (unit.unitSerial)
      unsettled.erase(std::remove(unsettled.begin(), unsettled.end(), *unit.unitSerial), unsettled.end());
    if (log.IsOpen() && !log.Append(object, error)) {
      report.Error(error + "; no further unit is started");
      recordFailed = true;
    }
    library.NoteOnce(report, unit.link);
    const std::string prefix = units > 1 || options.labelled ? unit.device.Label() + ": " : std::string();
    const std::string line = options.json ? JsonLine(object) : std::string();
    report.UnitDone(unit, prefix, options.json ? &line : nullptr);
    if (index < statuses.size()) statuses[index] = unit.status;
    ++total;
    if (unit.Passed()) ++passedCount;
    if (unit.status == ExitStatus::Interrupted) interrupted = true;
  }

  void EndRound() {
    // Units end in any order; the first failure is the first in the order given.
    for (unsigned i = 0; i < units && firstFailure == ExitStatus::Ok; ++i) firstFailure = statuses[i];
    // A number whose unit never got it back (it never started) goes to the next unit.
    for (std::uint64_t number : unsettled) {
      std::string error;
      if (!serials->Return(number, error)) {
        report.Error(error);
        recordFailed = true;
      }
    }
    unsettled.clear();
  }

  RunReport& report;
  UsbLibraryChoice& library;
  const WriteSessionOptions& options;
  const UnitPlan& plan;
  UnitLog& log;
  SerialFile* serials;                   // null without --unit-serial
  std::vector<std::uint64_t> unsettled;  // this round's numbers not yet used or returned
  const unsigned units;
  const std::string host;
  std::mutex reporting;
  std::vector<ExitStatus> statuses;
  ExitStatus firstFailure = ExitStatus::Ok;
  bool recordFailed = false;  // a log line or the serial file that could not be written
  bool interrupted = false;
  unsigned total = 0, passedCount = 0;
};

}  // namespace

ExitStatus RunWriteSession(RunReport& report, UsbLibraryChoice& library, const WriteSessionOptions& options,
                           const DongleChooser& choose) {
  // Everything that can be refused is refused before a file is opened or a dongle touched.
  std::optional<UnitSerialLayout> layout;
  std::unique_ptr<SerialFile> serials;
  if (!RecordsApart(report, options) || !UnitSerials(report, options, layout, serials))
    return ExitStatus::Usage;
  UnitLog log;
  if (!OpenLog(report, options.logPath, log)) return ExitStatus::Usage;
  DataFileStore store;
  std::string digest;
  const ExitStatus loaded = LoadImage(report, options, store, digest);
  if (loaded != ExitStatus::Ok) return loaded;
  if (layout && !ReadyUnitSerials(report, options, store.imageBuffer, *layout, *serials))
    return ExitStatus::Usage;

  unsigned units = 1;
  RoundRunner runRound;
  const ExitStatus chosen = choose(units, runRound);
  if (chosen != ExitStatus::Ok) return chosen;

  UnitPlan plan;
  plan.file = options.path;
  plan.imageBuffer = store.imageBuffer;
  plan.imageDigest = digest;
  plan.verify = options.verify;
  plan.verifyScope = options.verifyScope;
  plan.unitSerial = layout;
  plan.packed = options.packed;
  plan.skipMatching = options.skipMatching;
  Rounds rounds(report, library, options, plan, log, serials.get(), units);
  rounds.Run(runRound);
  return rounds.Status();
}

RoundRunner UnitsRound(RunReport& report, const DongleSelection& selection, bool several) {
  return [&report, &selection, several](const UnitPlan& plan,
                                        const std::vector<std::optional<std::uint64_t>>& numbers,
                                        const UnitDone& done) {
    const std::vector<ChosenDongle>& chosen = selection.chosen;
    const std::size_t count = several ? chosen.size() : 1;
    const std::unique_ptr<UnitsProgress> progress =
        report.Progress(several ? UnitLabels(chosen) : std::vector<std::string>{});
    RunAtOnce(count, [&](std::size_t index) {
      DongleLink link(selection.walk, index < chosen.size() ? chosen[index].device : nullptr);
      ProgressLine& line = progress->Line(index);
      UnitResult unit = RunUnit(plan, link, line, index < numbers.size() ? numbers[index] : std::nullopt,
                                platform::GetTickCount);
      if (index < chosen.size()) unit.device = chosen[index].unit;
      line.Say(unit.verify ? unit.verify->text : unit.run.text);
      // The unit's lines (and its log line) go out as soon as it is done, above the others.
      progress->Above([&] { done(static_cast<unsigned>(index), unit); });
    });
    progress->Finish();
  };
}

}  // namespace cli
