#pragma once
// The memory map of an image as info --map and pack --dry-run print it: on standard output
// the ranges of each memory and its block counts, on standard error the warnings; or one
// JSON object holding the same.
#include "cli/console/Terminal.h"
#include "cli/production/UnitLog.h"
#include "image/ImageMap.h"

namespace cli {

// The lines of the map ("FLASH: 130 of 2048 blocks", then one indented line a range).
void ShowImageMap(Terminal& terminal, const image::ImageMap& map);
// {"eeprom": {"blocks", "block_count", "ranges": [{"first", "last", "bytes"}]}, "flash": ..., "warnings":
// [...]}
Json ImageMapJson(const image::ImageMap& map);
// Each of the map's warnings on standard error.
void WarnAboutMap(Terminal& terminal, const image::ImageMap& map);

}  // namespace cli
