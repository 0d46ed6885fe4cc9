// Device correlation: 10,000 observations stored through
// AppDb::UpsertLocalDeviceDetections in discovery-sized batches of 50, as
// the neighbour cache and multicast listeners report them: 500 devices with
// their hardware addresses, each seen 20 times, every fourth observation
// carrying an mDNS host name. The figure is the time per observation; the
// Part names no baseline for it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "baseline_ratio.h"
#include "database/app_db.h"
#include "platform/clock.h"
#include "platform/test_machine.h"
#include "world_size.h"

namespace {

const int kObservations = quill::bench::WorldSize(10'000, 500);
const int kDevices = quill::bench::WorldSize(500, 50);
constexpr std::size_t kBatch = 50;

std::vector<quill::LocalDeviceDetection> MakeObservations() {
  const std::int64_t start =
      (quill::platform::ClockSource::Current().SystemTimeAsFileTime() - quill::platform::kFileTimeUnixEpoch) /
          10'000'000 -
      kObservations;
  std::vector<quill::LocalDeviceDetection> observations(kObservations);
  for (int i = 0; i < kObservations; ++i) {
    const int device = i % kDevices;
    quill::LocalDeviceDetection& d = observations[i];
    d.detectionTime = start + i;
    d.source = "neighbor";
    d.reason = "cache";
    d.evidenceLevel = 50;
    d.interfaceLuid = 1007;
    d.interfaceIndex = 7;
    d.addressFamily = 4;
    d.ipAddr = {10, 0, static_cast<std::uint8_t>(device >> 8), static_cast<std::uint8_t>(device)};
    d.hasMac = true;
    d.macLength = 6;
    d.macAddr = {0x00, 0x11, 0x22, 0x33, static_cast<std::uint8_t>(device >> 8), static_cast<std::uint8_t>(device)};
    d.confirmsAddressBinding = true;
    if (i % 4 == 0) d.metadata.push_back({"mdns", "hostname", "device-" + std::to_string(device) + ".local", 30});
  }
  return observations;
}

void BM_DeviceCorrelation(benchmark::State& state) {
  const std::vector<quill::LocalDeviceDetection> observations = MakeObservations();
  std::chrono::steady_clock::duration storing{};
  for (auto _ : state) {
    state.PauseTiming();
    quill::platform::TestMachine machine;
    quill::AppDb db{u"C:\\data"};
    db.Open();
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t first = 0; first < observations.size(); first += kBatch) {
      const std::vector<quill::LocalDeviceDetection> batch(
          observations.begin() + static_cast<std::ptrdiff_t>(first),
          observations.begin() + static_cast<std::ptrdiff_t>(std::min(observations.size(), first + kBatch)));
      db.UpsertLocalDeviceDetections(batch);
    }
    storing += std::chrono::steady_clock::now() - started;
    state.PauseTiming();
    db.Close();
    state.ResumeTiming();
  }
  const double observed = static_cast<double>(kObservations) * static_cast<double>(state.iterations());
  state.counters["us_per_observation"] = std::chrono::duration<double, std::micro>(storing).count() / observed;
}

BENCHMARK(BM_DeviceCorrelation)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return quill::bench::RunWithRatios(argc, argv, {}); }
