// Decoding a full data file against copying the same bytes: the decoder should stay
// within a small factor of memcpy.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "image/DataFile.h"
#include "image/DataFileWriter.h"
#include "image/ImageLayout.h"
#include "image/ImageStore.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Every flash block and every programmed EEPROM block full: 2,176 records of 64 bytes.
const Bytes& FullDataFile() {
  // Built on the first call and shared by the benchmarks, so encoding is done once.
  static const Bytes file = [] {
    Bytes image(image::IMAGE_CAPACITY, image::BLANK_BYTE);
    // A fixed seed gives the same file on every run, which keeps timings comparable between
    // builds.
    std::mt19937 rng(1);
    for (std::uint32_t i = 0; i < image::FLASH_IMAGE_SIZE + image::EEPROM_PROGRAM_SIZE; ++i) {
      // Maps one running index onto two separate parts: FLASH_IMAGE_SIZE + 5 becomes
      // EEPROM_IMAGE_OFFSET + 5. Bytes outside both parts stay blank.
      const std::uint32_t offset =
          i < image::FLASH_IMAGE_SIZE ? i : image::EEPROM_IMAGE_OFFSET + (i - image::FLASH_IMAGE_SIZE);
      image[offset] = static_cast<std::uint8_t>(rng() % 0xFF);  // never blank: full-length records
    }
    Bytes f(image::DATA_FILE_SIZE);
    image::EncodeStats stats;
    // A different record count would mean a different decoding load, so the program stops here
    // instead of timing it.
    if (!image::EncodeDataFile(image.data(), image::IMAGE_CAPACITY, 7, f.data(), &stats) ||
        stats.records != 2176) {
      std::fprintf(stderr, "bench: the full data file did not come out as 2176 records\n");
      std::abort();
    }
    return f;
  }();
  return file;
}

void BM_Memcpy(benchmark::State& state) {
  const Bytes& source = FullDataFile();
  Bytes destination(image::DATA_FILE_SIZE);
  for (auto _ : state) {
    std::memcpy(destination.data(), source.data(), image::DATA_FILE_SIZE);
    // Together these two make the compiler treat the copied bytes as used, so it cannot drop the
    // memcpy.
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * image::DATA_FILE_SIZE);
}
BENCHMARK(BM_Memcpy);

void BM_DecodeRecords(benchmark::State& state) {
  const Bytes& raw = FullDataFile();
  // Filled once, outside the timed loop: each pass decodes the same records over the same bytes,
  // so no refill is needed or timed.
  Bytes decoded(image::IMAGE_CAPACITY, image::BLANK_BYTE);
  for (auto _ : state) {
    image::LoadResult result =
        image::DecodeRecords(raw.data(), image::DATA_FILE_SIZE, decoded.data(), image::IMAGE_CAPACITY);
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
  }
  // Counts the bytes of the file, not those of the decoded image, so the rate can be set directly
  // against BM_Memcpy.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * image::DATA_FILE_SIZE);
}
BENCHMARK(BM_DecodeRecords);

// The whole first step of a run: two opens, the size test, both buffers, one read, the decode.
void BM_LoadDataFile(benchmark::State& state) {
  // The random number keeps benchmark processes running side by side from writing to or removing
  // each other's file.
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("corvanta-bench-" + std::to_string(std::random_device{}()) + ".DAT"))
                               .string();
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr ||
        std::fwrite(FullDataFile().data(), 1, image::DATA_FILE_SIZE, f) != image::DATA_FILE_SIZE) {
      state.SkipWithError("cannot write the data file");
      if (f != nullptr) std::fclose(f);
      return;
    }
    // Closing flushes the buffered bytes; the loader opens the file by path and must find it at
    // full size.
    std::fclose(f);
  }
  for (auto _ : state) {
    image::ImageStore store;
    image::LoadResult result = image::LoadDataFile(path.c_str(), store);
    if (result != image::LoadResult::Ok) state.SkipWithError("the data file did not load");
    benchmark::DoNotOptimize(store.imageBuffer);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * image::DATA_FILE_SIZE);
  // Removed only after the loop, as each pass opens the file again.
  std::remove(path.c_str());
}
BENCHMARK(BM_LoadDataFile);

}  // namespace

BENCHMARK_MAIN();
