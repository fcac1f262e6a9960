// corvanta pack [--flash FILE] [--eeprom FILE] [--format F] [--addresses global|banked] [--seed N]
// [--allow-blank] (-o OUT.DAT | --dry-run [--json]): firmware into a data file that a run can
// program, or only the map of what it would hold.
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "cli/commands/Commands.h"
#include "cli/commands/MapOutput.h"
#include "cli/production/Files.h"
#include "image/DataFile.h"
#include "image/DataFileWriter.h"
#include "image/FirmwareMerge.h"
#include "image/FirmwareReader.h"
#include "image/ImageDigest.h"
#include "image/ImageLayout.h"
#include "image/ImageMap.h"
#include "image/TargetMap.h"
#include "platform/File.h"
#include "platform/Text.h"

namespace cli {

namespace {

#ifdef _WIN32
// A colon ends the folder part too, so that for C:OUT.DAT the digest line names OUT.DAT.
constexpr const char* PATH_SEPARATORS = "\\/:";
#else
constexpr const char* PATH_SEPARATORS = "/";
#endif

// The option values as the parser stores them. An empty string means that the option was not
// given, and RunPack checks which of them go together.
struct PackOptions {
  std::string flashPath;
  std::string eepromPath;
  std::string format = "auto";  // for both inputs, unless one has its own
  std::string flashFormat;
  std::string eepromFormat;
  // Kept as text, so that an absent base differs from a base of 0. DescribeInput turns it into a
  // number.
  std::string flashBase;
  std::string eepromBase;
  std::string addresses = "global";
  std::uint32_t seed = 0;
  std::string outputPath;
  bool allowBlank = false;
  bool dryRun = false;
  bool json = false;
};

// The names --format takes.
const std::map<std::string, image::FirmwareFormat> FORMAT_NAMES{{"auto", image::FirmwareFormat::Auto},
                                                                {"srec", image::FirmwareFormat::SRecords},
                                                                {"ihex", image::FirmwareFormat::IntelHex},
                                                                {"bin", image::FirmwareFormat::Binary},
                                                                {"elf", image::FirmwareFormat::Elf}};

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
  // The lookup throws for a name outside the table. The parser's checks admit just the table's
  // five names and the shared default is one of them, so a new format has to be added in both
  // places.
  input.firmware.format = FORMAT_NAMES.at(format);
  // Without a base there is nothing more to check, so an input that was not given passes here as
  // well.
  if (base.empty()) return true;
  if (input.path.empty()) {
    terminal.Error(std::string(baseOption) + " is given without " + input.option);
    return false;
  }
  std::uint64_t address = 0;
  // Parsed into 64 bits and then limited to 32, so that a larger address is refused, not cut:
  // 0x100000000 would become 0 in the cast below.
  if (!platform::ParseAddress(base, address) || address > 0xFFFFFFFFu) {
    terminal.Error(std::string(baseOption) + ": " + base +
                   " is not an address (0x7F0000 or a decimal number)");
    return false;
  }
  input.firmware.base = static_cast<std::uint32_t>(address);
  // Set apart from the value, because 0 is a base that can be given.
  input.firmware.hasBase = true;
  return true;
}

// Reads one input into an image of its own. 1 on success; 0 with an error shown.
int ReadInput(Terminal& terminal, const PackInput& input, image::FirmwarePlacement& placement,
              bool allowBlank) {
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!ReadWholeFile(input.path, bytes, error)) {
    terminal.Error(error);
    return 0;
  }
  image::FirmwareError fault;
  image::FirmwareStats stats;
  if (!image::ReadFirmware(bytes.data(), bytes.size(), input.firmware, placement, &fault, &stats,
                           allowBlank)) {
    // An input without data is what read gives of an erased target: say how to pack it anyway.
    const bool noData = fault.line == 0 && !fault.hasAddress && fault.text == "holds no data";
    // The hint depends on the reader's exact words, with neither a line nor an address in the
    // fault. If that text changes there, it must change in the comparison too, or the hint no
    // longer appears.
    terminal.Error(input.path + ": " + image::DescribeFirmwareError(fault) +
                   (noData ? " (--allow-blank makes a data file that only erases the target)" : ""));
    return 0;
  }
  std::string what = image::FirmwareFormatName(stats.format);
  if (stats.format == image::FirmwareFormat::Binary) {
    // A raw binary does not say where its bytes belong, so the lowest placed offset is looked up
    // and shown as a target address. That lets the user see whether the base was right. When
    // nothing was placed, the search ends at the capacity and no address is added.
    std::uint32_t first = 0;
    while (first < image::IMAGE_CAPACITY && !placement.IsPlaced(first)) ++first;
    if (first < image::IMAGE_CAPACITY)
      what += Format(" at 0x%06X", image::MemoryHoldingOffset(first)->AddressOf(first));
  } else if (stats.format == image::FirmwareFormat::Elf) {
    what += " (" + stats.note + ")";
  } else {
    what += Format(", %u data records", stats.dataRecords);
  }
  terminal.Note(Format("%s: %s, %u bytes", input.path.c_str(), what.c_str(), stats.dataBytes));
  // This is a warning and no refusal: the zeros stay in the image and packing goes on.
  if (stats.zeroGapBlocks != 0)
    terminal.Warning(
        Format("%s: %u whole 64-byte blocks of 0x00 between data, the first at 0x%06X: probably "
               "a gap filled with 0x00 (objcopy -O binary does so), which would be programmed; "
               "make the binary with objcopy --gap-fill 0xFF",
               input.path.c_str(), stats.zeroGapBlocks, stats.firstZeroGap));
  return 1;
}

