#pragma once
// The digest that names a decoded image: SHA-256 over exactly the bytes a run may send,
// the flash image's 128 KiB (image offsets 0 to 0x1FFFF) followed by the first 8 KiB of
// the EEPROM image (0x20000 to 0x21FFF), blank bytes included. What the image holds beyond
// never reaches the target and is left out. So it equals
// `head -c 139264 IMAGE.bin | sha256sum` of a dump.
#include <cstdint>
#include <string>

namespace image {

constexpr std::uint32_t DIGEST_HEX_LENGTH = 64;

// 64 lower-case hexadecimal digits; empty when the system could not hash.
std::string ImageSha256(const std::uint8_t* imageBuffer);

// The digest of a whole file's bytes, as sha256sum gives it; empty when the system could
// not hash.
std::string BytesSha256(const std::uint8_t* bytes, std::uint32_t size);

// What pack writes beside a data file (FILE.DAT.sha256): one line in sha256sum's format,
// the digest of the file's bytes, two spaces and the file's name (without its folder), so
// that `sha256sum -c FILE.DAT.sha256` in its folder checks it.
constexpr const char* DIGEST_FILE_SUFFIX = ".sha256";
std::string DigestLine(const std::string& digest, const std::string& fileName);
// The digest of such a line (its first; "*" before the name accepted), or empty when text
// is not one.
std::string ParseDigestLine(const std::string& text);

// A digest as a user may give it: 64 hexadecimal digits in either case, optionally behind
// "sha256:". The 64 lower-case digits, or empty when text is not such a digest.
std::string ParseSha256(const std::string& text);

}  // namespace image
