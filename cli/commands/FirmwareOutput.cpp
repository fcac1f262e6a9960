/*
 * Maps a format name or a path's extension to an OutputFormat, and renders an image buffer as the
 * bytes of a file in that format. Both lookups scan a constant table and set format only on a
 * match, so a caller's preset default survives a miss. FormatOutput copies the buffer for the raw
 * layouts and hands address regions to the text writers for the others.
 */
#include "cli/commands/FirmwareOutput.h"

#include <algorithm>
#include <cctype>

#include "image/FirmwareWriter.h"
#include "image/ImageLayout.h"

namespace cli {

namespace {

struct Named {
  const char* name;
  OutputFormat format;
};
// The names are listed again in OutputFormatNames, so a new format has to be added in both places.
constexpr Named NAMES[] = {{"srec", OutputFormat::SRecords},
                           {"ihex", OutputFormat::IntelHex},
                           {"bin", OutputFormat::Binary},
                           {"image", OutputFormat::Image}};
constexpr Named EXTENSIONS[] = {{".s19", OutputFormat::SRecords},  {".srec", OutputFormat::SRecords},
                                {".mot", OutputFormat::SRecords},  {".hex", OutputFormat::IntelHex},
                                {".ihex", OutputFormat::IntelHex}, {".bin", OutputFormat::Binary},
                                {".img", OutputFormat::Image}};

}  // namespace

const std::vector<std::string>& OutputFormatNames() {
  static const std::vector<std::string> names{"srec", "ihex", "bin", "image"};
  return names;
}

bool OutputFormatFromName(const std::string& name, OutputFormat& format) {
  for (const Named& n : NAMES) {
    if (name != n.name) continue;
    format = n.format;
    return true;
  }
  return false;
}

// Only a dot in the last path component counts. In out.d/image the dot is at 3 and the slash at 5,
// so there is no extension; OUT.S19 gives .S19, lowered to .s19, and selects S-records.
bool OutputFormatFromExtension(const std::string& path, OutputFormat& format) {
  const std::size_t dot = path.find_last_of('.');
  const std::size_t slash = path.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string extension = path.substr(dot);
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char can hold for non-ASCII bytes.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const Named& n : EXTENSIONS) {
    if (extension != n.name) continue;
    format = n.format;
    return true;
  }
  return false;
}

// image must point to at least IMAGE_CAPACITY bytes, since the Image format copies that many
// unconditionally. binaryMemory is read for Binary only.
std::vector<std::uint8_t> FormatOutput(OutputFormat format, const std::uint8_t* image,
                                       const image::TargetMemory& binaryMemory) {
  if (format == OutputFormat::Image) return std::vector<std::uint8_t>(image, image + image::IMAGE_CAPACITY);
  if (format == OutputFormat::Binary)
    return std::vector<std::uint8_t>(image + binaryMemory.imageOffset,
                                     image + binaryMemory.imageOffset + binaryMemory.size);
  // In address order: the EEPROM (0x100000) before the flash (0x7E0000).
  std::vector<image::TargetRegion> regions;
  // A region points into image and copies nothing, so the buffer must stay valid until the text is
  // formatted. Each pairs a target address with the place of that memory in the buffer.
  for (const image::TargetMemory* memory : image::TARGET_MEMORIES)
    regions.push_back({memory->targetBase, image + memory->imageOffset, memory->size});
  const std::string text =
      format == OutputFormat::SRecords ? image::FormatSRecords(regions) : image::FormatIntelHex(regions);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace cli
