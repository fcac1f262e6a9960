#include "image/ImageDigest.h"

#include <cctype>

#include "image/ImageLayout.h"
#include "platform/Sha256.h"

namespace image {

std::string ImageSha256(const std::uint8_t* imageBuffer) {
  const platform::ByteRange programmed[] = {
      {imageBuffer + FLASH_IMAGE_OFFSET, FLASH_IMAGE_SIZE},
      {imageBuffer + EEPROM_IMAGE_OFFSET, EEPROM_PROGRAM_SIZE},
  };
  platform::Sha256Digest digest;
  if (!platform::Sha256(programmed, 2, digest)) return "";
  static const char HEX[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : digest) {
    text += HEX[b >> 4];
    text += HEX[b & 0x0F];
  }
  return text;
}

std::string ParseSha256(const std::string& text) {
  std::string digits = text.rfind("sha256:", 0) == 0 ? text.substr(7) : text;
  if (digits.size() != DIGEST_HEX_LENGTH) return "";
  for (char& c : digits) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return "";
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return digits;
}

}  // namespace image
