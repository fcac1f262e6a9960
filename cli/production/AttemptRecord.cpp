/*
 * Builds one record for a unit's attempt, or for a run refused as a whole, and hands it to the
 * stores that were configured: the log file and the line's store. OpenAttemptLog comes first;
 * after that KeepUnit builds and stores a unit's record and ShowUnit reports it, while RecordUnit
 * does both in turn. A refusal takes its result line and reason from AttemptReport, which notes
 * them as it passes them on. With the json option the stored record is also what is printed.
 */
#include "cli/production/AttemptRecord.h"

#include <atomic>
#include <random>
#include <utility>

#include "dongle/BdmDongle.h"
#include "job/Messages.h"
#include "platform/SharedFile.h"
#include "platform/Text.h"

namespace cli {

namespace {

// splitmix64: spreads the seeds' bits over the whole word.
std::uint64_t Mix(std::uint64_t x) {
  // Each step can be undone and overflow merely wraps, so different inputs give different results.
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace

std::string NewAttemptId() {
  // The system's randomness where it has one; the clock and a count make two ids of one
  // process differ even where random_device is a fixed sequence.
  static std::atomic<std::uint64_t> count{0};
  // Computed on the first call and shared by the later ones, also when several threads make that
  // call together.
  static const std::uint64_t processSeed = [] {
    std::random_device device;
    const auto now = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    return Mix((static_cast<std::uint64_t>(device()) << 32 ^ device()) ^ Mix(now) ^
               reinterpret_cast<std::uintptr_t>(&count));
  }();
  // The atomic count gives each call its own n, even when two threads read the same tick.
  const std::uint64_t n = count.fetch_add(1);
  const auto tick = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::uint64_t high = Mix(processSeed ^ Mix(n));
  std::uint64_t low = Mix(high ^ tick ^ (n << 1));
  // Replaces bits 12 to 15, the first digit of the third group: a high word ending in ABCD prints
  // 4BCD.
  high = (high & ~0xF000ull) | 0x4000ull;                       // version 4
  // Forces the top two bits to 10, so the fourth group starts with 8, 9, a or b: a leading FF
  // becomes BF.
  low = (low & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;  // variant 1
  return platform::Format("%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(high >> 32),
                          static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>(high & 0xFFFF),
                          static_cast<unsigned>(low >> 48),
                          static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
}

// The identity is concluded from how the run ended. Only a version mismatch uses what the link
// reported; an empty string means that no identity is recorded.
std::string DongleFirmware(const job::RunResult& run, const dongle::LinkReport& link) {
  switch (run.outcome) {
    case job::Outcome::LoadFailed:
    case job::Outcome::MemoryFailed:
    case job::Outcome::ImageRefused:
    case job::Outcome::NotConnected:
    case job::Outcome::DongleIoFailed: return "";
    case job::Outcome::VersionMismatch: return link.identityAnswered ? std::string(link.identity) : "";
    // The text alone tells the two kinds of interruption apart. A run that words this case
    // differently from the constant would be recorded with an identity the dongle may never have
    // given.
    case job::Outcome::Interrupted:
      // Interrupted while it connected: it may not have answered.
      if (run.text == messages::INTERRUPTED_NOT_TOUCHED) return "";
      return dongle::DONGLE_IDENTITY;
    default: return dongle::DONGLE_IDENTITY;
  }
}

// The host name is looked up once and copied into each record.
AttemptLog::AttemptLog(AttemptOptions options) : options(std::move(options)), host(platform::HostName()) {}

// A store that is not configured counts as opened. The file comes first, and when it fails the
// line's store is not tried.
bool AttemptLog::Open(RunReport& report, std::string& error) {
  if (!options.logPath.empty() && !log.Open(options.logPath, error)) return false;
  if (options.line == nullptr) return true;
  std::string notes;
  const bool opened = options.line->Open(error, notes);
  // Notes are passed on before the outcome is returned, so they show even when opening failed.
  if (!notes.empty()) report.Note(notes);
  return opened;
}

UnitRecord AttemptLog::Of(const UnitResult& unit, const std::string& imageDigest) const {
  UnitRecord record;
  record.time = platform::UtcTimestamp();
  record.attempt = NewAttemptId();
  record.operation = options.operation;
  record.host = host;
  record.station = options.station;
  record.slot = unit.device.slot;
  record.label = unit.label;
  record.devicePath = unit.device.path;
  record.deviceSerial = unit.device.serial;
  record.dongleFirmware = DongleFirmware(unit.run, unit.link);
  record.file = options.file;
  // Without a digest the field stays empty instead of holding a bare "sha256:" prefix.
  record.image = imageDigest.empty() ? std::string() : "sha256:" + imageDigest;
  record.unitImage = unit.unitImage.empty() ? std::string() : "sha256:" + unit.unitImage;
  record.result = unit.run.text;
  if (unit.verify) record.verify = unit.verify->text;
  if (!unit.Reason().empty()) record.reason = unit.Reason();
  record.status = static_cast<int>(unit.status);
  record.durationMs = unit.durationMs;
  record.hasBlocks = options.operation == "write";
  record.eepromBlocks = unit.eepromBlocks;
  record.flashBlocks = unit.flashBlocks;
  record.unitSerial = unit.unitSerial;
  return record;
}

// No unit stands behind this record, so slot, label, device, firmware and block fields keep their
// initial values. The result is absent when no result line was given.
UnitRecord AttemptLog::Refusal(const std::optional<std::string>& result, const std::string& reason,
                               ExitStatus status, std::uint32_t durationMs,
                               const std::string& imageDigest) const {
  UnitRecord record;
  record.time = platform::UtcTimestamp();
  record.attempt = NewAttemptId();
  record.operation = options.operation;
  record.host = host;
  record.station = options.station;
  record.file = options.file;
  record.image = imageDigest.empty() ? std::string() : "sha256:" + imageDigest;
  record.result = result;
  if (!reason.empty()) record.reason = reason;
  record.status = static_cast<int>(status);
  record.durationMs = durationMs;
  return record;
}

// True only when each configured store took the record; with none configured it is true as well.
bool AttemptLog::Keep(const UnitRecord& record, std::string& error, const SerialSettlement& settlement) {
  bool kept = !log.IsOpen() || log.Append(ToJson(record), error);
  if (options.line == nullptr) return kept;
  bool stored = false;
  std::string why;
  // Add stands left of && so that the line's store gets the record even when the log file failed;
  // the other way round it would be skipped.
  kept = options.line->Add(AttemptOf(record, settlement), stored, why) && kept;
  // Both failures survive in one text, the log's first: "a" and "b" become "a; b".
  if (!why.empty()) error += (error.empty() ? "" : "; ") + why;
  return kept;
}

void AttemptReport::Result(const std::string& line) {
  // A later line replaces an earlier one, and it is noted even while held keeps it from being
  // shown.
  result = line;
  if (!held) inner.Result(line);
}

void AttemptReport::Error(const std::string& reason) {
  // Only the first error is kept as the reason for a refusal; later ones are still passed on.
  if (firstError.empty()) firstError = reason;
  inner.Error(reason);
}

// The steady clock is immune to changes of the system time. 32 bits of milliseconds last about
// 49.7 days before they wrap.
std::uint32_t AttemptReport::ElapsedMs() const {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
          .count());
}

// A record that could not be kept is reported but leaves the status alone: the caller gets back
// the one it passed in.
ExitStatus Refused(AttemptLog& records, AttemptReport& report, RunReport& out, ExitStatus status,
                   const std::string& imageDigest) {
  const UnitRecord record =
      records.Refusal(report.ResultLine(), report.FirstError(), status, report.ElapsedMs(), imageDigest);
  std::string error;
  records.Keep(record, error);
  if (!error.empty()) out.Error(error);
  if (records.Options().json) out.Result(JsonLine(ToJson(record)));
  return status;
}

ExitStatus OpenAttemptLog(AttemptLog& records, AttemptReport& report, RunReport& out) {
  std::string error;
  if (records.Open(report, error)) return ExitStatus::Ok;
  // Must come before Refused, which reads the record's reason from the report's first error.
  report.Error(error + "; nothing was sent to the dongle");
  return Refused(records, report, out, ExitStatus::Usage);
}

KeptRecord KeepUnit(AttemptLog& records, const UnitResult& unit, const std::string& imageDigest,
                    const SerialSettlement& settlement) {
  KeptRecord kept;
  // Built once and carried in KeptRecord: a second call to Of would give the same attempt another
  // id and time.
  kept.record = records.Of(unit, imageDigest);
  kept.kept = records.Keep(kept.record, kept.error, settlement);
  return kept;
}

void ShowUnit(const AttemptLog& records, RunReport& out, const UnitResult& unit, const KeptRecord& kept,
              const std::string& prefix) {
  // Also where a record went that the line's store did not take.
  if (!kept.error.empty()) out.Error(kept.error);
  const std::string line = records.Options().json ? JsonLine(ToJson(kept.record)) : std::string();
  // The pointer is good only during this call, as line is a local; null means that JSON was not
  // asked for.
  out.UnitDone(unit, prefix, records.Options().json ? &line : nullptr);
}

bool RecordUnit(AttemptLog& records, RunReport& out, const UnitResult& unit, const std::string& imageDigest,
                const std::string& prefix) {
  const KeptRecord kept = KeepUnit(records, unit, imageDigest);
  // The unit is shown whether or not its record was kept; the return value alone carries that on.
  ShowUnit(records, out, unit, kept, prefix);
  return kept.kept;
}

}  // namespace cli
