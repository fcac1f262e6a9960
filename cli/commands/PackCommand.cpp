// corvanta pack [--flash FILE] [--eeprom FILE] [--format F] [--seed N] -o OUT.DAT: firmware into a
// data file that a run can program.
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "cli/commands/Commands.h"
#include "cli/production/Files.h"
#include "image/DataFile.h"
#include "image/DataFileWriter.h"
#include "image/FirmwareReader.h"
#include "image/ImageDigest.h"
#include "image/ImageLayout.h"
#include "image/TargetMap.h"
#include "platform/File.h"
#include "platform/Text.h"

namespace cli {

namespace {

#ifdef _WIN32
constexpr const char* PATH_SEPARATORS = "\\/:";
#else
constexpr const char* PATH_SEPARATORS = "/";
#endif

struct PackOptions {
  std::string flashPath;
  std::string eepromPath;
  std::string format = "auto";  // for both inputs, unless one has its own
  std::string flashFormat;
  std::string eepromFormat;
  std::string flashBase;
  std::string eepromBase;
  std::uint32_t seed = 0;
  std::string outputPath;
};

// The names --format takes.
const std::map<std::string, image::FirmwareFormat> FORMAT_NAMES{{"auto", image::FirmwareFormat::Auto},
                                                                {"srec", image::FirmwareFormat::SRecords},
                                                                {"ihex", image::FirmwareFormat::IntelHex},
                                                                {"bin", image::FirmwareFormat::Binary}};

// One input, as the options describe it.
struct PackInput {
  const char* option;  // "--flash"
  std::string path;
  image::FirmwareInput firmware;
};

// The input for one memory from its options; false (with an error shown) when they do
// not go together.
bool DescribeInput(Terminal& terminal, PackInput& input, const std::string& format, const std::string& base,
                   const char* baseOption) {
  input.firmware.format = FORMAT_NAMES.at(format);
  if (base.empty()) return true;
  if (input.path.empty()) {
    terminal.Error(std::string(baseOption) + " is given without " + input.option);
    return false;
  }
  std::uint64_t address = 0;
  if (!platform::ParseAddress(base, address) || address > 0xFFFFFFFFu) {
    terminal.Error(std::string(baseOption) + ": " + base +
                   " is not an address (0x7F0000 or a decimal number)");
    return false;
  }
  input.firmware.base = static_cast<std::uint32_t>(address);
  input.firmware.hasBase = true;
  return true;
}

// The global target address of a placed byte's image offset.
std::uint32_t TargetAddress(std::uint32_t offset) {
  return image::MemoryHoldingOffset(offset)->AddressOf(offset);
}

// Reads one input into an image of its own. 1 on success; 0 with an error shown.
int ReadInput(Terminal& terminal, const PackInput& input, image::FirmwarePlacement& placement) {
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!ReadWholeFile(input.path, bytes, error)) {
    terminal.Error(error);
    return 0;
  }
  image::FirmwareError fault;
  image::FirmwareStats stats;
  if (!image::ReadFirmware(bytes.data(), bytes.size(), input.firmware, placement, &fault, &stats)) {
    terminal.Error(input.path + ": " + image::DescribeFirmwareError(fault));
    return 0;
  }
  std::string what = image::FirmwareFormatName(stats.format);
  if (stats.format == image::FirmwareFormat::Binary) {
    std::uint32_t first = 0;
    while (!placement.IsPlaced(first)) ++first;
    what += Format(" at 0x%06X", TargetAddress(first));
  } else {
    what += Format(", %u data records", stats.dataRecords);
  }
  terminal.Note(Format("%s: %s, %u bytes", input.path.c_str(), what.c_str(), stats.dataBytes));
  return 1;
}

// " line 7" for a byte a text record gave; nothing for a binary's.
std::string LineText(std::uint32_t line) {
  return line == image::FirmwarePlacement::NO_LINE ? std::string() : Format(" line %u", line);
}

// Adds one input's bytes to the image; an address that an earlier input gave another
// byte is refused.
int Merge(Terminal& terminal, const PackInput& input, const image::FirmwarePlacement& placement,
          const PackInput* earlier, const image::FirmwarePlacement* earlierPlacement,
          std::vector<std::uint8_t>& image) {
  for (std::uint32_t offset = 0; offset < image::IMAGE_CAPACITY; ++offset) {
    if (!placement.IsPlaced(offset)) continue;
    const std::uint8_t value = placement.Image()[offset];
    if (earlierPlacement != nullptr && earlierPlacement->IsPlaced(offset) && image[offset] != value) {
      terminal.Error(Format("%s %s%s gives address 0x%06X 0x%02X where %s %s%s gave 0x%02X", input.option,
                            input.path.c_str(), LineText(placement.LineOf(offset)).c_str(),
                            TargetAddress(offset), value, earlier->option, earlier->path.c_str(),
                            LineText(earlierPlacement->LineOf(offset)).c_str(), image[offset]));
      return 0;
    }
    image[offset] = value;
  }
  return 1;
}

ExitStatus RunPack(Terminal& terminal, const PackOptions& options) {
  PackInput inputs[2] = {{"--flash", options.flashPath, {image::FirmwareMemory::Flash}},
                         {"--eeprom", options.eepromPath, {image::FirmwareMemory::Eeprom}}};
  if (inputs[0].path.empty() && inputs[1].path.empty()) {
    terminal.Error("pack needs --flash FILE, --eeprom FILE or both");
    return ExitStatus::Usage;
  }
  if (inputs[0].path == STANDARD_INPUT && inputs[1].path == STANDARD_INPUT) {
    terminal.Error("only one input can be standard input (-)");
    return ExitStatus::Usage;
  }
  if (!DescribeInput(terminal, inputs[0], options.flashFormat.empty() ? options.format : options.flashFormat,
                     options.flashBase, "--flash-base") ||
      !DescribeInput(terminal, inputs[1],
                     options.eepromFormat.empty() ? options.format : options.eepromFormat, options.eepromBase,
                     "--eeprom-base"))
    return ExitStatus::Usage;
  for (const PackInput& input : inputs) {
    if (!input.path.empty() && input.path != STANDARD_INPUT && SameFile(input.path, options.outputPath)) {
      terminal.Error("the output " + options.outputPath + " is an input file; it would be overwritten");
      return ExitStatus::Usage;
    }
  }

  // Each input into an image of its own first, so that two inputs that give one address
  // different bytes are caught.
  std::vector<std::uint8_t> image(image::IMAGE_CAPACITY, image::BLANK_BYTE);
  std::vector<std::uint8_t> own[2];
  std::unique_ptr<image::FirmwarePlacement> placements[2];
  const PackInput* earlier = nullptr;
  const image::FirmwarePlacement* earlierPlacement = nullptr;
  for (int i = 0; i < 2; ++i) {
    if (inputs[i].path.empty()) continue;
    own[i].assign(image::IMAGE_CAPACITY, image::BLANK_BYTE);
    placements[i] = std::make_unique<image::FirmwarePlacement>(own[i].data());
    if (!ReadInput(terminal, inputs[i], *placements[i]) ||
        !Merge(terminal, inputs[i], *placements[i], earlier, earlierPlacement, image))
      return ExitStatus::Usage;
    earlier = &inputs[i];
    earlierPlacement = placements[i].get();
  }
  // A data file without a block to program would only erase the target.
  if (image::TARGET_EEPROM.NonBlankBlocks(image.data()) == 0 &&
      image::TARGET_FLASH.NonBlankBlocks(image.data()) == 0) {
    terminal.Error("the inputs hold only blank (0xFF) bytes: the data file would leave the target erased");
    return ExitStatus::Usage;
  }

  std::vector<std::uint8_t> dataFile(image::DATA_FILE_SIZE);
  image::EncodeStats encoded;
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
  // Beside it, the file's own digest in sha256sum's format: info and write check it, and
  // `sha256sum -c` does too. One that cannot be written goes, so that none disagrees.
  const std::string digestPath = options.outputPath + image::DIGEST_FILE_SUFFIX;
  const std::size_t slash = options.outputPath.find_last_of(PATH_SEPARATORS);
  const std::string line =
      image::DigestLine(image::BytesSha256(dataFile.data(), image::DATA_FILE_SIZE),
                        options.outputPath.substr(slash == std::string::npos ? 0 : slash + 1));
  if (!WriteWholeFile(digestPath, reinterpret_cast<const std::uint8_t*>(line.data()),
                      static_cast<std::uint32_t>(line.size()), error)) {
    platform::RemoveFile(digestPath.c_str());
    terminal.Error(options.outputPath + " was written, but not its digest: " + error);
    return ExitStatus::Usage;
  }
  const std::string digest = image::ImageSha256(image.data());
  if (!digest.empty()) terminal.Detail("Image: sha256:" + digest);
  terminal.Result(Format("%s: %u records, %u EEPROM blocks, %u flash blocks", options.outputPath.c_str(),
                         encoded.records, image::TARGET_EEPROM.NonBlankBlocks(image.data()),
                         image::TARGET_FLASH.NonBlankBlocks(image.data())));
  return ExitStatus::Ok;
}

}  // namespace

