// corvanta info FILE.DAT [--map] [--json]: what a data file holds, decoded exactly as a run decodes it.
#include <memory>

#include "cli/commands/Commands.h"
#include "cli/commands/MapOutput.h"
#include "cli/console/ConsoleReport.h"
#include "cli/production/DataFileInput.h"
#include "cli/production/UnitLog.h"
#include "image/ImageDigest.h"
#include "image/ImageLayout.h"
#include "image/TargetMap.h"
#include "job/Messages.h"

namespace cli {

namespace {

// Decodes the file, gathers every figure, then prints either one JSON object or the text lines.
// Warnings follow in both modes and do not change the exit status, so a file that decodes returns
// Ok even when it is blank or looks damaged.
ExitStatus RunInfo(Terminal& terminal, const std::string& path, bool json, bool withMap) {
  DataFileStore store;
  image::DecodeStats stats;
  image::LoadResult result;
  ConsoleReport report(terminal);
  // The last argument is off for JSON, where the failure text goes into the object below instead.
  // In text mode this function prints nothing more on failure.
  const ExitStatus status = LoadDataFileFor(report, path, store, stats, result, !json);
  if (status != ExitStatus::Ok) {
    if (json) {
      // A failed decode gives only file, result and status. A reader must check status before it
      // looks for the counts, the digest or the map.
      Json object;
      object["file"] = path;
      object["result"] = messages::LoadResultText(result);
      object["status"] = static_cast<int>(status);
      terminal.Result(JsonLine(object));
    }
    return status;
  }
  const std::uint32_t eepromBlocks = image::TARGET_EEPROM.NonBlankBlocks(store.imageBuffer);
  const std::uint32_t flashBlocks = image::TARGET_FLASH.NonBlankBlocks(store.imageBuffer);
  const std::string digest = image::ImageSha256(store.imageBuffer);
  image::ImageMap map = image::MapImage(store.imageBuffer);
  // MapImage sees just the buffer, while the decoder keeps its own flag for EEPROM data beyond the
  // target. Joining the two makes the map report what either one found.
  map.eepromBeyondTarget = map.eepromBeyondTarget || stats.eepromBeyondTarget;
  // Collected once for both uses: the JSON's damaged list and the warnings below then give the
  // same reasons.
  const std::vector<std::string> doubts = DataFileDoubts(path, store, stats);
  if (json) {
    Json object;
    object["file"] = path;
    object["result"] = "OK";
    object["status"] = static_cast<int>(status);
    object["records"] = stats.records;
    // blocks holds the non-blank counts and block_counts the totals they are out of, the same
    // pairs the text mode prints as "N of M".
    object["blocks"] = {{"eeprom", eepromBlocks}, {"flash", flashBlocks}};
    object["block_counts"] = {{"eeprom", image::EEPROM_BLOCK_COUNT}, {"flash", image::FLASH_BLOCK_COUNT}};
    // An empty digest means the hash could not be computed. JSON then gives null, text mode leaves
    // the line out, and a warning below says why.
    object["image"] = digest.empty() ? Json() : Json("sha256:" + digest);
    object["eeprom_beyond_target"] = stats.eepromBeyondTarget;
    object["damaged"] = doubts.empty() ? Json() : Json(doubts);
    if (withMap) object["map"] = ImageMapJson(map);
    terminal.Result(JsonLine(object));
  } else {
    terminal.Result("OK");
    terminal.Result(Format("Records: %u", stats.records));
    terminal.Result(Format("EEPROM blocks: %u of %u", eepromBlocks, image::EEPROM_BLOCK_COUNT));
    terminal.Result(Format("Flash blocks: %u of %u", flashBlocks, image::FLASH_BLOCK_COUNT));
    if (!digest.empty()) terminal.Result("Image: sha256:" + digest);
    if (withMap) ShowImageMap(terminal, map);
  }
  // From here on the lines are warnings, given after the result and in JSON mode too, so a script
  // that reads only the object still leaves them visible to the operator.
  if (digest.empty()) terminal.Warning("the system could not compute the image's SHA-256");
  for (const std::string& doubt : doubts)
    terminal.Warning(DAMAGED_PREFIX + doubt + "; write refuses it unless --allow-damaged");
  // A damaged first record decodes as an end record: OK, and nothing in it.
  if (eepromBlocks + flashBlocks == 0)
    terminal.Warning(
        "the data file holds no data for the target: write would only erase it, and refuses it "
        "unless --allow-blank");
  // With --map the joined flag travels inside map to WarnAboutMap. The branch without it has only
  // the decoder's flag to go by, and words the warning here, so the two paths never both run.
  if (withMap)
    WarnAboutMap(terminal, map);
  else if (stats.eepromBeyondTarget)
    terminal.Warning(Format("EEPROM data at EEPROM offset 0x%04X or above never reaches the target",
                            image::EEPROM_PROGRAM_SIZE));
  return status;
}

}  // namespace

void AddInfoCommand(CLI::App& app, Terminal& terminal, ExitStatus& status) {
  // Shared ownership lets the parser write these values and the callback read them after this
  // function has returned. The two flags start false, so leaving an option out selects text output
  // without a map.
  auto path = std::make_shared<std::string>();
  auto json = std::make_shared<bool>(false);
  auto withMap = std::make_shared<bool>(false);
  CLI::App* command = app.add_subcommand("info", "Decode a data file and show what it holds");
  command->footer(
      "Prints the decode result (OK, or the failure text as the only line), the number of data records, "
      "the non-blank 64-byte blocks of the EEPROM and of the flash, and the image's SHA-256 (over the 128 "
      "KiB "
      "of flash, then the 8 KiB of EEPROM that a run programs). Warns on standard error about "
      "a file without data for the target, about EEPROM data at offset 0x2000 or above, which never "
      "reaches the target, and about a file that looks damaged: records that decode behind its end record, "
      "two records for one address, or a FILE.DAT.sha256 beside it with another digest. --map adds, for each "
      "memory, the ranges of the blocks that a run writes (0x7E0000-0x7E1FFF  8 KiB) and warns when the "
      "flash's top 256 bytes (the reset and interrupt vectors) are blank.");
  command->add_option("FILE.DAT", *path, "The data file")->required();
  command->add_flag("--json", *json,
                    "Print one JSON object instead: file, result, status, records, blocks (eeprom, flash), "
                    "block_counts, image, eeprom_beyond_target, damaged (null, or the reasons), and map with "
                    "--map");
  command->add_flag("--map", *withMap, "Show the ranges each memory's data fills, and warn on blank vectors");
  command->callback(
      [&terminal, &status, path, json, withMap] { status = RunInfo(terminal, *path, *json, *withMap); });
}

}  // namespace cli
