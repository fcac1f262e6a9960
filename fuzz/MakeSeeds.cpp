// make_fuzz_seeds DIR: a few data files for the decoder's corpus, made by the writer.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "image/DataFileWriter.h"
#include "image/ImageLayout.h"

using namespace image;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds DIR\n");
    return 1;
  }
  // The fixed seed, with a generator the standard defines exactly, gives the same draws on each
  // run.
  std::mt19937 rng(2026);
  int n = 0;
  // These are counts of draws, not of distinct bytes: an offset can come up twice and a value can
  // equal BLANK_BYTE. With 0 the image stays blank.
  for (std::uint32_t bytes : {0u, 1u, 40u, 700u, 20000u}) {
    std::vector<std::uint8_t> image(IMAGE_CAPACITY, BLANK_BYTE);
    for (std::uint32_t i = 0; i < bytes; ++i) {
      std::uint32_t offset = rng() % (FLASH_IMAGE_SIZE + EEPROM_IMAGE_SIZE);
      image[offset] = static_cast<std::uint8_t>(rng());
    }
    std::vector<std::uint8_t> file(DATA_FILE_SIZE);
    // n moves on only after a successful encode, so a skipped image leaves no hole in the seed
    // numbers.
    if (!EncodeDataFile(image.data(), IMAGE_CAPACITY, rng(), file.data())) continue;
    std::string path = std::string(argv[1]) + "/seed-" + std::to_string(n++) + ".DAT";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size()) {
      std::fprintf(stderr, "make_fuzz_seeds: cannot write %s\n", path.c_str());
      return 1;
    }
    std::fclose(out);
  }
  return 0;
}