// Works in stages: the options are checked, each input is read and merged, the map is made, and
// then either the dry run prints it or the data file is encoded, decoded again for comparison and
// written. No output is written before all the earlier stages have passed. A refusal or failure at
// any stage returns Usage after its error.
ExitStatus RunPack(Terminal& terminal, const PackOptions& options) {
  // Index 0 is the flash input and index 1 the EEPROM input, and the calls to DescribeInput below
  // depend on that order. The innermost braces set the memory of each firmware input.
  PackInput inputs[2] = {{"--flash", options.flashPath, {image::FirmwareMemory::Flash}},
                         {"--eeprom", options.eepromPath, {image::FirmwareMemory::Eeprom}}};
  if (inputs[0].path.empty() && inputs[1].path.empty()) {
    terminal.Error("pack needs --flash FILE, --eeprom FILE or both");
    return ExitStatus::Usage;
  }
  // Exactly one of --dry-run and -o must be given. The comparison is true when both are there or
  // both are missing, and dryRun then tells which message fits.
  if (options.dryRun == !options.outputPath.empty()) {
    terminal.Error(options.dryRun ? "--dry-run writes nothing: give no -o"
                                  : "pack needs -o/--output OUT.DAT, or --dry-run");
    return ExitStatus::Usage;
  }
  if (options.json && !options.dryRun) {
    terminal.Error("--json is for --dry-run");
    return ExitStatus::Usage;
  }
  if (inputs[0].path == STANDARD_INPUT && inputs[1].path == STANDARD_INPUT) {
    terminal.Error("only one input can be standard input (-)");
    return ExitStatus::Usage;
  }
  // An input's own format wins over the shared one: --format ihex --eeprom-format bin reads the
  // flash input as Intel HEX and the EEPROM input as a binary. The flash options are checked
  // first, and an error there skips the EEPROM's, so only one message is shown.
  if (!DescribeInput(terminal, inputs[0], options.flashFormat.empty() ? options.format : options.flashFormat,
                     options.flashBase, "--flash-base") ||
      !DescribeInput(terminal, inputs[1],
                     options.eepromFormat.empty() ? options.format : options.eepromFormat, options.eepromBase,
                     "--eeprom-base"))
    return ExitStatus::Usage;
  // The parser admits only global and banked, so whatever is not banked here is global.
  const image::FirmwareAddresses addresses =
      options.addresses == "banked" ? image::FirmwareAddresses::Banked : image::FirmwareAddresses::Global;
  for (PackInput& input : inputs) input.firmware.addresses = addresses;
  for (const PackInput& input : inputs) {
    // Done before any input is read. Standard input and an input that was not given have no file
    // to compare, and a dry run has no output that could overwrite one.
    if (!options.dryRun && !input.path.empty() && input.path != STANDARD_INPUT &&
        SameFile(input.path, options.outputPath)) {
      terminal.Error("the output " + options.outputPath + " is an input file; it would be overwritten");
      return ExitStatus::Usage;
    }
  }

  // Each input into an image of its own first, so that two inputs that give one address
  // different bytes are caught.
  std::vector<std::uint8_t> image(image::IMAGE_CAPACITY, image::BLANK_BYTE);
  // These arrays stand outside the loop because the second round still uses the first round's
  // data: earlier points into sources, and each source holds a plain pointer to its placement,
  // which was made on a buffer in own.
  std::vector<std::uint8_t> own[2];
  std::unique_ptr<image::FirmwarePlacement> placements[2];
  image::MergeSource sources[2];
  // Stays null until one input has been merged. With --eeprom alone the first round is skipped,
  // and the EEPROM input is merged with no earlier source.
  const image::MergeSource* earlier = nullptr;
  for (int i = 0; i < 2; ++i) {
    if (inputs[i].path.empty()) continue;
    // The buffer gets its full size before its address goes to the placement. Resizing it
    // afterwards could move the bytes.
    own[i].assign(image::IMAGE_CAPACITY, image::BLANK_BYTE);
    placements[i] = std::make_unique<image::FirmwarePlacement>(own[i].data());
    if (!ReadInput(terminal, inputs[i], *placements[i], options.allowBlank)) return ExitStatus::Usage;
    sources[i] = {std::string(inputs[i].option) + " " + inputs[i].path, placements[i].get()};
    image::MergeConflict conflict;
    // The failure path dereferences earlier, so it counts on the merge of the first input, where
    // earlier is null, never reporting a conflict.
    if (!image::MergeFirmware(sources[i], earlier, image.data(), &conflict)) {
      terminal.Error(image::DescribeMergeConflict(sources[i], *earlier, conflict));
      return ExitStatus::Usage;
    }
    earlier = &sources[i];
  }
  // A data file without a block to program would only erase the target: an erase file,
  // made only when asked for.
  const image::ImageMap map = image::MapImage(image.data());
  // Both memories must be blank for this refusal. An image with only EEPROM blocks, or only flash
  // blocks, passes.
  if (map.eeprom.blocks == 0 && map.flash.blocks == 0 && !options.allowBlank) {
    terminal.Error(
        "the inputs hold only blank (0xFF) bytes: the data file would leave the target erased (--allow-blank "
        "makes it)");
    return ExitStatus::Usage;
  }
  if (options.dryRun) {
    // Taken over the image, not over the encoded file, so the seed has no part in it: the same
    // firmware packed with two seeds shows the same digest.
    const std::string digest = image::ImageSha256(image.data());
    if (options.json) {
      Json object = ImageMapJson(map);
      // An empty digest becomes null in the JSON, so the key is always there. The text form leaves
      // out its line instead.
      object["image"] = digest.empty() ? Json() : Json("sha256:" + digest);
      terminal.Result(JsonLine(object));
    } else {
      ShowImageMap(terminal, map);
      if (!digest.empty()) terminal.Result("Image: sha256:" + digest);
    }
    // Also done with --json, although the object already lists the warnings. They go to standard
    // error, so standard output still holds one object and nothing else.
    WarnAboutMap(terminal, map);
    return ExitStatus::Ok;
  }

  // The file has one fixed size whatever the firmware, so the encoder can run out of room. On
  // failure the message reads bytesNeeded, which has to be set in that case too.
  std::vector<std::uint8_t> dataFile(image::DATA_FILE_SIZE);
  image::EncodeStats encoded;
  if (!image::EncodeDataFile(image.data(), image::IMAGE_CAPACITY, options.seed, dataFile.data(), &encoded)) {
    terminal.Error(Format("the firmware needs %u bytes of records, more than a data file's %u",
                          encoded.bytesNeeded, image::DATA_FILE_SIZE));
    return ExitStatus::Usage;
  }
  // The file must decode to exactly this image before anyone programs it.
  std::vector<std::uint8_t> check(image::IMAGE_CAPACITY, image::BLANK_BYTE);
  // The check buffer starts blank like the image did, so bytes that no record covers compare
  // equal. Both tests are needed: the records must decode without an error, and the result must
  // match over the whole capacity, not only where data was placed.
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
  // Only the file name goes into the digest line, so the two files can be moved together: for
  // out/unit.dat it is unit.dat. Without a separator the name starts at 0.
  const std::size_t slash = options.outputPath.find_last_of(PATH_SEPARATORS);
  const std::string line =
      image::DigestLine(image::BytesSha256(dataFile.data(), image::DATA_FILE_SIZE),
                        options.outputPath.substr(slash == std::string::npos ? 0 : slash + 1));
  if (!WriteWholeFile(digestPath, reinterpret_cast<const std::uint8_t*>(line.data()),
                      static_cast<std::uint32_t>(line.size()), error)) {
    platform::RemoveFile(digestPath.c_str());
    // The data file stays in place here, although the status reports a failure.
    terminal.Error(options.outputPath + " was written, but not its digest: " + error);
    return ExitStatus::Usage;
  }
  const std::string digest = image::ImageSha256(image.data());
  if (!digest.empty()) terminal.Detail("Image: sha256:" + digest);
  // Code without its vectors is a board that will not start; an EEPROM-only file is meant so.
  if (map.flash.blocks != 0) WarnAboutMap(terminal, map);
  terminal.Result(Format("%s: %u records, %u EEPROM blocks, %u flash blocks", options.outputPath.c_str(),
                         encoded.records, image::TARGET_EEPROM.NonBlankBlocks(image.data()),
                         image::TARGET_FLASH.NonBlankBlocks(image.data())));
  return ExitStatus::Ok;
}

}  // namespace

