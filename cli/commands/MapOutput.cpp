#include "cli/commands/MapOutput.h"

#include <cstdio>

namespace cli {

namespace {

std::string Hex6(std::uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%06X", static_cast<unsigned>(value));
  return buffer;
}

}  // namespace

void ShowImageMap(Terminal& terminal, const image::ImageMap& map) {
  const image::MemoryUse* uses[] = {&map.eeprom, &map.flash};
  for (int i = 0; i < 2; ++i) {
    const image::MemoryUse& use = *uses[i];
    char line[96];
    std::snprintf(line, sizeof line, "%s: %u of %u blocks", use.memory->name,
                  static_cast<unsigned>(use.blocks), static_cast<unsigned>(use.memory->BlockCount()));
    terminal.Result(line);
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
