// corvanta pack [--flash FILE] [--eeprom FILE] [--seed N] -o OUT.DAT: firmware into a
// data file that a run can program.
#include <cstring>
#include <memory>
#include <vector>

#include "cli/Commands.h"
#include "cli/Files.h"
#include "image/Blocks.h"
#include "image/DataFile.h"
#include "image/DataFileWriter.h"
#include "image/FirmwareReader.h"
#include "image/ImageDigest.h"
#include "image/ImageLayout.h"

namespace cli {

namespace {

// Filled by the option parser before RunPack sees it; an empty input path means that memory has no
// input file.
struct PackOptions {
  std::string flashPath;
  std::string eepromPath;
  std::uint32_t seed = 0;
  std::string outputPath;
};

// Loads one input into the image that both inputs share. A failure prints its reason here, so the
// caller only has to return a status.
int ReadInput(Terminal& terminal, const std::string& path, image::FirmwareMemory memory,
              std::uint8_t* image) {
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!ReadWholeFile(path, bytes, error)) {
    terminal.Error(error);
    return 0;
  }
  image::FirmwareError fault;
  image::FirmwareStats stats;
  if (!image::ReadFirmware(bytes.data(), bytes.size(), memory, image, &fault, &stats)) {
    terminal.Error(path + ": " + image::DescribeFirmwareError(fault));
    return 0;
  }
  // Text without S-records is still packed byte for byte, because raw binary may happen to look
  // like text; the warning is for a file in some other hex format. An empty file gets no warning.
  if (!stats.sRecords && !bytes.empty() && image::IsText(bytes.data(), bytes.size()))
    terminal.Warning(path + " is text but not S-records (Intel HEX?); it was packed as raw binary");
  terminal.Note(
      Format("%s: %s, %u bytes", path.c_str(),
             stats.sRecords ? Format("S-records, %u data records", stats.dataRecords).c_str() : "binary",
             stats.dataBytes));
  return 1;
}

// Checks the arguments, builds the image, encodes it, decodes it again and only then writes, so a
// failure in an earlier step leaves the output path untouched. Each failure returns Usage;
// DataFile is kept for commands that take a data file as input.
ExitStatus RunPack(Terminal& terminal, const PackOptions& options) {
  if (options.flashPath.empty() && options.eepromPath.empty()) {
    terminal.Error("pack needs --flash FILE, --eeprom FILE or both");
    return ExitStatus::Usage;
  }
  // SameFile compares the files and not the spelling, so fw.bin and ./fw.bin are caught as one. An
  // output that does not exist yet gives false and passes.
  for (const std::string* input : {&options.flashPath, &options.eepromPath}) {
    if (!input->empty() && SameFile(*input, options.outputPath)) {
      terminal.Error("the output " + options.outputPath + " is an input file; it would be overwritten");
      return ExitStatus::Usage;
    }
  }

  // Both inputs are read into this one buffer, and whatever neither of them covers stays blank.
  std::vector<std::uint8_t> image(image::IMAGE_CAPACITY, image::BLANK_BYTE);
  if (!options.flashPath.empty() &&
      !ReadInput(terminal, options.flashPath, image::FirmwareMemory::Flash, image.data()))
    return ExitStatus::Usage;
  if (!options.eepromPath.empty() &&
      !ReadInput(terminal, options.eepromPath, image::FirmwareMemory::Eeprom, image.data()))
    return ExitStatus::Usage;

  std::vector<std::uint8_t> dataFile(image::DATA_FILE_SIZE);
  image::EncodeStats encoded;
  // When the records do not fit, encoded.bytesNeeded still tells how much room they would take.
  if (!image::EncodeDataFile(image.data(), image::IMAGE_CAPACITY, options.seed, dataFile.data(), &encoded)) {
    terminal.Error(Format("the firmware needs %u bytes of records, more than a data file's %u",
                          encoded.bytesNeeded, image::DATA_FILE_SIZE));
    return ExitStatus::Usage;
  }
  // The file must decode to exactly this image before anyone programs it.
  std::vector<std::uint8_t> check(image::IMAGE_CAPACITY, image::BLANK_BYTE);
  if (image::DecodeRecords(dataFile.data(), image::DATA_FILE_SIZE, check.data(), image::IMAGE_CAPACITY) !=
          image::LoadResult::Ok ||
      check != image) {
    terminal.Error("internal error: the packed data file does not decode to the firmware");
    return ExitStatus::Usage;
  }
  std::string error;
  if (!WriteWholeFile(options.outputPath, dataFile.data(), image::DATA_FILE_SIZE, error)) {
    terminal.Error(error);
    return ExitStatus::Usage;
  }
  // The digest covers the image and not the file, so packing with another seed gives the same
  // digest. It is also the one that write computes from the decoded file and compares with
  // --expect-image. An empty digest only drops this line.
  const std::string digest = image::ImageSha256(image.data());
  if (!digest.empty()) terminal.Detail("Image: sha256:" + digest);
  // Flash blocks are counted from the start of the image, EEPROM blocks from EEPROM_IMAGE_OFFSET.
  terminal.Result(
      Format("%s: %u records, %u EEPROM blocks, %u flash blocks", options.outputPath.c_str(), encoded.records,
             image::CountNonBlankBlocks(image.data() + image::EEPROM_IMAGE_OFFSET, image::EEPROM_BLOCK_COUNT),
             image::CountNonBlankBlocks(image.data(), image::FLASH_BLOCK_COUNT)));
  return ExitStatus::Ok;
}

}  // namespace

void AddPackCommand(CLI::App& app, Terminal& terminal, ExitStatus& status) {
  // The parser stores into these fields after this function has returned, so the callback holds a
  // share of the options. Terminal and status are held by reference and must outlive the parse.
  auto options = std::make_shared<PackOptions>();
  CLI::App* command = app.add_subcommand("pack", "Make a data file from firmware (binary or S-records)");
  command->footer(
      "Each input is raw binary (the bytes of that memory from its offset 0: at most 131072 bytes of flash, "
      "8192 of EEPROM) or Motorola S-records (S1/S2/S3 data; S0, S5/S6, S7/S8/S9), told apart by content. "
      "S-record addresses are the target's: flash 0x7E0000..0x7FFFFF, EEPROM 0x100000..0x101FFF; each "
      "record goes where its address points, whichever option names the file.");
  command->add_option("--flash", options->flashPath, "Firmware for the program flash (128 KiB)")
      ->type_name("FILE");
  command->add_option("--eeprom", options->eepromPath, "Data for the EEPROM (8 KiB)")->type_name("FILE");
  command->add_option("--seed", options->seed, "Seed of the record keys; one seed always gives the same file")
      ->capture_default_str()
      ->type_name("N");
  command->add_option("-o,--output", options->outputPath, "The data file to create or replace")
      ->required()
      ->type_name("OUT.DAT");
  command->callback([&terminal, &status, options] { status = RunPack(terminal, *options); });
}

}  // namespace cli
