// "overview.get_traffic_snapshot" as the Overview page asks it, once a
// second for the seconds after its newest one, on a running service runtime
// over the driver loaded into the in-process kernel, which holds 1,000 live
// flows of 50 programs (opened through the simulated network, each with
// traffic in both directions). The machine's clock is a manual one moved by
// a second before each call, outside the measured time.
//
// Measured: the CPU time of one call (the statistics lock, the driver's
// node header, the chart range of the second since the last call, its
// check and the frame). Baseline, in the same run: the two driver reads the
// call wraps, issued bare on the same open device (a header-only node
// query and the global chart range query of that second), with nothing
// around them. The ratio is the baseline's CPU time per call over the
// request's: 1 means the request adds nothing to the driver reads.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "baseline_ratio.h"
#include "common/service_log.h"
#include "common/tests/raw_payload_bytes.h"
#include "driver/driver_entry.h"
#include "host/runtime_statistics.h"
#include "host/service_runtime.h"
#include "host/tests/running_runtime.h"
#include "platform/clock.h"
#include "platform/filtering_engine.h"
#include "platform/in_process_service_manager.h"
#include "platform/kernel_device_io.h"
#include "platform/kernel_io_manager.h"
#include "platform/kernel_sync.h"
#include "platform/kernel_wfp.h"
#include "platform/manual_clock.h"
#include "platform/simulated_network.h"
#include "platform/test_machine.h"
#include "platform/text.h"
#include "quilldrv/control_interface.h"
#include "requests/statistics_requests.h"

namespace {

namespace p = quill::platform;
namespace kernel = quill::platform::kernel;

constexpr int kFlows = 1'000;
constexpr int kPrograms = 50;
constexpr std::int64_t k12h00 = 1767268800;  // 2026-01-01 12:00:00 UTC
constexpr std::uint64_t kTo1601 = 11644473600;
constexpr std::uint32_t kHeaderOnly = 0x1;
constexpr std::uint32_t kGlobalScope = 1;

// A running service runtime over the loaded driver with kFlows live flows.
class TrafficWorld {
 public:
  TrafficWorld() {
    clock_.SetSystemTime(p::UnixSecondsToFileTime(k12h00) + 5'000'000);
    started_ = kernel::LoadDriver(quill::drv::kDriverServiceName, quill::drv::DriverEntry) == p::STATUS_SUCCESS;
    if (!started_) return;
    kernel::SettleTimedWaits();
    OpenFlows();
    manager_ = quill::testing::QuilldrvServiceManager();
    quill::RuntimeComponents components;
    components.statistics = std::make_unique<quill::RuntimeStatistics>();
    runtime_ = std::make_unique<quill::ServiceRuntime>(std::move(components), quill::RuntimeTiming{});
    quill::testing::StartedRuntime started = quill::testing::StartRuntime(*runtime_, std::chrono::seconds(30));
    run_ = std::move(started.run);
    started_ = started.running && runtime_->DeviceOpen();
  }

  ~TrafficWorld() {
    if (runtime_) {
      runtime_->RequestStop();
      run_.wait();
      runtime_.reset();
    }
    network_.reset();
    kernel::UnloadDriver(quill::drv::kDriverServiceName);
    quill::ServiceLog::Shutdown();
  }

  bool Started() const { return started_ && opened_ == kFlows; }

  // The next second of the machine, with its timed kernel waits run.
  void NextSecond() {
    clock_.Advance(std::chrono::seconds(1));
    kernel::SettleTimedWaits();
  }

  std::vector<std::uint8_t> TrafficSnapshot(std::int64_t afterSecond) {
    const std::string json = "{\"afterBucketSecond\":" + std::to_string(afterSecond) + "}";
    return quill::testing::JoinedBytes(
        quill::ServeStatisticsRequest(*runtime_, quill::StatisticsRequest::OverviewGetTrafficSnapshot, json)
            .value_or(quill::StatisticsReply{})
            .rawPayload);
  }

  // The two driver reads of a traffic snapshot, bare; the chart range's byte count.
  std::size_t BareReads(std::int64_t afterSecond) {
    benchmark::DoNotOptimize(runtime_->Device().GetNodeData(kHeaderOnly, 0).data());
    return runtime_->Device().GetChartRange(kGlobalScope, static_cast<std::uint64_t>(afterSecond) + kTo1601, 0, 0)
        .bytes.size();
  }

