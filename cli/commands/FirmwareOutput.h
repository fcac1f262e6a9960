#pragma once
// An image written out for other tools: S-records or Intel HEX at the target's global
// addresses, one memory as a raw binary, or the whole image buffer as dump writes it.
#include <cstdint>
#include <string>
#include <vector>

#include "image/TargetMap.h"

namespace cli {

enum class OutputFormat { SRecords, IntelHex, Binary, Image };

// The names --format takes: "srec", "ihex", "bin", "image".
const std::vector<std::string>& OutputFormatNames();
bool OutputFormatFromName(const std::string& name, OutputFormat& format);
// By the path's extension (any case): .s19/.srec/.mot, .hex/.ihex, .bin, .img. False when
// the extension says nothing.
bool OutputFormatFromExtension(const std::string& path, OutputFormat& format);

// The file's bytes: the text formats over both memories' programmed parts (blank 64-byte
// blocks left out), Binary the one memory whole, Image the IMAGE_CAPACITY bytes of image.
std::vector<std::uint8_t> FormatOutput(OutputFormat format, const std::uint8_t* image,
                                       const image::TargetMemory& binaryMemory);

}  // namespace cli