// The parser keeps references to the option fields and runs the callback after this function has
// returned. The callback's copy of the shared pointer keeps the fields alive until then. The
// terminal and the status are captured by reference, so they must outlive the parsing.
void AddPackCommand(CLI::App& app, Terminal& terminal, ExitStatus& status) {
  auto options = std::make_shared<PackOptions>();
  CLI::App* command =
      app.add_subcommand("pack", "Make a data file from firmware (S-records, Intel HEX, ELF or binary)");
  command->footer(
      "Each input is Motorola S-records (S1/S2/S3 data; S0, S5/S6, S7/S8/S9), Intel HEX (data, end of file, "
      "extended segment and linear addresses; start addresses ignored), ELF (ELF32/ELF64, either byte "
      "order: the file bytes of each loadable segment at its physical address) or a raw binary, told apart "
      "by content unless --format names it. Record and segment addresses are the target's: flash "
      "0x7E0000..0x7FFFFF, EEPROM 0x100000..0x101FFF; each goes where its address points, whichever option "
      "names the file. --addresses banked reads them as the CPU's: page PP and 0x8000..0xBFFF as 0xPPAAAA "
      "(global 0x400000 + PP * 0x4000 + AAAA - 0x8000), 0x4000..0x7FFF and 0xC000..0xFFFF as pages 0xFD and "
      "0xFF, EEPROM addresses as they are. A binary holds the bytes of its memory from "
      "--flash-base/--eeprom-base (default the memory's "
      "start): at most 131072 bytes of flash, 8192 of EEPROM. FILE - reads standard input.");
  // The same names as the keys of FORMAT_NAMES, which DescribeInput looks up without a check of
  // its own.
  const auto formats = CLI::IsMember({"auto", "srec", "ihex", "bin", "elf"});
  command->add_option("--flash", options->flashPath, "Firmware for the program flash (128 KiB)")
      ->type_name("FILE");
  command->add_option("--eeprom", options->eepromPath, "Data for the EEPROM (8 KiB)")->type_name("FILE");
  command->add_option("--format", options->format, "Format of both inputs")
      ->check(formats)
      ->capture_default_str()
      ->type_name("FORMAT");
  // No default is shown for this one and the EEPROM's: left empty, they fall back to --format.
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
      ->type_name("OUT.DAT");
  command
      ->add_option("--addresses", options->addresses,
                   "How record and segment addresses are given: global, or banked (page 0xPP in bits 16-23 "
                   "with the 0x8000-0xBFFF window, or 16-bit CPU addresses)")
      ->check(CLI::IsMember({"global", "banked"}))
      ->capture_default_str()
      ->type_name("MODE");
  command->add_flag("--allow-blank", options->allowBlank,
                    "Make a data file that holds no data (it only erases the target)");
  // How this flag goes with --json and --output is not declared to the parser. RunPack checks it
  // and words the errors itself.
  command->add_flag("--dry-run", options->dryRun,
                    "Write nothing: show each memory's ranges, block counts and warnings (instead of -o)");
  command->add_flag("--json", options->json, "With --dry-run, print the map as one JSON object");
  command->callback([&terminal, &status, options] { status = RunPack(terminal, *options); });
}

}  // namespace cli
