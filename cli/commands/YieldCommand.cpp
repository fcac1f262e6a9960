// corvanta yield [--by day|station|slot|image] [--since TIME] --record STORE: the units
// the line's writes programmed, passed and failed, and why the failed ones failed.
#include <memory>

#include "cli/commands/Commands.h"
#include "cli/commands/RecordOption.h"

namespace cli {

namespace {

// The reasons shown for a group, most common first.
constexpr std::size_t SHOWN_REASONS = 3;

// An absent --by leaves its text empty, which stands for one group of all units. The text is kept
// beside the enum made from it because the table's heading is chosen from it too.
struct YieldOptions {
  std::string store;
  std::string by;
  std::string since;
};

ExitStatus RunYield(Terminal& terminal, const YieldOptions& options) {
  // All remains when --by is absent. The parser admits only the four words tested below, so no
  // other text can fall through to it.
  record::YieldBy by = record::YieldBy::All;
  if (options.by == "day") by = record::YieldBy::Day;
  if (options.by == "station") by = record::YieldBy::Station;
  if (options.by == "slot") by = record::YieldBy::Slot;
  if (options.by == "image") by = record::YieldBy::Image;
  std::string since;
  // The store is given the parsed text, not the typed one. Without --since it stays empty, and the
  // note for an empty result then leaves out its "since" part.
  if (!options.since.empty() && !ParseSinceText(options.since, since)) {
    terminal.Error("--since " + options.since + ": not a time (UTC, 2026-12-18, 2026-12-18T14:03, ...)");
    return ExitStatus::Usage;
  }
  std::unique_ptr<record::Store> store = OpenRecord(terminal, options.store, true);
  if (!store) return ExitStatus::Usage;
  std::vector<record::YieldRow> rows;
  std::string error;
  if (!store->Yield(by, since, rows, error)) {
    terminal.Error(error);
    return ExitStatus::Usage;
  }
  // Finding no units is not a failure: a note replaces the table and the exit status is still
  // success.
  if (rows.empty()) {
    terminal.Note("no unit in " + store->Name() + (since.empty() ? "" : " since " + since));
    return ExitStatus::Ok;
  }
  // The last branch needs no test of its own, since image is the one word left.
  const std::string group = options.by.empty()        ? "ALL"
                            : options.by == "day"     ? "DAY"
                            : options.by == "station" ? "STATION"
                            : options.by == "slot"    ? "SLOT"
                                                      : "IMAGE";
  // An image's digest written as sha256: and 64 hexadecimal digits takes 7 + 64 = 71 characters. A
  // name longer than its width is not cut; it pushes the rest of its row to the right.
  const int width = by == record::YieldBy::Image ? 71 : 12;
  // The widths must match those of the rows below. YIELD takes 7 characters because a row prints
  // its number in 6 and then a percent sign.
  terminal.Result(Format("%-*s %7s %7s %7s %7s  %s", width, group.c_str(), "UNITS", "PASSED", "FAILED",
                         "YIELD", "MOST COMMON FAILURES"));
  for (const record::YieldRow& row : rows) {
    std::string reasons;
    // Takes the reasons in the order the store gives them and stops after three, or sooner when
    // there are fewer. Two reasons A and B, seen 5 and 2 times, give "A (5); B (2)".
    for (std::size_t i = 0; i < row.reasons.size() && i < SHOWN_REASONS; ++i)
      reasons +=
          (i == 0 ? "" : "; ") + row.reasons[i].first + " (" + std::to_string(row.reasons[i].second) + ")";
    // A group without units gets 0.0 and not a division by zero. The counts are made
    // floating-point before dividing, as whole numbers would drop the fraction: 7 passed of 8
    // gives 87.5.
    const double yield =
        row.units == 0 ? 0.0 : 100.0 * static_cast<double>(row.passed) / static_cast<double>(row.units);
    terminal.Result(
        Format("%-*s %7llu %7llu %7llu %6.1f%%  %s", width, row.group.c_str(),
               static_cast<unsigned long long>(row.units), static_cast<unsigned long long>(row.passed),
               static_cast<unsigned long long>(row.failed), yield, reasons.empty() ? "-" : reasons.c_str()));
  }
  return ExitStatus::Ok;
}

}  // namespace

void AddYieldCommand(CLI::App& app, Terminal& terminal, ExitStatus& status) {
  auto options = std::make_shared<YieldOptions>();
  CLI::App* command =
      app.add_subcommand("yield", "Count the units the line programmed: passed, failed, yield");
  command->footer(
      "Counts units, not attempts: the write attempts that gave one unit serial number (of one series) are "
      "one unit, a board however often retried, which passed when one of them passed and counts where and "
      "when that one ran (else its last); an attempt without a unit serial is a unit of its own. With --by, "
      "one line per day (UTC), station, slot or image, each with its units, passed, failed, yield (passed of "
      "units) and its most common failure reasons (of the failed attempts, retries included).");
  AddRecordOption(*command, options->store);
  // Checked while parsing, and RunYield relies on it: both its choice of group and its heading
  // assume one of these four words or none.
  command->add_option("--by", options->by, "day, station, slot or image")
      ->check(CLI::IsMember({"day", "station", "slot", "image"}));
  command->add_option("--since", options->since, "Units at or after this time (UTC: 2026-12-18T14:03)");
  command->callback([&terminal, &status, options] { status = RunYield(terminal, *options); });
}

}  // namespace cli
