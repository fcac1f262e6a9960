// The command line: data files (info, dump, pack) and, on top of the same core, runs.
#include <CLI/CLI.hpp>

#include "cli/Commands.h"
#include "platform/Library.h"

int main(int argc, char** argv) {
  // Before anything can load a library: never from the current folder.
  platform::RestrictLibrarySearch();
  CLI::App app{
      "Corvanta: writes firmware data files (.DAT) into a target's flash and EEPROM through the "
      "BDM Dongle, and makes and inspects such files.",
      CORVANTA_PROGRAM_NAME};
  app.set_version_flag("--version", std::string(CORVANTA_PROGRAM_NAME " " CORVANTA_VERSION));
  app.require_subcommand(1);
  app.footer(
      "Exit status: 0 success; 1 usage error, or an input or output file other than the data file; "
      "2 the data file did not load (its failure text is the only line on standard output); "
      "3 dongle not connected; 4 dongle version mismatch; 5 dongle I/O; 6 sync, init flash or erase; "
      "7 block write; 8 verify mismatch.");

  cli::Terminal terminal;
  cli::ExitStatus status = cli::ExitStatus::Ok;
  cli::AddInfoCommand(app, terminal, status);
  cli::AddDumpCommand(app, terminal, status);
  cli::AddPackCommand(app, terminal, status);
  cli::AddWriteCommand(app, terminal, status);
  cli::AddVerifyCommand(app, terminal, status);

  try {
    // CLI11 would only say that a subcommand is required.
    if (argc > 1 && argv[1][0] != '-' &&
        app.get_subcommands([argv](CLI::App* c) { return c->check_name(argv[1]); }).empty())
      throw CLI::ExtrasError(std::vector<std::string>{argv[1]});
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version are successes; every other parse error is a usage error.
    return app.exit(e) == 0 ? 0 : static_cast<int>(cli::ExitStatus::Usage);
  }
  return static_cast<int>(status);
}
