// corvanta dump FILE.DAT OUT [--format image|srec|ihex]: the decoded image buffer, as a run
// would program it, or its programmed parts as S-records or Intel HEX.
#include <cstdio>
#include <memory>
#include <vector>

#include "cli/commands/Commands.h"
#include "cli/commands/FirmwareOutput.h"
#include "cli/console/ConsoleReport.h"
#include "cli/production/DataFileInput.h"
#include "cli/production/Files.h"

namespace cli {

namespace {

ExitStatus RunDump(Terminal& terminal, const std::string& dataPath, const std::string& imagePath,
                   const std::string& formatName) {
  // The image layout unless named, or unless the extension names a text format.
  OutputFormat format = OutputFormat::Image;
  if (!formatName.empty())
    OutputFormatFromName(formatName, format);
  else if (!OutputFormatFromExtension(imagePath, format) || format == OutputFormat::Binary)
    format = OutputFormat::Image;
  if (imagePath.size() >= image::MAX_PATH_TEXT) {
    terminal.Error(Format("the image path is longer than %u characters", image::MAX_PATH_TEXT - 1));
    return ExitStatus::Usage;
  }
  if (SameFile(dataPath, imagePath)) {
    terminal.Error("the image file " + imagePath + " is the data file; it would be overwritten");
    return ExitStatus::Usage;
  }
  DataFileStore store;
  image::DecodeStats stats;
  image::LoadResult result;
  ConsoleReport report(terminal);
  ExitStatus status = LoadDataFileFor(report, dataPath, store, stats, result);
  // A file that fails to decode still has an image: everything decoded up to the fault.
  // Without buffers (no file, wrong size, no memory) there is nothing to write.
  if (status == ExitStatus::Ok || result == image::LoadResult::DecodeError) {
    std::string error;
    const std::vector<std::uint8_t> bytes = FormatOutput(format, store.imageBuffer, image::TARGET_FLASH);
    if (!WriteWholeFile(imagePath, bytes.data(), static_cast<std::uint32_t>(bytes.size()), error)) {
      terminal.Error(error);
      if (status == ExitStatus::Ok) status = ExitStatus::Usage;
    } else if (status != ExitStatus::Ok) {
      terminal.Note("wrote the image as decoded up to the fault to " + imagePath);
    }
  }
  return status;
}

}  // namespace

void AddDumpCommand(CLI::App& app, Terminal& terminal, ExitStatus& status) {
  auto dataPath = std::make_shared<std::string>();
  auto imagePath = std::make_shared<std::string>();
  auto format = std::make_shared<std::string>();
  CLI::App* command = app.add_subcommand("dump", "Decode a data file and write its image to a file");
  command->footer(
      "The image file holds the whole image buffer, 152326 bytes with no header: the flash image (offsets "
      "0 to 0x1FFFF), then the EEPROM image (from 0x20000). A data file that fails to decode gives the "
      "image decoded up to the fault, and exit status 2. --format srec or ihex (the default for .s19, "
      ".srec, .mot, .hex and .ihex) writes the programmed parts instead, as S-records or Intel HEX at the "
      "target's global addresses (flash 0x7E0000, EEPROM 0x100000), blank 64-byte blocks left out; pack "
      "takes them back.");
  command->add_option("FILE.DAT", *dataPath, "The data file")->required();
  command->add_option("IMAGE.bin", *imagePath, "The image file to create or replace")->required();
  command->add_option("--format", *format, "image, srec or ihex (default: by the extension, else image)")
      ->check(CLI::IsMember({"image", "srec", "ihex"}))
      ->type_name("FORMAT");
  command->callback([&terminal, &status, dataPath, imagePath, format] {
    status = RunDump(terminal, *dataPath, *imagePath, *format);
  });
}

}  // namespace cli