void AddPackCommand(CLI::App& app, Terminal& terminal, ExitStatus& status) {
  auto options = std::make_shared<PackOptions>();
  CLI::App* command =
      app.add_subcommand("pack", "Make a data file from firmware (S-records, Intel HEX or binary)");
  command->footer(
      "Each input is Motorola S-records (S1/S2/S3 data; S0, S5/S6, S7/S8/S9), Intel HEX (data, end of file, "
      "extended segment and linear addresses; start addresses ignored) or a raw binary, told apart by "
      "content unless --format names it. Record addresses are the target's: flash 0x7E0000..0x7FFFFF, "
      "EEPROM 0x100000..0x101FFF; each record goes where its address points, whichever option names the "
      "file. A binary holds the bytes of its memory from --flash-base/--eeprom-base (default the memory's "
      "start): at most 131072 bytes of flash, 8192 of EEPROM. FILE - reads standard input.");
  const auto formats = CLI::IsMember({"auto", "srec", "ihex", "bin"});
  command->add_option("--flash", options->flashPath, "Firmware for the program flash (128 KiB)")
      ->type_name("FILE");
  command->add_option("--eeprom", options->eepromPath, "Data for the EEPROM (8 KiB)")->type_name("FILE");
  command->add_option("--format", options->format, "Format of both inputs")
      ->check(formats)
      ->capture_default_str()
      ->type_name("FORMAT");
  command
      ->add_option("--flash-format", options->flashFormat,
                   "Format of the --flash input (instead of --format)")
      ->check(formats)
      ->type_name("FORMAT");
  command
      ->add_option("--eeprom-format", options->eepromFormat,
                   "Format of the --eeprom input (instead of --format)")
      ->check(formats)
      ->type_name("FORMAT");
  command->add_option("--flash-base", options->flashBase, "Target address of a flash binary's first byte")
      ->type_name("ADDR");
  command->add_option("--eeprom-base", options->eepromBase, "Target address of an EEPROM binary's first byte")
      ->type_name("ADDR");
  command->add_option("--seed", options->seed, "Seed of the record keys; one seed always gives the same file")
      ->capture_default_str()
      ->type_name("N");
  command->add_option("-o,--output", options->outputPath, "The data file to create or replace")
      ->required()
      ->type_name("OUT.DAT");
  command->callback([&terminal, &status, options] { status = RunPack(terminal, *options); });
}

}  // namespace cli
