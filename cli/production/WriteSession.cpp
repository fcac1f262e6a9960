#include "cli/production/WriteSession.h"

#include <mutex>

#include "cli/production/DataFileInput.h"
#include "cli/production/DongleRun.h"
#include "cli/production/Files.h"
#include "cli/production/ParallelUnits.h"
#include "cli/production/UnitLog.h"
#include "cli/production/UnitSerial.h"
#include "image/ImageDigest.h"
#include "image/TargetMap.h"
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

// --unit-serial ADDR with its --unit-serial-file: the address, absent without them.
bool UnitSerialAddress(RunReport& report, const WriteSessionOptions& options,
                       std::optional<std::uint32_t>& address) {
  if (options.unitSerialAddress.empty() != options.unitSerialFile.empty()) {
    report.Error("--unit-serial ADDR and --unit-serial-file FILE go together");
    return false;
  }
  if (options.unitSerialAddress.empty()) return true;
  std::uint32_t value = 0;
  std::string error;
  if (!ParseUnitSerialAddress(options.unitSerialAddress, value, error)) {
    report.Error(error);
    return false;
  }
  if (!CheckUnitSerialFile(options.unitSerialFile, error)) {
    report.Error(error + "; nothing was sent to the dongle");
    return false;
  }
  address = value;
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
  // The units program the decoded image; the file's bytes are not needed again.
  store.ReleaseRawBuffer();
  digest = image::ImageSha256(store.imageBuffer);
  if (!digest.empty()) report.Detail("Image: sha256:" + digest);
  return AcceptImage(report, options, store.imageBuffer, digest) ? ExitStatus::Ok : ExitStatus::DataFile;
}

UnitRecord RecordOf(const UnitPlan& plan, const UnitResult& unit, const std::string& host) {
  UnitRecord record;
  record.time = platform::UtcTimestamp();
  record.host = host;
  record.devicePath = unit.device.path;
  record.deviceSerial = unit.device.serial;
  record.file = plan.file;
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
         const UnitPlan& plan, UnitLog& log, unsigned units)
      : report(report),
        library(library),
        options(options),
        plan(plan),
        log(log),
        units(units),
        host(platform::HostName()) {}

  // Round after round until the operator stops (one round without --repeat), an interrupt,
  // or a record that could not be kept. Three Enters and a q are three boards: the operator
  // puts each board in its fixture and then says so, the first one too.
  void Run(const RoundRunner& runRound) {
    for (;;) {
      if (options.repeat && !report.NextBoard()) break;
      std::vector<std::optional<std::uint32_t>> numbers(units);
      if (!NumberUnits(numbers)) break;
      passed.assign(units, false);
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
  // The round's serial numbers, under the counter's lock; false when they cannot be had.
  bool NumberUnits(std::vector<std::optional<std::uint32_t>>& numbers) {
    if (!plan.unitSerialAddress) return true;
    std::string error;
    const bool begun = counter.BeginRound(
        options.unitSerialFile, units,
        [this] {
          report.Note("waiting for " + options.unitSerialFile + ".lock, which another station holds");
        },
        error);
    if (!begun) {
      report.Error(error + "; nothing was sent to the dongle");
      recordFailed = true;
      return false;
    }
    for (unsigned i = 0; i < units; ++i) numbers[i] = counter.NumberOf(i);
    return true;
  }

  // From any unit's thread: the unit's record on the disk, then its lines.
  void UnitEnded(unsigned index, const UnitResult& unit) {
    const Json object = ToJson(RecordOf(plan, unit, host));
    std::lock_guard<std::mutex> hold(reporting);
    std::string error;
    if (log.IsOpen() && !log.Append(object, error)) {
      report.Error(error + ": " + platform::LastErrorText());
      recordFailed = true;
    }
    library.NoteOnce(report, unit.link);
    const std::string prefix = units > 1 || options.labelled ? unit.device.Label() + ": " : std::string();
    const std::string line = options.json ? JsonLine(object) : std::string();
    report.UnitDone(unit, prefix, options.json ? &line : nullptr);
    if (index < passed.size()) {
      passed[index] = unit.Passed();
      statuses[index] = unit.status;
    }
    ++total;
    if (unit.Passed()) ++passedCount;
    if (unit.status == ExitStatus::Interrupted) interrupted = true;
  }

  void EndRound() {
    // Units end in any order; the first failure is the first in the order given.
    for (unsigned i = 0; i < units && firstFailure == ExitStatus::Ok; ++i) firstFailure = statuses[i];
    if (!plan.unitSerialAddress) return;
    std::string error;
    if (!counter.FinishRound(passed, error)) {
      report.Error(error);
      recordFailed = true;
    }
  }

  RunReport& report;
  UsbLibraryChoice& library;
  const WriteSessionOptions& options;
  const UnitPlan& plan;
  UnitLog& log;
  const unsigned units;
  const std::string host;
  UnitSerialCounter counter;
  std::mutex reporting;
  std::vector<bool> passed;
  std::vector<ExitStatus> statuses;
  ExitStatus firstFailure = ExitStatus::Ok;
  bool recordFailed = false;  // a log line or the counter file that could not be written
  bool interrupted = false;
  unsigned total = 0, passedCount = 0;
};

}  // namespace

ExitStatus RunWriteSession(RunReport& report, UsbLibraryChoice& library, const WriteSessionOptions& options,
                           const DongleChooser& choose) {
  // Everything that can be refused is refused before a file is opened or a dongle touched.
  std::optional<std::uint32_t> address;
  if (!RecordsApart(report, options) || !UnitSerialAddress(report, options, address))
    return ExitStatus::Usage;
  UnitLog log;
  if (!OpenLog(report, options.logPath, log)) return ExitStatus::Usage;
  DataFileStore store;
  std::string digest;
  const ExitStatus loaded = LoadImage(report, options, store, digest);
  if (loaded != ExitStatus::Ok) return loaded;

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
  plan.unitSerialAddress = address;
  plan.packed = options.packed;
  Rounds rounds(report, library, options, plan, log, units);
  rounds.Run(runRound);
  return rounds.Status();
}

RoundRunner UnitsRound(RunReport& report, const DongleSelection& selection, bool several) {
  return [&report, &selection, several](const UnitPlan& plan,
                                        const std::vector<std::optional<std::uint32_t>>& numbers,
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
