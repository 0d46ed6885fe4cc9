// A node snapshot of 60,000 flows (every section, taking the deltas), which
// holds the traffic-table lock while it sizes and fills. Reported:
// BM_NodeSnapshot, the time one snapshot holds the lock (its iteration time,
// nobody else contending); and four threads opening (and ending)
// connections while a snapshot is taken every 10 ms, with their rate and
// worst connect latency, the rate as a ratio of the same four threads
// connecting with no snapshot running.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "baseline_ratio.h"
#include "driver/node_snapshot.h"
#include "traffic_tables_bench.h"
#include "world_size.h"

namespace {

using quill::bench::TrafficTablesBench;

const std::uint64_t kFlows = quill::bench::WorldSize<std::uint64_t>(60'000, 2'000);
constexpr std::size_t kPrograms = 100;
constexpr int kConnectThreads = 4;

void Populate(TrafficTablesBench& tables) {
  for (std::uint64_t i = 0; i < kFlows; ++i) {
    tables.Open(i + 1, TrafficTablesBench::Program(i % kPrograms), static_cast<std::uint32_t>(1000 + i % 400));
  }
}

// Four threads opening connections until stopped; counts and worst latency.
class Connectors {
 public:
  Connectors() {
    for (int t = 0; t < kConnectThreads; ++t) {
      threads_.emplace_back([this, t] {
        const std::u16string program = TrafficTablesBench::Program(t);
        std::uint64_t handle = 10'000'000ULL * (t + 1);
        while (!stop_.load(std::memory_order_relaxed)) {
          const auto start = std::chrono::steady_clock::now();
          TrafficTablesBench::OpenAndClose(++handle, program, 9000 + t);
          const auto took = std::chrono::steady_clock::now() - start;
          const auto micros = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count() / 1000.0;
          connects_.fetch_add(1, std::memory_order_relaxed);
          double worst = worst_.load(std::memory_order_relaxed);
          while (micros > worst && !worst_.compare_exchange_weak(worst, micros)) {
          }
        }
      });
    }
  }
  ~Connectors() { Stop(); }
  void Stop() {
    stop_ = true;
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }
  std::uint64_t Connects() const { return connects_.load(); }
  double WorstMicros() const { return worst_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> connects_{0};
  std::atomic<double> worst_{0};
  std::vector<std::thread> threads_;
};

// Connect rate over the whole run's wall time (pauses included) and the
// worst single connect.
void Report(benchmark::State& state, const Connectors& connectors, std::chrono::steady_clock::time_point started) {
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  state.counters["connects_per_second"] = static_cast<double>(connectors.Connects()) / elapsed.count();
  state.counters["worst_connect_us"] = connectors.WorstMicros();
}

QUILL_NODE_QUERY FullQuery() {
  QUILL_NODE_QUERY query = quill::drv::DefaultNodeQuery();
  query.sections |= QUILL_SECTION_FLOWS;
  query.takeDeltas = 1;
  return query;
}

bool Snapshot(std::vector<std::uint8_t>& output) {
  std::uint32_t information = 0;
  std::uint32_t needed = 0;
  return quill::drv::QueryNodeSnapshot(output.data(), output.size(), FullQuery(), &information, &needed) ==
         quill::platform::STATUS_SUCCESS;
}

void BM_NodeSnapshot(benchmark::State& state) {
  TrafficTablesBench tables;
  Populate(tables);
  std::vector<std::uint8_t> output(64 << 20);
  for (auto _ : state) {
    if (!Snapshot(output)) {
      state.SkipWithError("snapshot failed");
      break;
    }
    benchmark::DoNotOptimize(output.data());
  }
}
BENCHMARK(BM_NodeSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConnectingDuringSnapshots(benchmark::State& state) {
  TrafficTablesBench tables;
  Populate(tables);
  std::vector<std::uint8_t> output(64 << 20);
  Connectors connectors;
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!Snapshot(output)) {
      state.SkipWithError("snapshot failed");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  connectors.Stop();
  Report(state, connectors, started);
}
BENCHMARK(BM_ConnectingDuringSnapshots)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConnectingAlone(benchmark::State& state) {
  TrafficTablesBench tables;
  Populate(tables);
  Connectors connectors;
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  connectors.Stop();
  Report(state, connectors, started);
}
BENCHMARK(BM_ConnectingAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return quill::bench::RunWithRatios(argc, argv,
                                     {{"BM_ConnectingDuringSnapshots/real_time", "BM_ConnectingAlone/real_time",
                                       "connects_per_second"}});
}
