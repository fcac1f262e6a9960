// A station for the record's load tests: it reserves numbers of a series one unit at a
// time, "programs" each (a fault on some, from its seed) and records the attempt, which
// settles the number. Or, with hold, it reserves one number, prints it and waits to be
// killed. With a SPOOL, an attempt the store cannot take goes there and the station stops
// (exit status 3), as a station that lost its server does; each attempt's id is printed
// once it is recorded (in the store or the spool).
//   record_station STORE SERIES STATION UNITS SEED [PAUSE_MS [SPOOL]]
//   record_station STORE SERIES STATION hold
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "platform/SharedFile.h"
#include "record/Store.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: record_station STORE SERIES STATION UNITS SEED [PAUSE_MS] | hold\n");
    return 2;
  }
  std::string error;
  std::unique_ptr<record::Store> store = record::Store::Open(argv[1], error);
  if (!store) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const std::string series = argv[2], station = argv[3];
  if (std::string(argv[4]) == "hold") {
    record::Reservation held;
    if (!store->Reserve(series, station, held, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(held.number));
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  const int units = std::stoi(argv[4]);
  std::mt19937 random(static_cast<unsigned>(std::stoul(argv[5])));
  const int pauseMs = argc > 6 ? std::stoi(argv[6]) : 0;
  const std::string spoolPath = argc > 7 ? argv[7] : "";
  for (int i = 0; i < units; ++i) {
    record::Reservation reservation;
    if (!store->Reserve(series, station, reservation, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return spoolPath.empty() ? 1 : 3;
    }
    if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(random() % pauseMs));
    record::Attempt a;
    a.attempt = record::NewAttemptId();
    a.operation = "write";
    a.time = platform::UtcTimestamp();
    a.host = platform::HostName();
    a.station = station;
    a.label = station + "-" + std::to_string(i);
    const bool fault = random() % 5 == 0;
    a.result = fault ? "Write FLASH ERROR: 0x00000010" : "Time: 3 s";
    a.verify = fault ? std::optional<std::string>() : std::optional<std::string>("Verify: OK");
    a.reason = fault ? std::optional<std::string>("FLASH block 12 (0x7E0300) was not written") : std::nullopt;
    a.status = fault ? 7 : 0;
    a.unitSerial = reservation.number;
    a.unitSerialSeries = reservation.series;
    a.serialHolder = reservation.holder;
    if (!store->AddAttempt(a, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      if (spoolPath.empty()) return 1;
      std::unique_ptr<record::Store> spool = record::Store::Open("sqlite:" + spoolPath, error);
      if (!spool || !spool->KeepAttempt(a, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
      }
      std::printf("%s\n", a.attempt.c_str());
      return 3;
    }
    std::printf("%s\n", a.attempt.c_str());
    std::fflush(stdout);
  }
  return 0;
}
