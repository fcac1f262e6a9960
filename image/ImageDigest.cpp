/*
 * Computes SHA-256 digests as text and reads such text back. Both hash functions pass a list of
 * byte ranges to one helper, and ParseDigestLine leaves the checking of the digits to ParseSha256.
 * Failure shows as an empty string.
 */
#include "image/ImageDigest.h"

#include <cctype>

#include "image/ImageLayout.h"
#include "platform/Sha256.h"

namespace image {

namespace {

std::string DigestOf(const platform::ByteRange* ranges, std::size_t count) {
  platform::Sha256Digest digest;
  if (!platform::Sha256(ranges, count, digest)) return "";
  static const char HEX[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : digest) {
    text += HEX[b >> 4];
    text += HEX[b & 0x0F];
  }
  return text;
}

}  // namespace

std::string ImageSha256(const std::uint8_t* imageBuffer) {
  // The order of the ranges is part of the digest: swapping them would change the digits for the
  // same image.
  const platform::ByteRange programmed[] = {
      {imageBuffer + FLASH_IMAGE_OFFSET, FLASH_IMAGE_SIZE},
      {imageBuffer + EEPROM_IMAGE_OFFSET, EEPROM_PROGRAM_SIZE},
  };
  return DigestOf(programmed, 2);
}

std::string BytesSha256(const std::uint8_t* bytes, std::uint32_t size) {
  const platform::ByteRange whole[] = {{bytes, size}};
  return DigestOf(whole, 1);
}

std::string DigestLine(const std::string& digest, const std::string& fileName) {
  return digest + "  " + fileName + "\n";
}

std::string ParseDigestLine(const std::string& text) {
  // sha256sum's line: the digits, a space, then a space (text) or '*' (binary), the name.
  if (text.size() < DIGEST_HEX_LENGTH + 2 || text[DIGEST_HEX_LENGTH] != ' ' ||
      (text[DIGEST_HEX_LENGTH + 1] != ' ' && text[DIGEST_HEX_LENGTH + 1] != '*'))
    return "";
  return ParseSha256(text.substr(0, DIGEST_HEX_LENGTH));
}

std::string ParseSha256(const std::string& text) {
  // Searching backwards from position 0 tests only the start of the text. The prefix must be in
  // lower case, unlike the digits.
  std::string digits = text.rfind("sha256:", 0) == 0 ? text.substr(7) : text;
  if (digits.size() != DIGEST_HEX_LENGTH) return "";
  for (char& c : digits) {
    // The cast matters where char is signed: a negative value other than EOF is undefined for
    // isxdigit and tolower.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return "";
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return digits;
}

}  // namespace image
