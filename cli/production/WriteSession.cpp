#include "cli/production/WriteSession.h"

#include <cstdio>
#include <mutex>

#include "cli/console/ConsoleView.h"
#include "cli/production/DataFileInput.h"
#include "cli/production/DongleRun.h"
#include "cli/production/Files.h"
#include "cli/production/UnitLog.h"
#include "cli/production/UnitSerial.h"
#include "image/ImageDigest.h"
#include "image/TargetMap.h"
#include "job/ProgrammingJob.h"
#include "platform/Interrupt.h"
#include "platform/SharedFile.h"
#include "platform/Tick.h"

namespace cli {

namespace {

constexpr const char* NEXT_BOARD_PROMPT = "Next board: press Enter, or q to stop";

// The checks of the decoded image that come before anything is sent: a board is erased
// only for the image the user meant.
bool AcceptImage(Terminal& terminal, const WriteSessionOptions& options, const std::uint8_t* imageBuffer,
                 const std::string& digest) {
  if (!options.expectedDigest.empty() && digest != options.expectedDigest) {
    terminal.Error(digest.empty()
                       ? "the image's SHA-256 could not be computed, so --expect-image cannot be checked"
                       : "the data file's image is sha256:" + digest + ", not the expected sha256:" +
                             options.expectedDigest + "; nothing was sent to the dongle");
    return false;
  }
  std::uint32_t blocks = 0;
  for (const image::TargetMemory* memory : image::TARGET_MEMORIES)
    blocks += memory->NonBlankBlocks(imageBuffer);
  if (blocks == 0 && !options.allowBlank) {
    terminal.Error(
        "the data file holds no data; nothing would be written after the erase (--allow-blank erases the "
        "target all the same)");
    return false;
  }
  return true;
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

// Waits for the operator: true for Enter (or any line but one that starts with q), false for
// q or the end of input.
bool NextBoard() {
  std::fflush(stdout);
  std::fputs(NEXT_BOARD_PROMPT, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  char line[256];
  if (std::fgets(line, sizeof line, stdin) == nullptr) return false;
  return !(line[0] == 'q' || line[0] == 'Q');
}

}  // namespace

RoundRunner OneDongleRound(Terminal& terminal) {
  return [&terminal](const UnitPlan& plan, const std::vector<std::optional<std::uint32_t>>& numbers,
                     const UnitDone& done) {
    const ProgressViewFactory progress = [&terminal, &plan](const char* verb) {
      return std::make_unique<ConsoleView>(plan.file, verb, stdout, stderr, terminal.Interactive(),
                                           terminal.Columns());
    };
    UnitResult unit = RunUnit(plan, job::TheDongle(), progress, numbers.empty() ? std::nullopt : numbers[0],
                              platform::GetTickCount);
    done(0, unit);
  };
}

ExitStatus RunWriteSession(Terminal& terminal, const WriteSessionOptions& options, unsigned units,
                           const RoundRunner& runRound) {
  return RunWriteSession(terminal, options, [units, &runRound](unsigned& chosenUnits, RoundRunner& round) {
    chosenUnits = units;
    round = runRound;
    return ExitStatus::Ok;
  });
}

ExitStatus RunWriteSession(Terminal& terminal, const WriteSessionOptions& options,
                           const DongleChooser& choose) {
  // Everything that can be refused is refused before a file is opened or a dongle touched.
  // The record must never be written into the data file, nor two records into one file.
  const auto clash = [&options](const std::string& a, const std::string& b) {
    return !a.empty() && !b.empty() && SameFile(a, b);
  };
  if (clash(options.logPath, options.path) || clash(options.unitSerialFile, options.path) ||
      clash(options.unitSerialFile, options.logPath)) {
    terminal.Error(clash(options.unitSerialFile, options.logPath)
                       ? "--unit-serial-file and --log name the same file"
                       : std::string(clash(options.logPath, options.path) ? "--log" : "--unit-serial-file") +
                             " names the data file");
    return ExitStatus::Usage;
  }
  std::optional<std::uint32_t> address;
  if (options.unitSerialAddress.empty() != options.unitSerialFile.empty()) {
    terminal.Error("--unit-serial ADDR and --unit-serial-file FILE go together");
    return ExitStatus::Usage;
  }
  if (!options.unitSerialAddress.empty()) {
    std::uint32_t value = 0;
    std::string error;
    if (!ParseUnitSerialAddress(options.unitSerialAddress, value, error)) {
      terminal.Error(error);
      return ExitStatus::Usage;
    }
    address = value;
    if (!CheckUnitSerialFile(options.unitSerialFile, error)) {
      terminal.Error(error + "; nothing was sent to the dongle");
      return ExitStatus::Usage;
    }
  }
  UnitLog log;
  if (!options.logPath.empty()) {
    std::string error;
    if (!log.Open(options.logPath, error)) {
      terminal.Error(error + "; nothing was sent to the dongle");
      return ExitStatus::Usage;
    }
  }

  DataFileStore store;
  image::DecodeStats stats;
  image::LoadResult loaded;
  const ExitStatus loadStatus = LoadDataFileFor(terminal, options.path, store, stats, loaded, !options.json);
  if (loadStatus != ExitStatus::Ok) return loadStatus;
  // The units program the decoded image; the file's bytes are not needed again.
  store.ReleaseRawBuffer();
  const std::string digest = image::ImageSha256(store.imageBuffer);
  if (!digest.empty()) terminal.Detail("Image: sha256:" + digest);
  if (!AcceptImage(terminal, options, store.imageBuffer, digest)) return ExitStatus::DataFile;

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

  const std::string host = platform::HostName();
  UnitSerialCounter counter;
  std::mutex reporting;
  ExitStatus firstFailure = ExitStatus::Ok;
  bool recordFailed = false;  // a log line or the counter file that could not be written
  unsigned total = 0, passedCount = 0;
  bool interrupted = false;

  // Three Enters and a q are three boards: the operator puts each board in its fixture and
  // then says so, the first one too.
  for (;;) {
    if (options.repeat && !NextBoard()) break;
    std::vector<std::optional<std::uint32_t>> numbers(units);
    if (address) {
      std::string error;
      const bool begun = counter.BeginRound(
          options.unitSerialFile, units,
          [&terminal, &options] {
            terminal.Note("waiting for " + options.unitSerialFile + ".lock, which another station holds");
          },
          error);
      if (!begun) {
        terminal.Error(error + "; nothing was sent to the dongle");
        recordFailed = true;
        break;
      }
      for (unsigned i = 0; i < units; ++i) numbers[i] = counter.NumberOf(i);
    }

    std::vector<bool> passed(units, false);
    std::vector<ExitStatus> statuses(units, ExitStatus::Ok);
    {
      InterruptsCaught caught;
      runRound(plan, numbers, [&](unsigned index, UnitResult& unit) {
        const Json object = ToJson(RecordOf(plan, unit, host));
        std::lock_guard<std::mutex> hold(reporting);
        // On the disk before the unit is reported done.
        std::string error;
        if (log.IsOpen() && !log.Append(object, error)) {
          terminal.Error(error + ": " + platform::LastErrorText());
          recordFailed = true;
        }
        const std::string prefix = units > 1 || options.labelled ? unit.device.Label() + ": " : std::string();
        Conclude(terminal, job::RunResult{});  // the USB library's note, once
        if (options.json) {
          terminal.Result(JsonLine(object));
        } else {
          terminal.Result(prefix + unit.run.text);
          if (unit.verify) terminal.Result(prefix + unit.verify->text);
        }
        const std::string& reason = unit.verify ? unit.verify->reason : unit.run.reason;
        if (!reason.empty()) terminal.Error(prefix + reason);
        if (index < passed.size()) {
          passed[index] = unit.Passed();
          statuses[index] = unit.status;
        }
        ++total;
        if (unit.Passed()) ++passedCount;
        if (unit.status == ExitStatus::Interrupted) interrupted = true;
      });
    }
    // Units end in any order; the first failure is the first in the order given.
    for (unsigned i = 0; i < units && firstFailure == ExitStatus::Ok; ++i) firstFailure = statuses[i];
    if (address) {
      std::string error;
      if (!counter.FinishRound(passed, error)) {
        terminal.Error(error);
        recordFailed = true;
      }
    }
    if (!options.repeat || interrupted || recordFailed) break;
  }
  if (options.repeat)
    terminal.Detail(Format("%u %s: %u passed, %u failed", total, total == 1 ? "unit" : "units", passedCount,
                           total - passedCount));
  if (firstFailure != ExitStatus::Ok) return firstFailure;
  return recordFailed ? ExitStatus::Usage : ExitStatus::Ok;
}

}  // namespace cli
