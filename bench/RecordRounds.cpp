// record_rounds ROUNDS STORE...: what the line's record adds to one unit, on each store
// given: a number reserved before the unit, and its attempt added (the number used in the
// same transaction) after it. Printed per store: the median, least and most of a unit's
// time in the store, in milliseconds, as key value lines.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/SharedFile.h"
#include "record/Store.h"

namespace {

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: record_rounds ROUNDS NAME=STORE...\n");
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  for (int s = 2; s < argc; ++s) {
    const std::string arg = argv[s];
    const std::string name = arg.substr(0, arg.find('=')), text = arg.substr(arg.find('=') + 1);
    std::string error;
    std::unique_ptr<record::Store> store = record::Store::Open(text, error);
    if (!store || !store->CreateSeries({"BENCH", 1, 4, "be", 0x7E0100}, error)) {
      std::fprintf(stderr, "record_rounds: %s\n", error.c_str());
      return 1;
    }
    std::vector<double> ms;
    for (int i = 0; i < rounds + 10; ++i) {
      record::Attempt a;
      a.attempt = record::NewAttemptId();
      a.operation = "write";
      a.time = platform::UtcTimestamp();
      a.host = platform::HostName();
      a.station = "bench";
      a.slot = a.label = "left";
      a.devicePath = "001:002";
      a.deviceSerial = "SIM-0001";
      a.dongleFirmware = "CORVANTA-BDM FW 1.00.0";
      a.file = "ECU.DAT";
      a.image = a.unitImage = "sha256:" + std::string(64, 'a');
      a.result = "Time: 3 s";
      a.verify = "Verify: OK";
      a.durationMs = 3012;
      a.eepromBlocks = 128;
      a.flashBlocks = 2048;
      const auto start = std::chrono::steady_clock::now();
      record::Reservation r;
      if (!store->Reserve("BENCH", "bench", r, error)) break;
      a.unitSerial = r.number;
      a.unitSerialSeries = r.series;
      a.serialHolder = r.holder;
      if (!store->AddAttempt(a, error)) break;
      const double took =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (i >= 10) ms.push_back(took);  // the first ones warm the caches up
    }
    if (!error.empty()) {
      std::fprintf(stderr, "record_rounds: %s\n", error.c_str());
      return 1;
    }
    std::printf("%s_median_ms %.3f\n%s_least_ms %.3f\n%s_most_ms %.3f\n", name.c_str(), Percentile(ms, 0.5),
                name.c_str(), Percentile(ms, 0.0), name.c_str(), Percentile(ms, 1.0));
  }
  return 0;
}