 private:
  void OpenFlows() {
    network_ = std::make_unique<p::SimulatedNetwork>();
    for (int i = 0; i < kFlows; ++i) {
      p::ConnectionRequest request;
      request.endpoints.localAddress = "192.168.1.10";
      request.endpoints.localPort = static_cast<std::uint16_t>(20'000 + i);
      request.endpoints.remoteAddress = i % 2 == 0 ? "203.0.113.5" : "192.168.1.20";
      request.endpoints.remotePort = 443;
      request.endpoints.interfaceIndex = 7;
      request.process.processId = static_cast<std::uint32_t>(4000 + i % kPrograms);
      request.process.devicePath =
          u"\\Device\\HarddiskVolume3\\Apps\\app" + p::Utf8ToUtf16(std::to_string(i % kPrograms)) + u".exe";
      request.process.userSid = "S-1-5-21-1-2-3-1001";
      const p::ConnectionStatus status = network_->Open(request);
      if (status.outcome != p::ConnectionOutcome::Permitted) continue;
      network_->SendPacket(status.connectionId, p::PacketDirection::Outbound, 600);
      network_->SendPacket(status.connectionId, p::PacketDirection::Inbound, 1400);
      ++opened_;
    }
  }

  p::ManualClock clock_;
  p::ScopedClockOverride clockOverride_{clock_};
  p::TestMachine machine_;
  p::FilteringEngine engine_;
  kernel::ScopedFilteringEngine installedEngine_{engine_};
  kernel::InProcessDeviceIo io_;
  p::ScopedDeviceIoProvider provider_{io_};
  std::unique_ptr<p::SimulatedNetwork> network_;
  std::unique_ptr<p::InProcessServiceManager> manager_;
  std::unique_ptr<quill::ServiceRuntime> runtime_;
  std::future<int> run_;
  bool started_ = false;
  int opened_ = 0;
};

std::int64_t NewestSecond(const std::vector<std::uint8_t>& frame) {
  std::uint32_t count = 0;
  std::int64_t first = 0;
  std::memcpy(&count, frame.data() + 20, sizeof count);
  std::memcpy(&first, frame.data() + 40, sizeof first);
  return first + count - 1;
}

void SetCallRate(benchmark::State& state) {
  state.counters["calls_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// One call a machine second, each asking for the seconds after the newest
// one it holds: `call` answers the new newest second, or nothing when the
// answer was not exactly the next second.
template <typename Call>
void EverySecond(benchmark::State& state, Call call) {
  TrafficWorld world;
  if (!world.Started()) {
    state.SkipWithError("the driver, its flows or the runtime did not start");
    return;
  }
  std::int64_t newest = NewestSecond(world.TrafficSnapshot(0));
  for (auto _ : state) {
    state.PauseTiming();
    world.NextSecond();
    state.ResumeTiming();
    const std::optional<std::int64_t> next = call(world, newest);
    state.PauseTiming();
    if (!next) {
      state.SkipWithError("the call did not answer exactly the next second");
      break;
    }
    newest = *next;
    state.ResumeTiming();
  }
  SetCallRate(state);
}

void BM_OverviewTrafficSnapshotEverySecond(benchmark::State& state) {
  EverySecond(state, [](TrafficWorld& world, std::int64_t newest) -> std::optional<std::int64_t> {
    const std::vector<std::uint8_t> frame = world.TrafficSnapshot(newest);
    // One new second, continuing the reader's window.
    if (frame.size() != 80 + 32 || (frame[16] & 0x2) != 0) return std::nullopt;
    return NewestSecond(frame);
  });
}

void BM_BareDriverReadsEverySecond(benchmark::State& state) {
  EverySecond(state, [](TrafficWorld& world, std::int64_t newest) -> std::optional<std::int64_t> {
    if (world.BareReads(newest) != 64 + 32) return std::nullopt;
    return newest + 1;
  });
}

// Each call is a second of the machine; a few thousand are plenty.
// Process CPU time: the device's completions may run on other threads.
BENCHMARK(BM_OverviewTrafficSnapshotEverySecond)->Unit(benchmark::kMicrosecond)->Iterations(3000)->MeasureProcessCPUTime();
BENCHMARK(BM_BareDriverReadsEverySecond)->Unit(benchmark::kMicrosecond)->Iterations(3000)->MeasureProcessCPUTime();

constexpr char kMeasured[] = "BM_OverviewTrafficSnapshotEverySecond/iterations:3000/process_time";
constexpr char kBaseline[] = "BM_BareDriverReadsEverySecond/iterations:3000/process_time";

}  // namespace

int main(int argc, char** argv) {
  return quill::bench::RunAndPrint(argc, argv, [](const quill::bench::ThroughputRecorder& recorder) {
    const double measured = recorder.Rate(kMeasured, "calls_per_second");
    const double baseline = recorder.Rate(kBaseline, "calls_per_second");
    if (measured <= 0 || baseline <= 0) {
      std::printf("ratio %s / %s: missing\n", kMeasured, kBaseline);
      return;
    }
    std::printf("CPU time per overview traffic snapshot: %.1f us; the bare driver reads: %.1f us\n", 1e6 / measured,
                1e6 / baseline);
    std::printf("ratio %s / %s (calls_per_second, CPU time): %.3f\n", kMeasured, kBaseline, measured / baseline);
  });
}
