#pragma once
// What the commands on the line's record share: --record's option, opening the store it
// names (its reason on standard error when it cannot be opened or reached), and an
// attempt as the JSON object that --json prints.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "cli/console/Terminal.h"
#include "cli/production/UnitLog.h"
#include "record/Store.h"

namespace cli {

// --record STORE, required.
CLI::Option* AddRecordOption(CLI::App& command, std::string& store);

// nullptr after saying why on standard error. existing: an SQLite file that is not there
// is refused (a command that only reads makes none).
std::unique_ptr<record::Store> OpenRecord(Terminal& terminal, const std::string& text, bool existing);

// --since: a date, or a date and time, as the records hold them (UTC): 2026-12-18,
// 2026-12-18T14, 2026-12-18T14:03, ... with or without its Z; since is its prefix of a
// record's time. False for anything else.
bool ParseSinceText(std::string text, std::string& since);

Json AttemptJson(const record::Attempt& attempt);

}  // namespace cli
