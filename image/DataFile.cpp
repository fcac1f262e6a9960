#include "image/DataFile.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(_WIN32)
#error "the Windows build requires SSE2 (cmake/mingw-i686.cmake)"
#endif

#include "image/ImageLayout.h"
#include "platform/Error.h"
#include "platform/File.h"

namespace image {

namespace {

// Stores a record's data, each byte XOR key, and returns the sum of the stored bytes
// modulo 256. The buffers never overlap.
std::uint8_t UnscrambleData(const std::uint8_t* __restrict data, std::uint8_t* __restrict out,
                            std::uint32_t length, std::uint8_t key) {
  std::uint8_t sum = 0;
  for (std::uint32_t i = 0; i < length; ++i) {
    sum = static_cast<std::uint8_t>(sum + data[i]);
    out[i] = data[i] ^ key;
  }
  return sum;
}

constexpr std::uint32_t FULL_RECORD_SIZE = RECORD_MAX_DATA + RECORD_OVERHEAD;
// Decoded type-and-length bytes of the two full data records.
constexpr std::uint8_t FULL_FLASH = RECORD_FLASH | RECORD_LENGTH_MASK;    // 0x3F
constexpr std::uint8_t FULL_EEPROM = RECORD_EEPROM | RECORD_LENGTH_MASK;  // 0x7F
// Addresses are three bytes: a bound at or above 2^24 would let other types through.
static_assert(FLASH_IMAGE_SIZE < (1u << 24) && EEPROM_PROGRAM_SIZE < (1u << 24));

// What the full-record loop needs of the image: per region, where its bytes start and the
// first address at which a full record no longer passes every test of the general path.
// A region without room for a full record has the bound 0 and points at the image itself.
struct FullRecordLimits {
  std::uint8_t* region[2];
  std::uint32_t addressBound[2];
};

FullRecordLimits LimitsFor(std::uint8_t* image, std::uint32_t imageSize) {
  FullRecordLimits limits{{image, image}, {0, 0}};
  // Flash: the region must lie in the image and the record inside the region.
  if (imageSize >= FLASH_IMAGE_OFFSET + FLASH_IMAGE_SIZE) {
    limits.region[0] = image + FLASH_IMAGE_OFFSET;
    limits.addressBound[0] = FLASH_IMAGE_SIZE - RECORD_MAX_DATA + 1;
  }
  // EEPROM: inside the image's EEPROM region, and below the part that reaches the target,
  // so that records which set eepromBeyondTarget stay with the general path.
  const std::uint32_t eepromEnd =
      imageSize > EEPROM_IMAGE_OFFSET ? std::min(imageSize - EEPROM_IMAGE_OFFSET, EEPROM_PROGRAM_SIZE) : 0;
  if (eepromEnd >= RECORD_MAX_DATA) {
    limits.region[1] = image + EEPROM_IMAGE_OFFSET;
    limits.addressBound[1] = eepromEnd - RECORD_MAX_DATA + 1;
  }
  return limits;
}

// Full data records, nearly all of a large file, with the fewest steps the format allows.
// Returns at the first record that is anything else: not a full data record, not wholly
// inside the file, outside the limits above, or with a checksum that does not match.
// That record is left untouched in the image; the general path decodes it, so results
// and statistics come out exactly as if it had decoded every record.
//
// The limits are held in locals and the region chosen by a branch rather than by an
// index into them: the branch goes the same way for a whole region, and the loop keeps
// everything in registers (a quarter faster than indexed loads, in both builds).
std::uint32_t DecodeFullRecords(const std::uint8_t* __restrict raw, std::uint32_t rawSize, std::uint32_t p,
                                const FullRecordLimits& limits, std::uint32_t& records) {
  if (rawSize < FULL_RECORD_SIZE || p > rawSize - FULL_RECORD_SIZE) return p;
  std::uint8_t* const flash = limits.region[0];
  std::uint8_t* const eeprom = limits.region[1];
  const std::uint32_t flashBound = limits.addressBound[0];
  const std::uint32_t eepromBound = limits.addressBound[1];
  const std::uint8_t* record = raw + p;
  const std::uint8_t* const first = record;
  std::uint32_t fit = (rawSize - p) / FULL_RECORD_SIZE;  // records wholly inside the file
  do {
    // Bytes 1 to 4 unscrambled as one word against the key in every byte (one load).
    const std::uint32_t keys = 0x01010101u * record[0];
    const std::uint32_t header =
        (static_cast<std::uint32_t>(record[1]) | static_cast<std::uint32_t>(record[2]) << 8 |
         static_cast<std::uint32_t>(record[3]) << 16 | static_cast<std::uint32_t>(record[4]) << 24) ^
        keys;
    // The type-and-length byte rotated above the address: less the full flash record's
    // byte, it is the address, and below the flash bound only when that byte matched
    // (any other type or length puts it at 2^24 or more); the same for the EEPROM.
    const std::uint32_t rotated = header >> 8 | header << 24;
    const std::uint32_t flashAddress = rotated - (std::uint32_t{FULL_FLASH} << 24);
    const std::uint32_t eepromAddress = rotated - (std::uint32_t{FULL_EEPROM} << 24);
    std::uint8_t* out;
    if (flashAddress < flashBound)
      out = flash + flashAddress;
    else if (eepromAddress < eepromBound)
      out = eeprom + eepromAddress;
    else
      break;

    const std::uint8_t* data = record + 5;
#if defined(__SSE2__)
    const __m128i d0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    const __m128i d1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16));
    const __m128i d2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32));
    const __m128i d3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48));
    // Bytewise sums modulo 256, then the sixteen lanes added up as two 64-bit halves, and
    // the halves added; the low byte is the sum of the 64 bytes modulo 256.
    const __m128i lanes =
        _mm_sad_epu8(_mm_add_epi8(_mm_add_epi8(_mm_add_epi8(d0, d1), d2), d3), _mm_setzero_si128());
    const std::uint32_t sum =
        static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(lanes, _mm_shuffle_epi32(lanes, 0xEE))));
    if (static_cast<std::uint8_t>(sum ^ keys) != data[RECORD_MAX_DATA]) break;
    const __m128i k = _mm_shuffle_epi32(_mm_cvtsi32_si128(static_cast<int>(keys)), 0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_xor_si128(d0, k));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_xor_si128(d1, k));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_xor_si128(d2, k));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), _mm_xor_si128(d3, k));
