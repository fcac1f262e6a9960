#pragma once
// The record of every attempt a command makes on a line: a unit written, verified, read or
// erased, and a command refused before it reached a dongle. Each gets one record in the log
// (--log) and, with --json, one object on standard output in place of its text lines.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/production/ExitStatus.h"
#include "cli/production/LineRecord.h"
#include "cli/production/RunReport.h"
#include "cli/production/UnitLog.h"
#include "cli/production/Units.h"

namespace cli {

// 32 hexadecimal digits in the groups of a UUID, random (version 4): two stations, or two
// attempts of one, never share one.
std::string NewAttemptId();

// The identity text the unit's dongle answered: ours once it connected, another firmware's
// when the link saw one; empty when it never answered.
std::string DongleFirmware(const job::RunResult& run, const dongle::LinkReport& link);

// What every record of one command shares.
struct AttemptOptions {
  std::string operation;       // "write", "verify", "read", "erase"
  std::string file;            // as given; empty for erase
  std::string logPath;         // --log, or empty
  bool json = false;           // --json
  std::string station;         // the station's name, or empty
  LineRecord* line = nullptr;  // --record, or null
};

// The records of one command: the log (when asked for) and the JSON lines.
class AttemptLog {
 public:
  explicit AttemptLog(AttemptOptions options);
  AttemptLog(const AttemptLog&) = delete;
  AttemptLog& operator=(const AttemptLog&) = delete;

  const AttemptOptions& Options() const { return options; }
  // Opens the log, when one was asked for, then the line's record (its spool sent). False
  // with the reason in error.
  bool Open(RunReport& report, std::string& error);
  bool LogOpen() const { return log.IsOpen(); }
  // Attempts of this command that wait in the spool: the command has not kept them where
  // it was asked to yet.
  bool Spooled() const { return options.line != nullptr && options.line->Spooled() > 0; }

  // What the unit's record says, the command's fields filled in (a fresh attempt id, the
  // time now). imageDigest: the data file's image, 64 hexadecimal digits or empty.
  UnitRecord Of(const UnitResult& unit, const std::string& imageDigest) const;
  // The record of an attempt that ended before any unit ran.
  UnitRecord Refusal(const std::optional<std::string>& result, const std::string& reason, ExitStatus status,
                     std::uint32_t durationMs, const std::string& imageDigest) const;
  // The record on the disk (when a log is open) and in the line's record (or its spool).
  // False when it could not be kept; error says why, and also says where a record went
  // that the store did not take. Any thread.
  bool Keep(const UnitRecord& record, std::string& error, const SerialSettlement& settlement = {});

 private:
  AttemptOptions options;
  std::string host;
  UnitLog log;
};

// A report for the part of a command that comes before its units run: it passes everything
// on, and keeps the result's lines and the first error, so that a refusal's record says what
// the user was told. Held (with --json), the result's lines go into the record alone.
class AttemptReport : public RunReport {
 public:
  AttemptReport(RunReport& inner, bool held) : inner(inner), held(held) {}

  void Result(const std::string& line) override;
  void Error(const std::string& reason) override;
  void Note(const std::string& text) override { inner.Note(text); }
  void Detail(const std::string& line) override { inner.Detail(line); }
  std::unique_ptr<UnitsProgress> Progress(const std::vector<std::string>& labels) override {
    return inner.Progress(labels);
  }
  void UnitDone(const UnitResult& unit, const std::string& prefix, const std::string* record) override {
    inner.UnitDone(unit, prefix, record);
  }
  void RoundBegins() override { inner.RoundBegins(); }
  bool NextBoard() override { return inner.NextBoard(); }

  // The last result line, absent when none was given.
  const std::optional<std::string>& ResultLine() const { return result; }
  const std::string& FirstError() const { return firstError; }
  // From the report's start.
  std::uint32_t ElapsedMs() const;

 private:
  RunReport& inner;
  bool held;
  std::optional<std::string> result;
  std::string firstError;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// A refusal recorded: the log (when open) and, with --json, its object on standard output.
// The status is returned, so that a command ends with `return Refused(...)`.
ExitStatus Refused(AttemptLog& records, AttemptReport& report, RunReport& out, ExitStatus status,
                   const std::string& imageDigest = "");

// Opens the log before anything else; when it cannot be opened, the refusal is said and
// recorded (--json) and its status is returned, else Ok.
ExitStatus OpenAttemptLog(AttemptLog& records, AttemptReport& report, RunReport& out);

// A unit's record as it was kept: on the disk (when a log is open), or why not.
struct KeptRecord {
  UnitRecord record;
  bool kept = true;
  std::string error;
};
// The unit's record on the disk. Holds no lock of the report's: call it before showing the
// unit, outside anything the other units wait for.
KeptRecord KeepUnit(AttemptLog& records, const UnitResult& unit, const std::string& imageDigest,
                    const SerialSettlement& settlement = {});
// The unit's lines (or its JSON object) after its record was kept, and why it was not.
void ShowUnit(const AttemptLog& records, RunReport& out, const UnitResult& unit, const KeptRecord& kept,
              const std::string& prefix);

// A unit's attempt recorded and reported: on the disk first, then its lines (or its JSON
// object). False when the record could not be kept (said on standard error).
bool RecordUnit(AttemptLog& records, RunReport& out, const UnitResult& unit, const std::string& imageDigest,
                const std::string& prefix);

}  // namespace cli
