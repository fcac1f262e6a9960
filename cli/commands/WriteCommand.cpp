// corvanta write FILE.DAT [--no-verify | --verify=all] [--expect-image SHA256] [--allow-blank]
// [--allow-damaged] [--log FILE] [--json] [--record STORE] [--unit-serial ADDR --unit-serial-file FILE |
// --unit-serial-series NAME] [--repeat]
// [--packed] [--skip-matching] [--device SERIAL|BUS:DEV ... | --all] [--usb-library PATH]: one
// programming run, exactly as the Windows tool runs it, then a read-back of what it wrote. Standard output
// carries the run's one message and the verify result (or one JSON object per unit); progress and reasons go
// to standard error. With several dongles, every unit at once, each line prefixed by its unit.
#include <memory>
#include <utility>

#include "cli/commands/Commands.h"
#include "cli/commands/DongleOptions.h"
#include "cli/console/ConsoleReport.h"
#include "cli/production/DongleChoice.h"
#include "cli/production/DongleLink.h"
#include "cli/production/WriteSession.h"
#include "image/ImageDigest.h"

namespace cli {

namespace {

// Turns a write command line into one write session. AddWriteCommand binds the options and notes
// which of them were really typed; RunWrite fills the gaps from the station file, checks what it
// can before any dongle is chosen, copies the result into the session's options and calls
// RunWriteSession. Dongles are chosen in a callback, at the moment the session asks for them, and
// the callback hands back the round to run. The station, the selection and the report are locals
// of RunWrite, lent to that work, so they must live until the session returns.
constexpr const char* VERIFY_WRITTEN = "written";
constexpr const char* VERIFY_ALL = "all";

// For most of the texts here empty means not given. That does not work for path, where an empty
// text can be meant, nor for the unit serial's size and format, which start with a default; these
// three have a Given flag beside them, set from the parser's counts.
struct WriteOptions {
  std::string path;
  std::string verify = VERIFY_WRITTEN;
  bool noVerify = false;
  std::string expectImage;  // as given; checked before the run
  bool allowBlank = false;
  bool allowDamaged = false;
  std::string log;
  bool json = false;
  std::string unitSerial;
  std::string unitSerialFile;
  unsigned unitSerialSize = UNIT_SERIAL_DEFAULT_SIZE;
  std::string unitSerialFormat = "be";
  bool unitSerialOverwrite = false;
  bool unitSerialSizeGiven = false;
  bool unitSerialFormatGiven = false;
  std::string record;
  std::string unitSerialSeries;
  bool repeat = false;
  std::string station;
  bool pathGiven = false;  // FILE.DAT was given (an empty one is the job's own "Select Data File")
  bool packed = false;
  bool skipMatching = false;
  DongleChoiceOptions dongles;
};

ExitStatus RunWrite(Terminal& terminal, const WriteOptions& given) {
  // The merge below changes the options, so it works on a copy and leaves the parsed ones as the
  // command line gave them.
  WriteOptions options = given;
  // The station file's settings, where the command line gives none.
  Station station;
  // Without a station file the station keeps its default values, and its name still goes into the
  // session further down.
  if (!options.station.empty()) {
    std::string error;
    if (!LoadStation(options.station, station, error)) {
      terminal.Error(error + "; nothing was sent to the dongle");
      return ExitStatus::Usage;
    }
    // Tests the flag, not the text: a FILE.DAT given as an empty text must stay empty and not be
    // replaced by the station's file. The record has no such case, so an empty text is enough to
    // let the station's in.
    if (!options.pathGiven) options.path = station.dataFile;
    if (options.record.empty()) options.record = station.record;
    // A series on the command line replaces the station's serial file, and a serial file
    // there its series.
    if (options.unitSerialSeries.empty()) {
      // The address and the file are filled in separately, so a command line may replace just one.
      // With --unit-serial 0x7E0010 and a station file that has both, the unit serial goes to
      // 0x7E0010 and its numbers still come from the station's file.
      if (options.unitSerial.empty()) options.unitSerial = station.unitSerial;
      if (options.unitSerialFile.empty()) options.unitSerialFile = station.unitSerialFile;
    }
    // Must come after the merge above, since it looks at the merged values. Either half of the
    // address and file pair, from the command line or the station file, is enough to keep the
    // station's series out; the series is taken only when all three are still empty.
    if (options.unitSerial.empty() && options.unitSerialFile.empty() && options.unitSerialSeries.empty())
      options.unitSerialSeries = station.unitSerialSeries;
    // A pointer to the local station, not a copy. It is carried on into the choice made below, so
    // the station has to stay alive for as long as dongles can be chosen.
    options.dongles.station = &station;
  }
  // Refuses only an empty path that nobody typed. An empty one given on the command line passes,
  // and the session deals with it.
  if (!options.pathGiven && options.path.empty()) {
    terminal.Error(options.station.empty()
                       ? "FILE.DAT is required"
                       : "no data file: give FILE.DAT, or data_file in the station file " + options.station);
    return ExitStatus::Usage;
  }
  // The result is empty both when the option is absent and when its text is no digest. The check
  // below therefore looks at the typed text too: absent goes on with an empty digest, unreadable
  // ends the command.
  const std::string expectedDigest = image::ParseSha256(options.expectImage);
  if (!options.expectImage.empty() && expectedDigest.empty()) {
    terminal.Error("--expect-image " + options.expectImage +
                   ": not a SHA-256 (64 hexadecimal digits, as info prints them, with or without sha256:)");
    return ExitStatus::Usage;
  }
  UsbLibraryChoice library(options.dongles.usbLibrary);
  WriteSessionOptions session;
  session.path = options.path;
  session.expectedDigest = expectedDigest;
  session.allowBlank = options.allowBlank;
  session.allowDamaged = options.allowDamaged;
  session.verify = !options.noVerify;
  // Whatever is not "all" counts as written, which is enough because the parser admits just these
  // two words. The scope is set even with --no-verify; the flag on the line above is what turns
  // the read-back off.
  session.verifyScope = options.verify == VERIFY_ALL ? job::VerifyScope::All : job::VerifyScope::Written;
  session.logPath = options.log;
  session.json = options.json;
  session.unitSerialAddress = options.unitSerial;
  session.unitSerialFile = options.unitSerialFile;
  session.unitSerialSize = options.unitSerialSize;
  session.unitSerialFormat = options.unitSerialFormat;
  session.unitSerialOverwrite = options.unitSerialOverwrite;
  session.unitSerialSizeGiven = options.unitSerialSizeGiven;
  session.unitSerialFormatGiven = options.unitSerialFormatGiven;
  session.record = options.record;
  // Takes the station file's path, which is empty when there is none, so where the spool lies
  // depends on whether a station file is used.
  session.spoolPath = SpoolPathFor(options.station);
  session.unitSerialSeries = options.unitSerialSeries;
  session.repeat = options.repeat;
  session.packed = options.packed;
  session.skipMatching = options.skipMatching;
  // Asks the same question of the same dongle options as the callback below, so that the labels on
  // the lines and the kind of round agree.
  session.labelled = options.dongles.Several();
  session.station = station.name;
  DongleChoiceOptions choice = options.dongles;
  // Serial numbers are needed when something will keep or print them: the log, the JSON objects or
  // the record. This reads the merged record, so one named only in the station file counts as
  // well; moved above the merge, it would miss that case.
  choice.readSerials = !options.log.empty() || options.json || !options.record.empty();
  ConsoleReport report(terminal);
  // The command's dongles: chosen once the image is accepted, each unit a link of its own.
  DongleSelection selection;
  // The callback gives its answer through units and round, and sets neither when the choice is
  // refused. The selection is declared outside it because the round is run after the callback has
  // returned and still works on the chosen dongles.
  return RunWriteSession(report, library, session, [&](RunReport& said, unsigned& units, RoundRunner& round) {
    // Refusals are told to the report the session passes in, whereas the round below is built on
    // the console report itself.
    const ExitStatus chosen = ChooseDongles(said, choice, selection);
    if (chosen != ExitStatus::Ok) return chosen;
    const bool several = choice.Several();
    // Without several, the count is 1 whatever the selection holds, so a choice that left the list
    // empty still counts as one unit.
    units = several ? static_cast<unsigned>(selection.chosen.size()) : 1;
    round = UnitsRound(report, selection, several);
    return ExitStatus::Ok;
  });
}

}  // namespace

void AddWriteCommand(CLI::App& app, Terminal& terminal, ExitStatus& status) {
  auto options = std::make_shared<WriteOptions>();
  CLI::App* command = app.add_subcommand("write", "Write a data file into the target through the BDM Dongle");
  command->footer(
      "After a successful run the blocks written are read back and compared (a second line, Verify: OK or "
      "the first difference; exit status 8 on a difference). --verify=all also checks that every blank "
      "block reads 0xFF. The decoded image's SHA-256 goes to standard error as Image: sha256:...; "
      "--expect-image refuses any other image, and a data file without data is refused unless --allow-blank "
      "(both exit status 2, before anything is sent); so is a data file that looks damaged (records that "
      "decode behind its end record, two records for one address, or a FILE.DAT.sha256 beside it with "
      "another digest) unless --allow-damaged. Ctrl-C ends the run after the block in flight, ends "
      "the session and closes the link (exit status 130). "
      "--log appends one JSON object per unit (time, host, tool, device, file, image, result, verify, "
      "status, "
      "duration_ms, blocks, unit_serial) to FILE, on the disk before the unit's lines are printed; --json "
      "prints the same objects instead of the text lines. --unit-serial ADDR --unit-serial-file FILE puts "
      "a number from FILE into each unit at ADDR (--unit-serial-size bytes, 4 by default, as "
      "--unit-serial-format says, be by default; in the flash 0x7E0000..0x7FFFFF or the EEPROM "
      "0x100000..0x101FFF, inside one 64-byte block, in bytes the image leaves erased unless "
      "--unit-serial-overwrite); a number is reserved before the unit's first write, used when it passed and "
      "returned for the next unit when it did not, so that no number goes to two boards and none is skipped. "
      "--record STORE keeps every attempt (refusals too) in the line's record as well, one row each, in one "
      "transaction before the unit is reported done; a store that cannot be reached refuses the run (exit "
      "status 1) before any dongle is touched. --unit-serial-series NAME (with --record) takes the numbers "
      "from that series of the record, its address, size and format too: a number is reserved before the "
      "unit's first write and marked used, or returned, in the same transaction as the unit's record. When "
      "the record is lost during a round, the units in flight finish and their records go to the spool "
      "(corvanta-spool.db beside the station file, or in the folder the command runs in); the next round "
      "waits until the record is back (--repeat: press Enter to try again), and the spool is sent to it "
      "first "
      "thing; without --repeat the command ends with exit status 1 and says where the records wait. "
      "--repeat waits for Enter before each board (q or the end of input stops), then prints a tally; exit "
      "status 0 only when every unit passed. With several dongles attached, --device chooses one (write "
      "refuses to guess); --device more than once, or --all, programs every board chosen at the same time, "
      "the data file decoded once: each unit's lines prefixed by its serial number (or BUS:DEV), and the "
      "exit status of the first unit that failed, in the order given (--all: by serial number, then port "
      "path or BUS:DEV). --station FILE programs every slot of the station file whose dongle is attached, in "
      "the file's order, each unit's lines prefixed by its slot, and names the empty slots on standard "
      "error; the file may also give the data file, the unit serial's address and file or its series, and "
      "the "
      "record. --skip-matching "
      "reads each target whole before writing (as long as --verify=all's read-back): a unit that already "
      "holds exactly the image is neither erased nor programmed and reports Already programmed (exit status "
      "0); any other is written as usual.");
  // These handles are kept for the callback, because the bound values cannot tell a typed default
  // from an untouched one: --unit-serial-size 4 leaves the same 4 as no option at all. The count
  // of the option does tell them apart.
  CLI::Option* size = nullptr;
  CLI::Option* format = nullptr;
  // Not marked as required, since a station file may supply the path. RunWrite makes that check
  // after the merge, when both sources are known.
  CLI::Option* file = command->add_option(
      "FILE.DAT", options->path, "The data file (with --station, the station file's data_file by default)");
  // A flag, so that "--verify FILE.DAT" never takes the file for the flag's value.
  CLI::Option* verify =
      command
          ->add_flag("--verify{written}", options->verify,
                     "Read back the blocks written (the default), or with --verify=all every block")
          ->check(CLI::IsMember({VERIFY_WRITTEN, VERIFY_ALL}));
  // The parser refuses --no-verify together with --verify in either form, so RunWrite never has to
  // decide which of the two wins.
  command->add_flag("--no-verify", options->noVerify, "Do not read the target back")->excludes(verify);
  command
      ->add_option("--expect-image", options->expectImage,
                   "Refuse to write unless the decoded image has this SHA-256 (as info prints it)")
      ->type_name("SHA256");
  command->add_flag("--packed", options->packed,
                    "Send each block's data-out packet, data and program packet as one USB transfer: the "
                    "same packets on the wire, a third of the round trips (not yet tried on a real dongle)");
  command->add_flag("--allow-blank", options->allowBlank,
                    "Write a data file that holds no data (the target is only erased)");
  command->add_flag("--allow-damaged", options->allowDamaged,
                    "Write a data file that looks damaged all the same (what a run decodes of it)");
  command->add_option("--log", options->log, "Append one JSON line per unit to this file (JSON Lines)")
      ->type_name("FILE");
  command->add_flag("--json", options->json,
                    "Print one JSON object per unit on standard output instead of the text lines");
  command
      ->add_option("--unit-serial", options->unitSerial,
                   "Write each unit's serial number at this target address (into erased bytes)")
      ->type_name("ADDR");
  command
      ->add_option("--unit-serial-file", options->unitSerialFile,
                   "The file that hands out the units' serial numbers (at first the first number, decimal)")
      ->type_name("FILE");
  // --unit-serial and --unit-serial-file are checked together once a station file's are merged in.
  size = command
             ->add_option("--unit-serial-size", options->unitSerialSize,
                          "How many bytes the unit serial takes, 1 to 8 (default 4)")
             ->type_name("N");
  // The type name only changes what the help shows. Unlike --verify, this option has no list of
  // allowed words here, so the text goes into the session as typed.
  format = command
               ->add_option(
                   "--unit-serial-format", options->unitSerialFormat,
                   "How the unit serial is written: be (binary, big-endian; the default), le, ascii (decimal "
                   "digits, zero-padded) or bcd")
               ->type_name("be|le|ascii|bcd");
  AddLineRecordOption(*command, options->record);
  command
      ->add_option("--unit-serial-series", options->unitSerialSeries,
                   "Take each unit's serial number from this series of the line's record (with --record)")
      ->type_name("NAME");
  command->add_flag(
      "--unit-serial-overwrite", options->unitSerialOverwrite,
      "Write the unit serial even where the image holds data (otherwise only into erased 0xFF bytes)");
  command->add_flag("--repeat", options->repeat,
                    "Program board after board: after each round wait for Enter (q or end of input stops)");
  command->add_flag("--skip-matching", options->skipMatching,
                    "Read the target first, every block; when it already holds the image, erase and write "
                    "nothing and report Already programmed");
  // Kept in a variable because its exclusions can be set only after AddDongleOptions has added the
  // options they name.
  CLI::Option* station =
      command
          ->add_option(
              "--station", options->station,
              "The station file (TOML or JSON): program every slot whose dongle is attached, in its order")
          ->type_name("FILE");
  AddDongleOptions(*command, options->dongles, DeviceChoice::Several);
  // The excluded options are looked up by name at this point, so this line must stay below
  // AddDongleOptions; placed above it, the lookup would fail while the command is being built. A
  // station file names its own slots, so choosing dongles by hand as well is a parse error.
  station->excludes("--device")->excludes("--all");
  // Runs once parsing has filled the options. The three counts have to be copied before RunWrite,
  // which sees only the options and not the parser's handles. The handles are captured by value,
  // since the local variables are gone by then.
  command->callback([&terminal, &status, options, file, size, format] {
    options->pathGiven = file->count() > 0;
    options->unitSerialSizeGiven = size->count() > 0;
    options->unitSerialFormatGiven = format->count() > 0;
    status = RunWrite(terminal, *options);
  });
}

}  // namespace cli
