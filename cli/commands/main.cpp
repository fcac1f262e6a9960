// The command line: data files (info, dump, pack) and, on top of the same core, runs.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "cli/CommitId.h"
#include "cli/commands/Commands.h"
#include "cli/console/Completions.h"
#include "cli/console/HelpFormatter.h"
#include "platform/Arguments.h"
#include "platform/Interrupt.h"
#include "platform/Library.h"

namespace {

int RunCommand(int argc, char** argv) {
  cli::Terminal terminal;
  // A name the system's code page cannot hold would reach the file calls with '?' in it, and
  // fail as a file that is not there: say what it is instead.
  platform::ProgramArguments arguments = platform::ReadProgramArguments(argc, argv);
  if (!arguments.unheld.empty()) {
    for (int i : arguments.unheld)
      terminal.Error(cli::Format(
          "%s: the name has characters that this system's code page (%u) cannot hold, and the system "
          "keeps no short name for it: rename it, or its folder, with characters of that code page",
          arguments.values[static_cast<std::size_t>(i)].c_str(), platform::AnsiCodePage()));
    return static_cast<int>(cli::ExitStatus::Usage);
  }
  std::vector<char*> pointers;
  for (std::string& value : arguments.values) pointers.push_back(&value[0]);
  pointers.push_back(nullptr);
  argv = pointers.data();
  CLI::App app{
      "Corvanta: writes firmware data files (.DAT) into a target's flash and EEPROM through the "
      "BDM Dongle, and makes and inspects such files.",
      CORVANTA_PROGRAM_NAME};
  // Before the subcommands: they take the formatter they find.
  app.formatter(std::make_shared<cli::HelpFormatter>(cli::HelpWidth()));
  app.set_version_flag(
      "--version", std::string(CORVANTA_PROGRAM_NAME " " CORVANTA_VERSION " (commit " CORVANTA_COMMIT ")"));
  app.require_subcommand(1);
  // On Windows too, "/Firmware/ECU.DAT" is a path, not an option; the subcommands inherit
  // this, so it comes before them.
  app.allow_windows_style_options(false);
  app.footer(
      "Exit status: 0 success; 1 usage error, an input or output file other than the data file, or a result "
      "that could not be written to standard output; "
      "2 the data file did not load (its failure text is the only line on standard output), or write refused "
      "its image (--expect-image, no data); "
      "3 dongle not connected; 4 dongle version mismatch; 5 dongle I/O; 6 sync, init flash or erase; "
      "7 block write; 8 verify mismatch; 70 internal failure (the command stopped on an error of the program "
      "itself, such as memory exhausted; said on standard error); 130 interrupted (Ctrl-C, SIGTERM or "
      "SIGHUP: the run stopped after "
      "the block "
      "in "
      "flight, ended its session and closed the link).");

  cli::ExitStatus status = cli::ExitStatus::Ok;
  cli::AddInfoCommand(app, terminal, status);
  cli::AddDumpCommand(app, terminal, status);
  cli::AddPackCommand(app, terminal, status);
  cli::AddWriteCommand(app, terminal, status);
  cli::AddVerifyCommand(app, terminal, status);
  cli::AddReadCommand(app, terminal, status);
  cli::AddEraseCommand(app, terminal, status);
  cli::AddListCommand(app, terminal, status);
  cli::AddSeriesCommand(app, terminal, status);
  cli::AddRecordsCommand(app, terminal, status);
  cli::AddYieldCommand(app, terminal, status);
  cli::AddDoctorCommand(app, terminal, status);

  // The build makes the shell completions from the commands themselves (not shown in --help).
  if (argc == 3 && std::strcmp(argv[1], "--completion-script") == 0) {
    const std::string script = cli::CompletionScript(app, argv[2]);
    if (script.empty()) {
      terminal.Error(std::string("no completion for the shell ") + argv[2] + ": bash, zsh or fish");
      return static_cast<int>(cli::ExitStatus::Usage);
    }
    std::fputs(script.c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : static_cast<int>(cli::ExitStatus::Usage);
  }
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
  // A result that did not reach standard output (a full disk, a closed pipe) is a failure.
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  if (!flushed || std::ferror(stdout)) {
    const int reason = terminal.ResultError() != 0 ? terminal.ResultError() : flushed ? 0 : errno;
    terminal.Error(std::string("the result could not be written to standard output") +
                   (reason != 0 ? std::string(": ") + std::strerror(reason) : std::string()));
    if (status == cli::ExitStatus::Ok) status = cli::ExitStatus::Usage;
  }
  // An interrupt that came while a file was being finished: the file is whole, but the command
  // did not end as asked.
  if (platform::InterruptRequested() && status == cli::ExitStatus::Ok) {
    terminal.Error("interrupted (what was under way was finished first)");
    status = cli::ExitStatus::Interrupted;
  }
  return static_cast<int>(status);
}

// What escaped a command: said, and a status of its own. By the time this runs the stack has
// unwound, so every output file not yet renamed into place is gone, every dongle link still
// open has ended its session, and the terminal has its echo back.
int InternalFailure(const char* what) {
  try {
    std::fflush(stdout);
    cli::Terminal().Error(std::string("the command stopped on an internal failure: ") + what);
  } catch (...) {
    // Not even that much memory: the fixed text, without the reason.
    std::fputs(CORVANTA_PROGRAM_NAME ": error: the command stopped on an internal failure\n", stderr);
  }
  return static_cast<int>(cli::ExitStatus::Internal);
}

}  // namespace

int main(int argc, char** argv) {
  // First of all: a Ctrl-C, SIGTERM or SIGHUP from here on is never lost, nor an exit 0.
  platform::InstallInterruptHandlers();
  // Before anything can load a library: never from the current folder.
  platform::RestrictLibrarySearch();
  // A closed pipe or a full disk is an error we report, never a silent end.
  platform::IgnoreWriteSignals();
  // Caught here rather than left to std::terminate, which ends the process without a word
  // and without unwinding.
  try {
    return RunCommand(argc, argv);
  } catch (const std::exception& e) {
    return InternalFailure(e.what());
  } catch (...) {
    return InternalFailure("an exception of an unknown kind");
  }
}
