/*
 * Turns an image map into terminal lines or into one JSON object. Both forms walk the same two
 * memories in the same order, EEPROM then flash, and take block counts and ranges straight from
 * the map, so text and JSON agree. The JSON object carries the warnings as well, while the text
 * form leaves them to a separate call.
 */
#include "cli/commands/MapOutput.h"

#include "platform/Text.h"

namespace cli {

namespace {

// Pads with zeros to six digits: 0x1000 becomes "0x001000".
std::string Hex6(std::uint32_t value) {
  return platform::Format("0x%06X", static_cast<unsigned>(value));
}

}  // namespace

void ShowImageMap(Terminal& terminal, const image::ImageMap& map) {
  const image::MemoryUse* uses[] = {&map.eeprom, &map.flash};
  for (int i = 0; i < 2; ++i) {
    const image::MemoryUse& use = *uses[i];
    terminal.Result(platform::Format("%s: %u of %u blocks", use.memory->name,
                                     static_cast<unsigned>(use.blocks),
                                     static_cast<unsigned>(use.memory->BlockCount())));
    for (const image::AddressRange& range : use.ranges) terminal.Result("  " + image::DescribeRange(range));
  }
}

Json ImageMapJson(const image::ImageMap& map) {
  Json object;
  const image::MemoryUse* uses[] = {&map.eeprom, &map.flash};
  for (int i = 0; i < 2; ++i) {
    const image::MemoryUse& use = *uses[i];
    Json ranges = Json::array();
    for (const image::AddressRange& range : use.ranges)
      ranges.push_back({{"first", Hex6(range.first)}, {"last", Hex6(range.last)}, {"bytes", range.Size()}});
    // The key depends on the index, so it must follow the order of the array above.
    object[i == 0 ? "eeprom" : "flash"] = {
        {"blocks", use.blocks}, {"block_count", use.memory->BlockCount()}, {"ranges", ranges}};
  }
  object["vectors_blank"] = map.vectorsBlank;
  object["eeprom_beyond_target"] = map.eepromBeyondTarget;
  object["warnings"] = image::MapWarnings(map);
  return object;
}

void WarnAboutMap(Terminal& terminal, const image::ImageMap& map) {
  for (const std::string& warning : image::MapWarnings(map)) terminal.Warning(warning);
}

}  // namespace cli
