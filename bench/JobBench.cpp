// The programming job's cost on the host: the whole job in-process against the simulated
// dongle, per written block, beside a floor loop that makes the same library calls with the
// same packets directly; and with the simulator's latency model, the job's wall time
// against the sum of the modelled latencies.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dongle/BdmDongle.h"
#include "dongle/UsbLibrary.h"
#include "dongle/UsbRecords.h"
#include "image/DataFileWriter.h"
#include "image/ImageLayout.h"
#include "image/TargetMap.h"
#include "job/JobView.h"
#include "job/ProgrammingJob.h"
#include "platform/Library.h"
#include "platform/Tick.h"
#include "sim/SimControl.h"
#include "support/SimulatedLibrary.h"

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {

constexpr std::uint32_t TOTAL_BLOCKS = image::FLASH_BLOCK_COUNT + image::EEPROM_BLOCK_COUNT;

// A view that does nothing, so that only the job and the link are measured.
class SilentView : public job::JobView {
 public:
  explicit SilentView(const std::string& path) : path(path) {}
  const char* PathText() override { return path.c_str(); }
  void DisableButtons() override {}
  void EnableButtons() override {}
  void SetRange(const image::TargetMemory&, std::uint32_t) override {}
  void SetPos(std::uint32_t) override {}
  void ShowMessage(const char* text, const char*) override { last = text; }
  std::string path;
  std::string last;
};

struct Simulator {
  testsupport::SimulatedLibrary library;
  SimResetFn reset = nullptr;
  SimConfigureFn configure = nullptr;
  SimGetCounterFn counter = nullptr;
  SimSetOutputFolderFn setOutputFolder = nullptr;

  // The entry points the floor loop calls directly.
  void (*usb_init)() = nullptr;
  int (*usb_find_busses)() = nullptr;
  int (*usb_find_devices)() = nullptr;
  dongle::usb_bus* (*usb_get_busses)() = nullptr;
  dongle::usb_dev_handle* (*usb_open)(dongle::usb_device*) = nullptr;
  int (*usb_close)(dongle::usb_dev_handle*) = nullptr;
  int (*usb_set_configuration)(dongle::usb_dev_handle*, int) = nullptr;
  int (*usb_claim_interface)(dongle::usb_dev_handle*, int) = nullptr;
  int (*usb_release_interface)(dongle::usb_dev_handle*, int) = nullptr;
  int (*usb_bulk_write)(dongle::usb_dev_handle*, int, const char*, int, int) = nullptr;
  int (*usb_bulk_read)(dongle::usb_dev_handle*, int, char*, int, int) = nullptr;

  template <typename F>
  void Find(F& slot, const char* name) {
    library.Find(slot, name);
  }

  static Simulator& Get() {
    static Simulator s = [] {
      Simulator sim;
      const std::string path = testsupport::SimLibraryPath();
      dongle::SetUsbLibraryName(path.c_str());
      // The job is measured, not the simulator: no trace.
      if (sim.library.Load(path)) sim.library.KeepTrace(false);
      sim.reset = sim.library.sim_reset;
      sim.configure = sim.library.sim_configure;
      sim.counter = sim.library.sim_get_counter;
      sim.setOutputFolder = sim.library.sim_set_output_folder;
      sim.Find(sim.usb_init, "usb_init");
      sim.Find(sim.usb_find_busses, "usb_find_busses");
      sim.Find(sim.usb_find_devices, "usb_find_devices");
      sim.Find(sim.usb_get_busses, "usb_get_busses");
      sim.Find(sim.usb_open, "usb_open");
      sim.Find(sim.usb_close, "usb_close");
      sim.Find(sim.usb_set_configuration, "usb_set_configuration");
      sim.Find(sim.usb_claim_interface, "usb_claim_interface");
      sim.Find(sim.usb_release_interface, "usb_release_interface");
      sim.Find(sim.usb_bulk_write, "usb_bulk_write");
      sim.Find(sim.usb_bulk_read, "usb_bulk_read");
      return sim;
    }();
    return s;
  }
  bool Ready() const { return reset != nullptr && usb_bulk_read != nullptr && counter != nullptr; }
  // Fresh state for one run, without files, with the given latency model.
  void Start(const char* faults) {
    reset();
    if (setOutputFolder != nullptr) setOutputFolder("");
    configure(faults);
  }
};

// Every programmed block filled: the job's heaviest run.
std::vector<std::uint8_t> FullImage() {
  std::vector<std::uint8_t> img(image::IMAGE_CAPACITY, image::BLANK_BYTE);
  std::mt19937 random(1);
  for (std::uint32_t i = 0; i < image::FLASH_IMAGE_SIZE; ++i)
    img[i] = static_cast<std::uint8_t>(random() & 0x7F);
  for (std::uint32_t i = 0; i < image::EEPROM_PROGRAM_SIZE; ++i)
    img[image::EEPROM_IMAGE_OFFSET + i] = static_cast<std::uint8_t>(random() & 0x7F);
  return img;
}

const std::string& FullImageFile() {
  static const std::string path = [] {
    std::string p = (std::filesystem::temp_directory_path() / "corvanta-bench-full.DAT").string();
    std::vector<std::uint8_t> file(image::DATA_FILE_SIZE);
    std::vector<std::uint8_t> img = FullImage();
    image::EncodeDataFile(img.data(), image::IMAGE_CAPACITY, 3, file.data());
    if (std::FILE* f = std::fopen(p.c_str(), "wb")) {
      std::fwrite(file.data(), 1, file.size(), f);
      std::fclose(f);
    }
    return p;
  }();
  return path;
}

void PerBlock(benchmark::State& state) {
  state.counters["per_block"] =
      benchmark::Counter(static_cast<double>(TOTAL_BLOCKS),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Job(benchmark::State& state) {
  Simulator& sim = Simulator::Get();
  if (!sim.Ready()) {
    state.SkipWithError("simulated dongle not built");
    return;
  }
  auto dongle = std::make_unique<dongle::BdmDongle>();
  SilentView view(FullImageFile());
  for (auto _ : state) {
    sim.Start("");
    if (job::RunProgrammingJob(view, *dongle, platform::GetTickCount).outcome != job::Outcome::Success) {
      state.SkipWithError(view.last.c_str());
      return;
    }
  }
  if (sim.counter("programmed_blocks") != TOTAL_BLOCKS) state.SkipWithError("not every block was programmed");
  PerBlock(state);
}
// Several runs, with their median and their least: the two are compared on a machine that
// may be busy.
double Least(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}
BENCHMARK(BM_Job)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", Least);

// The same exchange as the job, straight at the library: the least a run can cost.
void Put24(std::uint8_t* p, std::uint32_t address) {
  p[0] = static_cast<std::uint8_t>(address >> 16);
  p[1] = static_cast<std::uint8_t>(address);
  p[2] = static_cast<std::uint8_t>(address >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

bool FloorRun(Simulator& sim, const std::uint8_t* img) {
  sim.usb_init();
  sim.usb_find_busses();
  sim.usb_find_devices();
  dongle::usb_dev_handle* h = nullptr;
  for (dongle::usb_bus* bus = sim.usb_get_busses(); bus != nullptr && h == nullptr; bus = bus->next)
    for (dongle::usb_device* dev = bus->devices; dev != nullptr; dev = dev->next)
      if (dev->descriptor.idVendor == 0x28E9 && dev->descriptor.idProduct == 0x0002) {
        h = sim.usb_open(dev);
        break;
      }
  if (h == nullptr || sim.usb_set_configuration(h, 1) < 0 || sim.usb_claim_interface(h, 0) < 0) return false;
  std::uint8_t packet[64] = {};
  char in[64];
  auto exchange = [&](std::uint8_t code) {
    packet[0] = code;
    return sim.usb_bulk_write(h, 0x01, reinterpret_cast<char*>(packet), 64, 5000) == 64 &&
           sim.usb_bulk_read(h, 0x81, in, 64, 5000) == 64;
  };
  bool ok = exchange(0x00) && exchange(0x10) && exchange(0x12) && exchange(0x13);
  for (const image::TargetMemory* part : image::TARGET_MEMORIES) {
    for (std::uint32_t i = 0; ok && i < part->BlockCount(); ++i) {
      const std::uint8_t* block = img + part->BlockOffset(i);
      packet[0] = 0x20;
      Put32(packet + 1, 64);
      ok = sim.usb_bulk_write(h, 0x01, reinterpret_cast<char*>(packet), 64, 5000) == 64 &&
           sim.usb_bulk_write(h, 0x01, reinterpret_cast<const char*>(block), 64, 5000) >= 0;
      std::memcpy(packet, block, 64);
      packet[0] = 0x14;
      packet[1] = part->flashCommand;
      Put24(packet + 2, part->BlockAddress(i));
      Put32(packet + 5, 64);
      ok = ok && sim.usb_bulk_write(h, 0x01, reinterpret_cast<char*>(packet), 64, 5000) == 64 &&
           sim.usb_bulk_read(h, 0x81, in, 64, 5000) == 64 && in[0] != 0;
    }
  }
  packet[0] = 0x11;
  sim.usb_bulk_write(h, 0x01, reinterpret_cast<char*>(packet), 64, 5000);
  sim.usb_release_interface(h, 0);
  sim.usb_close(h);
  return ok;
}

void BM_Floor(benchmark::State& state) {
  Simulator& sim = Simulator::Get();
  if (!sim.Ready() || sim.usb_init == nullptr) {
    state.SkipWithError("simulated dongle not built");
    return;
  }
  const std::vector<std::uint8_t> img = FullImage();
  for (auto _ : state) {
    sim.Start("");
    if (!FloorRun(sim, img.data())) {
      state.SkipWithError("floor run failed");
      return;
    }
  }
  if (sim.counter("programmed_blocks") != TOTAL_BLOCKS) state.SkipWithError("not every block was programmed");
  PerBlock(state);
}
BENCHMARK(BM_Floor)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", Least);

// Wall time of one call, in seconds.
template <typename Run>
double Timed(Run run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A figure as the median of its rounds, with their spread as NAME_min and NAME_max.
void Figure(benchmark::State& state, const std::string& name, const std::vector<double>& values,
            double scale = 1) {
  const auto [least, most] = std::minmax_element(values.begin(), values.end());
  state.counters[name] = Median(values) * scale;
  state.counters[name + "_min"] = *least * scale;
  state.counters[name + "_max"] = *most * scale;
}

// The job and the floor loop taken in turns, so that both see the same load: the median
// of the rounds' ratios is the job's host overhead (goal: at most 1.2).
void BM_JobOverFloor(benchmark::State& state) {
  Simulator& sim = Simulator::Get();
  if (!sim.Ready() || sim.usb_init == nullptr) {
    state.SkipWithError("simulated dongle not built");
    return;
  }
  auto dongle = std::make_unique<dongle::BdmDongle>();
  SilentView view(FullImageFile());
  const std::vector<std::uint8_t> img = FullImage();
  std::vector<double> jobSeconds, floorSeconds, ratio;
  for (auto _ : state) {
    sim.Start("");
    bool jobOk = false;
    const double job = Timed([&] {
      jobOk = job::RunProgrammingJob(view, *dongle, platform::GetTickCount).outcome == job::Outcome::Success;
    });
    sim.Start("");
    bool floorOk = false;
    const double floor = Timed([&] { floorOk = FloorRun(sim, img.data()); });
    if (!jobOk || !floorOk) {
      state.SkipWithError("run failed");
      return;
    }
    jobSeconds.push_back(job);
    floorSeconds.push_back(floor);
    ratio.push_back(job / floor);
  }
  Figure(state, "job_us_per_block", jobSeconds, 1e6 / TOTAL_BLOCKS);
  Figure(state, "floor_us_per_block", floorSeconds, 1e6 / TOTAL_BLOCKS);
  Figure(state, "job_over_floor", ratio);
}
BENCHMARK(BM_JobOverFloor)->Iterations(41)->Unit(benchmark::kMillisecond)->UseRealTime();

// With latency per transfer and per programmed block: how far the job's wall time lies
// above the sum of what the simulator made it wait (goal: within 2%). The floor loop runs
// in turns with it under the same model, so that the part of the gap that is the
// simulator's own waiting (and the machine's load) shows as well. Medians of the rounds.
void BM_LatencyModel(benchmark::State& state) {
  Simulator& sim = Simulator::Get();
  if (!sim.Ready() || sim.usb_init == nullptr) {
    state.SkipWithError("simulated dongle not built");
    return;
  }
#ifdef __linux__
  // The simulator sleeps on the caller's thread; keep the default 50 us timer slack out of
  // the short sleep before each wait's final spin.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
  const long transferUs = state.range(0);
  const long blockUs = state.range(1);
  const std::string faults =
      "latency=" + std::to_string(transferUs) + ",block-latency=" + std::to_string(blockUs);
  auto dongle = std::make_unique<dongle::BdmDongle>();
  SilentView view(FullImageFile());
  const std::vector<std::uint8_t> img = FullImage();
  auto modelled = [&] {
    return (static_cast<double>(sim.counter("transfers")) * transferUs +
            static_cast<double>(sim.counter("programmed_blocks")) * blockUs) /
           1e6;
  };
  std::vector<double> modelledSeconds, jobSeconds, floorSeconds, jobOverModel, floorOverModel, jobOverFloor,
      floorUsPerWait;
  for (auto _ : state) {
    sim.Start(faults.c_str());
    bool jobOk = false;
    const double job = Timed([&] {
      jobOk = job::RunProgrammingJob(view, *dongle, platform::GetTickCount).outcome == job::Outcome::Success;
    });
    const double jobModel = modelled();
    sim.Start(faults.c_str());
    bool floorOk = false;
    const double floor = Timed([&] { floorOk = FloorRun(sim, img.data()); });
    const double floorModel = modelled();
    // One modelled wait per transfer and one per programmed block.
    const double waits = static_cast<double>(sim.counter("transfers") + sim.counter("programmed_blocks"));
    if (!jobOk || !floorOk) {
      state.SkipWithError("run failed");
      return;
    }
    modelledSeconds.push_back(jobModel);
    jobSeconds.push_back(job);
    floorSeconds.push_back(floor);
    jobOverModel.push_back(job / jobModel);
    floorOverModel.push_back(floor / floorModel);
    jobOverFloor.push_back(job / floor);
    floorUsPerWait.push_back((floor - floorModel) / waits * 1e6);
  }
  Figure(state, "modelled_s", modelledSeconds);
  Figure(state, "job_s", jobSeconds);
  Figure(state, "floor_s", floorSeconds);
  Figure(state, "job_over_model", jobOverModel);
  Figure(state, "floor_over_model", floorOverModel);
  Figure(state, "job_over_floor", jobOverFloor);
  // How late a wait ends, at most: the floor loop's time above the model per wait, its
  // own work and the simulator's included.
  Figure(state, "floor_us_over_model_per_wait", floorUsPerWait);
}
BENCHMARK(BM_LatencyModel)->Args({250, 1000})->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
