// decode_rounds [ROUNDS]: decoding a full data file against its floor, a memcpy of the
// same 152,326 bytes, in the build at hand (also the Windows one, under Wine, where Google
// Benchmark is not to be had). Each round times a batch of each in turn, starting with a
// different one each round, so that both see the same load; printed are the medians over
// the rounds of the times and of the per-round ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "image/DataFile.h"
#include "image/DataFileWriter.h"
#include "image/ImageLayout.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Every flash block and every programmed EEPROM block full: 2,176 records of 64 bytes.
Bytes FullDataFile() {
  Bytes image(image::IMAGE_CAPACITY, image::BLANK_BYTE);
  std::mt19937 rng(1);
  for (std::uint32_t i = 0; i < image::FLASH_IMAGE_SIZE + image::EEPROM_PROGRAM_SIZE; ++i) {
    const std::uint32_t offset =
        i < image::FLASH_IMAGE_SIZE ? i : image::EEPROM_IMAGE_OFFSET + (i - image::FLASH_IMAGE_SIZE);
    image[offset] = static_cast<std::uint8_t>(rng() % 0xFF);  // never blank: full-length records
  }
  Bytes file(image::DATA_FILE_SIZE);
  image::EncodeStats stats;
  if (!image::EncodeDataFile(image.data(), image::IMAGE_CAPACITY, 7, file.data(), &stats) ||
      stats.records != image::FLASH_BLOCK_COUNT + image::EEPROM_BLOCK_COUNT) {
    std::fprintf(stderr, "decode_rounds: the full data file did not come out as 2176 records\n");
    std::exit(1);
  }
  return file;
}

// Keeps the compiler from dropping work whose result nobody reads.
void Touch(void* p) {
  asm volatile("" : : "r"(p) : "memory");
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// "NAME MEDIAN MIN MAX": a figure and the spread of its rounds.
void PrintFigure(const char* name, const std::vector<double>& values, const char* format = "%.3f") {
  const auto [least, most] = std::minmax_element(values.begin(), values.end());
  std::printf("%s ", name);
  for (double v : {Median(values), *least, *most}) {
    std::printf(format, v);
    std::printf(" ");
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 31;
  if (rounds < 1) {
    std::fprintf(stderr, "usage: decode_rounds [ROUNDS]\n");
    return 1;
  }
  const Bytes raw = FullDataFile();
  Bytes copy(image::DATA_FILE_SIZE);
  Bytes decoded(image::IMAGE_CAPACITY, image::BLANK_BYTE);
  if (image::DecodeRecords(raw.data(), image::DATA_FILE_SIZE, decoded.data(), image::IMAGE_CAPACITY) !=
      image::LoadResult::Ok) {
    std::fprintf(stderr, "decode_rounds: the full data file does not decode\n");
    return 1;
  }

  auto memcpyOnce = [&] {
    std::memcpy(copy.data(), raw.data(), image::DATA_FILE_SIZE);
    Touch(copy.data());
  };
  auto decodeOnce = [&] {
    image::LoadResult r =
        image::DecodeRecords(raw.data(), image::DATA_FILE_SIZE, decoded.data(), image::IMAGE_CAPACITY);
    Touch(&r);
    Touch(decoded.data());
  };
  // Batches of about a millisecond: long against the clock's step, short against a burst
  // of load elsewhere.
  constexpr int BATCH = 100;
  auto timed = [](auto once) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < BATCH; ++i) once();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
           BATCH;
  };
  // Both in turns for a quarter of a second first: caches, the clock, and a processor
  // that was idle (a virtual one especially) running at its full speed before the rounds.
  const auto warmUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
  while (std::chrono::steady_clock::now() < warmUntil) {
    timed(memcpyOnce);
    timed(decodeOnce);
  }

  std::vector<double> memcpyUs, decodeUs, ratio;
  for (int round = 0; round < rounds; ++round) {
    double m, d;
    if (round % 2) {
      m = timed(memcpyOnce);
      d = timed(decodeOnce);
    } else {
      d = timed(decodeOnce);
      m = timed(memcpyOnce);
    }
    memcpyUs.push_back(m);
    decodeUs.push_back(d);
    ratio.push_back(d / m);
  }
  std::printf("rounds %d\n", rounds);
  PrintFigure("memcpy_us", memcpyUs);
  PrintFigure("decode_us", decodeUs);
  PrintFigure("decode_over_memcpy", ratio);
  return 0;
}
