// corvanta records [--serial N] [--image SHA] [--station S] [--since TIME] [--result pass|fail]
//                  [--json] --record STORE
// corvanta records --sync [--spool FILE] --record STORE
// The attempts of the line's record that match, oldest first; or the spool sent to it.
#include <cctype>
#include <memory>

#include "cli/commands/Commands.h"
#include "cli/commands/RecordOption.h"
#include "platform/SharedFile.h"
#include "record/Spool.h"

namespace cli {

namespace {

// The values of both forms of the command. With sync set, only store and spool are used; otherwise
// spool is not.
struct RecordsOptions {
  std::string store;
  std::string serial;
  std::string image;
  std::string station;
  std::string since;
  std::string result;
  bool json = false;
  bool sync = false;
  std::string spool = record::DEFAULT_SPOOL;
};

// Accepts a digest with or without its prefix and gives it back in one form, sha256: and 64
// lowercase digits. The prefix itself must be lowercase: SHA256: is not removed, so the text is 71
// characters long and fails the length test. The result is set only on success.
bool ParseImage(const std::string& text, std::string& image) {
  std::string hex = text.compare(0, 7, "sha256:") == 0 ? text.substr(7) : text;
  if (hex.size() != 64) return false;
  for (char& c : hex) {
    // The cast is needed because the character functions are undefined for negative values, which
    // a plain char can hold.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  image = "sha256:" + hex;
  return true;
}

// A dash keeps an empty value visible as a column of the table.
std::string Shown(const std::string& text) {
  return text.empty() ? "-" : text;
}

ExitStatus Sync(Terminal& terminal, const RecordsOptions& options) {
  // A spool that is not there holds nothing; it is not made by asking.
  if (platform::ProbeFileForRead(options.spool.c_str()) == platform::FileAccess::Unavailable) {
    terminal.Note("the spool " + options.spool + " holds no records");
    return ExitStatus::Ok;
  }
  // Opened as existing, so a spool that vanished after the probe is refused and not created empty.
  // The store below may be created, since records are about to be added to it.
  std::unique_ptr<record::Store> spool = OpenRecord(terminal, "sqlite:" + options.spool, true);
  if (!spool) return ExitStatus::Usage;
  std::unique_ptr<record::Store> store = OpenRecord(terminal, options.store, false);
  if (!store) return ExitStatus::Usage;
  std::uint64_t sent = 0;
  std::string error;
  const bool all = record::SendSpool(*spool, *store, sent, error);
  // Shown before the outcome is looked at: a transfer that stops halfway still tells how many
  // records were sent.
  terminal.Note(Format("sent %llu records from the spool %s to %s", static_cast<unsigned long long>(sent),
                       options.spool.c_str(), store->Name().c_str()));
  if (all) return ExitStatus::Ok;
  terminal.Error(error);
  return ExitStatus::Usage;
}

// The filter is built up from the options that were given, and each bad value is refused before
// the store is opened.
ExitStatus RunRecords(Terminal& terminal, const RecordsOptions& options) {
  if (options.sync) return Sync(terminal, options);
  record::AttemptFilter filter;
  if (!options.serial.empty()) {
    std::uint64_t serial = 0;
    std::size_t used = 0;
    try {
      serial = std::stoull(options.serial, &used, 10);
    } catch (const std::exception&) {
      used = 0;
    }
    // The conversion alone is too lenient. It stops at the first character that is no digit, so
    // 12x gives used 2 for a length of 3 and is refused. It also takes leading spaces and a minus
    // sign, turning -1 into a huge number, which the test of the first character stops. A number
    // too large throws and arrives here with used 0.
    if (used == 0 || used != options.serial.size() ||
        !std::isdigit(static_cast<unsigned char>(options.serial[0]))) {
      terminal.Error("--serial " + options.serial + ": not a number (decimal digits)");
      return ExitStatus::Usage;
    }
    filter.unitSerial = serial;
  }
  if (!options.image.empty() && !ParseImage(options.image, filter.image)) {
    terminal.Error("--image " + options.image +
                   ": not an image's digest (sha256: and 64 hexadecimal digits)");
    return ExitStatus::Usage;
  }
  if (!options.since.empty() && !ParseSinceText(options.since, filter.since)) {
    terminal.Error("--since " + options.since + ": not a time (UTC, 2026-12-18, 2026-12-18T14:03, ...)");
    return ExitStatus::Usage;
  }
  filter.station = options.station;
  // Left unset without --result, which differs from false. The parser admits only pass and fail,
  // so anything but pass means fail.
  if (!options.result.empty()) filter.passed = options.result == "pass";
  std::unique_ptr<record::Store> store = OpenRecord(terminal, options.store, true);
  if (!store) return ExitStatus::Usage;
  std::vector<record::Attempt> attempts;
  std::string error;
  if (!store->FindAttempts(filter, attempts, error)) {
    terminal.Error(error);
    return ExitStatus::Usage;
  }
  // With no match this prints nothing at all, not even the note below, so a reader of the output
  // sees zero lines and a good status.
  if (options.json) {
    for (const record::Attempt& a : attempts) terminal.Result(JsonLine(AttemptJson(a)));
    return ExitStatus::Ok;
  }
  if (attempts.empty()) {
    terminal.Note("no attempt in " + store->Name() + " matches");
    return ExitStatus::Ok;
  }
  // One format serves the heading and the rows. The widths are minimums, so a longer label shifts
  // the rest of its row and is not cut. A time such as 2026-12-18T14:03:22.123Z fills its 24
  // exactly.
  const char* const row = "%-24s %-9s %-12s %-16s %-10s %-4s %s";
  terminal.Result(Format(row, "TIME", "OPERATION", "STATION", "LABEL", "SERIAL", "", "RESULT"));
  for (const record::Attempt& a : attempts) {
    const std::string serial = a.unitSerial ? std::to_string(*a.unitSerial) : "-";
    std::string text = a.result;
    // Status 0 decides what counts as a pass. A pass gets its verify text after a comma, any other
    // status its reason after a colon, and a missing value adds nothing.
    if (a.status == 0 && a.verify) text += ", " + *a.verify;
    if (a.status != 0 && a.reason) text += ": " + *a.reason;
    // The strings that Shown returns live until the end of this statement, so their pointers are
    // valid during the call.
    terminal.Result(Format(row, a.time.c_str(), a.operation.c_str(), Shown(a.station).c_str(),
                           Shown(a.label).c_str(), serial.c_str(), a.status == 0 ? "PASS" : "FAIL",
                           text.c_str()));
  }
  return ExitStatus::Ok;
}

}  // namespace

void AddRecordsCommand(CLI::App& app, Terminal& terminal, ExitStatus& status) {
  auto options = std::make_shared<RecordsOptions>();
  CLI::App* command = app.add_subcommand("records", "Show the attempts of the line's record that match");
  command->footer(
      "Every attempt that matches all the options given, oldest first: a table, or with --json one JSON "
      "object a "
      "line. --sync sends the spool (the records a station kept while the store could not be reached) to the "
      "store instead; an attempt already there is not added again.");
  AddRecordOption(*command, options->store);
  command->add_option("--serial", options->serial, "Attempts at the unit with this serial number");
  command->add_option("--image", options->image,
                      "Attempts with this image (the data file's or the unit's digest)");
  command->add_option("--station", options->station, "Attempts of this station");
  command->add_option("--since", options->since, "Attempts at or after this time (UTC: 2026-12-18T14:03)");
  command->add_option("--result", options->result, "pass or fail")->check(CLI::IsMember({"pass", "fail"}));
  command->add_flag("--json", options->json, "One JSON object per attempt (JSON Lines)");
  CLI::Option* sync = command->add_flag("--sync", options->sync, "Send the spool's records to the store");
  // Refused without --sync, even if it names the default.
  command->add_option("--spool", options->spool, "The spool --sync sends (default corvanta-spool.db)")
      ->needs(sync);
  // A sync ignores the filters, so giving both is refused at parsing. The loop looks the options
  // up by name and must come after all of them have been added, because an unknown name throws.
  for (const char* name : {"--serial", "--image", "--station", "--since", "--result", "--json"})
    sync->excludes(command->get_option(name));
  command->callback([&terminal, &status, options] { status = RunRecords(terminal, *options); });
}

}  // namespace cli
