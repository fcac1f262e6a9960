#pragma once
// The subcommands. Each Add*Command registers one with its options; when it runs, it
// sets status to its exit status. A new subcommand is one more file and one more line
// in main.cpp.
#include <CLI/CLI.hpp>

#include "cli/console/Terminal.h"
#include "cli/production/ExitStatus.h"

namespace cli {

void AddInfoCommand(CLI::App& app, Terminal& terminal, ExitStatus& status);
void AddDumpCommand(CLI::App& app, Terminal& terminal, ExitStatus& status);
void AddPackCommand(CLI::App& app, Terminal& terminal, ExitStatus& status);
void AddWriteCommand(CLI::App& app, Terminal& terminal, ExitStatus& status);
void AddVerifyCommand(CLI::App& app, Terminal& terminal, ExitStatus& status);
void AddReadCommand(CLI::App& app, Terminal& terminal, ExitStatus& status);
void AddEraseCommand(CLI::App& app, Terminal& terminal, ExitStatus& status);
void AddListCommand(CLI::App& app, Terminal& terminal, ExitStatus& status);
void AddSeriesCommand(CLI::App& app, Terminal& terminal, ExitStatus& status);
void AddRecordsCommand(CLI::App& app, Terminal& terminal, ExitStatus& status);
void AddYieldCommand(CLI::App& app, Terminal& terminal, ExitStatus& status);

}  // namespace cli
