// corvanta read OUT [--format srec|ihex|bin|image] [--memory flash|eeprom] [--device SERIAL|BUS:DEV]
// [--log FILE] [--json]
// [--usb-library PATH]:
// both memories of the target read out whole, into a file that pack takes back.
#include <memory>
#include <vector>

#include "cli/commands/Commands.h"
#include "cli/commands/DongleOptions.h"
#include "cli/commands/FirmwareOutput.h"
#include "cli/console/ConsoleReport.h"
#include "cli/production/DongleChoice.h"
#include "cli/production/DongleRun.h"
#include "image/ImageDigest.h"
#include "image/ImageLayout.h"
#include "job/TargetAccess.h"
#include "platform/AtomicFile.h"

namespace cli {

namespace {

// What the parser stores for one read. The two empty defaults are resolved in RunRead, not here.
struct ReadOptions {
  std::string outputPath;
  std::string format;  // empty: by the output's extension
  std::string memory;  // empty: the flash (binaries only)
  DongleChoiceOptions dongles;
  RecordChoice records;
};

// The order matters: the options are checked first, then the log and the output are opened, and
// only then is a dongle chosen and the target read. Problems that can be found without hardware
// therefore show before a long read begins.
ExitStatus RunRead(Terminal& terminal, const ReadOptions& options) {
  OutputFormat format;
  // The conditional picks which lookup must succeed: the extension's when --format is absent,
  // otherwise the given name's. The message speaks of the extension because the parser has already
  // limited the names that --format takes.
  if (options.format.empty() ? !OutputFormatFromExtension(options.outputPath, format)
                             : !OutputFormatFromName(options.format, format)) {
    terminal.Error(options.outputPath +
                   ": the extension does not name a format (.s19, .hex, .bin, .img); give --format");
    return ExitStatus::Usage;
  }
  // Tested against the resolved format, so --memory also works when only the extension .bin says
  // that the output is a binary.
  if (!options.memory.empty() && format != OutputFormat::Binary) {
    terminal.Error("--memory is for a binary, which holds one memory; the other formats hold both");
    return ExitStatus::Usage;
  }
  const image::TargetMemory& binaryMemory =
      options.memory == "eeprom" ? image::TARGET_EEPROM : image::TARGET_FLASH;

  UsbLibraryChoice library(options.dongles.usbLibrary);
  ConsoleReport console(terminal);
  const std::unique_ptr<LineRecord> line = LineRecordOf(options.records.record);
  AttemptLog records({"read", options.outputPath, options.records.log, options.records.json, "", line.get()});
  AttemptReport report(console, options.records.json);
  // Ctrl-C or SIGTERM ends the read between two reads, the session ended, nothing written.
  InterruptsCaught caught;
  // Without an open log there is nothing to record a refusal in, so this returns directly. The
  // refusals after it go through Refused, which gets the log.
  const ExitStatus opened = OpenAttemptLog(records, report, console);
  if (opened != ExitStatus::Ok) return opened;
  // The output is opened before the dongle is touched, so that a folder that cannot take
  // it is found before the read; nothing of it stays behind unless the read succeeds.
  std::string error;
  platform::AtomicFile out(options.outputPath);
  if (!out.Open(error)) {
    report.Error(error);
    return Refused(records, report, console, ExitStatus::Usage);
  }
  DongleSelection selection;
  DongleChoiceOptions choice = options.dongles;
  // The dongles' serials are asked for only when a record of the attempt is kept. The options are
  // const, hence the copy.
  choice.readSerials = options.records.Kept();
  const ExitStatus chosen = ChooseDongles(report, choice, selection);
  if (chosen != ExitStatus::Ok) return Refused(records, report, console, chosen);
  // Points into selection, which must therefore stay unchanged while the pointer is in use. It is
  // null when nothing was chosen, and the link then gets a null device.
  const ChosenDongle* dongle = selection.chosen.empty() ? nullptr : &selection.chosen[0];
  DongleLink link(selection.walk, dongle != nullptr ? dongle->device : nullptr);
  // Sized for both memories, whatever the output format. The lambda below fills it through its
  // pointer, so it must not be resized during the run.
  std::vector<std::uint8_t> image(image::IMAGE_CAPACITY, image::BLANK_BYTE);
  // The line "Read: OK" comes only once OUT is written: the run's own is held back.
  AttemptReport held(report, true);
  job::RunResult result = RunAlone(
      held, link, options.outputPath, "read",
      [&](job::JobView& view, dongle::BdmDongle& bdm) { return job::ReadTarget(view, bdm, image.data()); });
  if (result.outcome != job::Outcome::Success) {
    // The run's own result line was held back, so it is shown here on failure. Nothing has been
    // written to the output, and returning without a commit leaves it that way.
    report.Result(result.text);
    const ExitStatus status = Conclude(report, library, result, link.Report());
    return RecordAlone(records, console, AloneUnit(result, dongle, link.Report(), status, report.ElapsedMs()),
                       "");
  }

  const std::vector<std::uint8_t> bytes = FormatOutput(format, image.data(), binaryMemory);
  // Commit is reached only after a complete write, and it is what makes the output appear under
  // its name.
  if (!out.Write(bytes.data(), bytes.size(), error) || !out.Commit(error)) {
    report.Error(error);
    // The outcome still says Success, because the read itself worked. The reason and the Usage
    // status are what carry the failed write into the record.
    result.reason = error;
    return RecordAlone(records, console,
                       AloneUnit(result, dongle, link.Report(), ExitStatus::Usage, report.ElapsedMs()), "");
  }
  report.Result(result.text);
  library.NoteOnce(report, link.Report());
  report.Note(Format("%s: %u of %u EEPROM blocks and %u of %u flash blocks not blank",
                     options.outputPath.c_str(), image::TARGET_EEPROM.NonBlankBlocks(image.data()),
                     image::TARGET_EEPROM.BlockCount(), image::TARGET_FLASH.NonBlankBlocks(image.data()),
                     image::TARGET_FLASH.BlockCount()));
  UnitResult unit = AloneUnit(result, dongle, link.Report(), ExitStatus::Ok, report.ElapsedMs());
  // Covers the image of both memories, even when the output is a binary that holds just one of
  // them.
  unit.unitImage = image::ImageSha256(image.data());
  return RecordAlone(records, console, unit, "");
}

}  // namespace

// The callback shares ownership of the options, since it runs during parsing, after this function
// has returned.
void AddReadCommand(CLI::App& app, Terminal& terminal, ExitStatus& status) {
  auto options = std::make_shared<ReadOptions>();
  CLI::App* command =
      app.add_subcommand("read", "Read the target's flash and EEPROM out whole through the BDM Dongle");
  command->footer(
      "Formats, by default from OUT's extension: srec (.s19, .srec, .mot) and ihex (.hex, .ihex) hold both "
      "memories at the target's global addresses (flash 0x7E0000..0x7FFFFF, EEPROM 0x100000..0x101FFF), "
      "blank 64-byte blocks left out; bin (.bin) one memory whole, the flash unless --memory eeprom; image "
      "(.img) the 152326-byte image layout of dump. pack takes the records and binaries back. OUT is written "
      "only "
      "when the whole read succeeded.");
  command->add_option("OUT", options->outputPath, "The file to create or replace")->required();
  command->add_option("--format", options->format, "srec, ihex, bin or image (default: by OUT's extension)")
      ->check(CLI::IsMember(OutputFormatNames()))
      ->type_name("FORMAT");
  command->add_option("--memory", options->memory, "The memory a binary holds (default flash)")
      ->check(CLI::IsMember({"flash", "eeprom"}))
      ->type_name("MEMORY");
  // RunRead uses only the first chosen dongle, so the choice is limited to one.
  AddDongleOptions(*command, options->dongles, DeviceChoice::One);
  AddRecordOptions(*command, options->records);
  command->callback([&terminal, &status, options] { status = RunRead(terminal, *options); });
}

}  // namespace cli