#else
    std::uint8_t sum = 0;
    for (std::uint32_t i = 0; i < RECORD_MAX_DATA; ++i) sum = static_cast<std::uint8_t>(sum + data[i]);
    if (static_cast<std::uint8_t>(sum ^ keys) != data[RECORD_MAX_DATA]) break;
    for (std::uint32_t i = 0; i < RECORD_MAX_DATA; ++i) out[i] = static_cast<std::uint8_t>(data[i] ^ keys);
#endif
    record += FULL_RECORD_SIZE;
  } while (--fit != 0);
  const std::uint32_t decoded = static_cast<std::uint32_t>(record - first) / FULL_RECORD_SIZE;
  records += decoded;
  return p + decoded * FULL_RECORD_SIZE;
}

}  // namespace

LoadResult DecodeRecords(const std::uint8_t* raw, std::uint32_t rawSize, std::uint8_t* image,
                         std::uint32_t imageSize, DecodeStats* stats) {
  // Counted in locals: stores through stats could alias the image for the compiler.
  DecodeStats s;
  auto finish = [&s, stats](LoadResult result) {
    if (stats != nullptr) *stats = s;
    return result;
  };
  const FullRecordLimits limits = LimitsFor(image, imageSize);

  std::uint32_t p = 0;
  for (;;) {
    p = DecodeFullRecords(raw, rawSize, p, limits, s.records);

    // Every other record, and any fault, the way the format reads.
    s.endOffset = p;
    // No end record inside the file.
    if (rawSize < 2 || p > rawSize - 2) return finish(LoadResult::DecodeError);
    const std::uint8_t key = raw[p];
    const std::uint8_t typeLength = raw[p + 1] ^ key;
    const std::uint8_t type = typeLength & RECORD_TYPE_MASK;
    if (type == 0x80 || type == 0xC0) return finish(LoadResult::Ok);

    const std::uint32_t length = (typeLength & RECORD_LENGTH_MASK) + 1u;
    ++s.records;
    // The record must lie wholly inside the file.
    if (rawSize - p < length + RECORD_OVERHEAD) return finish(LoadResult::DecodeError);

    const std::uint8_t* record = raw + p;
    const std::uint32_t address = static_cast<std::uint32_t>(record[4] ^ key) << 16 |
                                  static_cast<std::uint32_t>(record[3] ^ key) << 8 |
                                  static_cast<std::uint32_t>(record[2] ^ key);
    std::uint32_t base;
    std::uint32_t regionEnd;
    if (type == RECORD_FLASH) {
      base = FLASH_IMAGE_OFFSET;
      regionEnd = FLASH_IMAGE_SIZE;
    } else {
      base = EEPROM_IMAGE_OFFSET;
      regionEnd = imageSize > EEPROM_IMAGE_OFFSET ? imageSize - EEPROM_IMAGE_OFFSET : 0;
      if (address + length > EEPROM_PROGRAM_SIZE) s.eepromBeyondTarget = true;
    }
    // Data outside the record's own region of the image.
    if (address + length > regionEnd || base + regionEnd > imageSize) return finish(LoadResult::DecodeError);

    // The bytes are in the image before the checksum is compared, and stay there.
    const std::uint8_t* data = record + 5;
    const std::uint8_t sum = UnscrambleData(data, image + base + address, length, key);
    if (static_cast<std::uint8_t>(sum ^ key) != data[length]) return finish(LoadResult::DecodeError);
    p += length + RECORD_OVERHEAD;
  }
}

LoadResult LoadDataFile(const char* selectedPath, ImageStore& store, DecodeStats* stats) {
  // The path text is at most 259 characters and its NUL. A longer path (the command line
  // can pass one) is refused rather than cut short: the shortened path could name
  // another file.
  if (std::strlen(selectedPath) >= MAX_PATH_TEXT) {
    store.inputPath[0] = '\0';
    return LoadResult::OpenError;
  }
  std::strcpy(store.inputPath, selectedPath);
  if (store.inputPath[0] == '\0') return LoadResult::SelectDataFile;

  platform::FileHandle file = platform::OpenFileForRead(store.inputPath);
  if (file == platform::INVALID_FILE) {
    if (stats != nullptr) stats->systemError = platform::LastSystemError();
    return LoadResult::OpenError;
  }
  const std::uint32_t size = platform::GetFileSize(file);
  if (size == platform::INVALID_SIZE && stats != nullptr) stats->systemError = platform::LastSystemError();
  platform::CloseFile(file);
  if (size == platform::INVALID_SIZE || size != DATA_FILE_SIZE) return LoadResult::FileSizeError;

  store.capacity = DATA_FILE_SIZE;
  if (!store.AllocateBuffers()) return LoadResult::MemoryError;
  // A failed second read leaves the raw buffer blank, which fails at its first record.
  store.ReadRawFile();
  return DecodeRecords(store.rawBuffer, store.capacity, store.imageBuffer, store.capacity, stats);
}

}  // namespace image
