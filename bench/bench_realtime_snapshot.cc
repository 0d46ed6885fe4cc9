// A realtime snapshot of 110,376 flow rows (the most one reply holds,
// 16,777,208 bytes) against a memcpy of the same number of bytes, in the
// same run. Goal: within 3x of the copy (a ratio of 0.33 or more). The
// whole snapshot through the UI pipe (bench_ui_realtime_snapshot.cc) is set
// against this driver query, with the same goal.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "baseline_ratio.h"
#include "driver/realtime_snapshot.h"
#include "traffic_tables_bench.h"

namespace {

using quill::bench::TrafficTablesBench;

constexpr std::size_t kReplyBytes =
    sizeof(QUILL_REALTIME_SNAPSHOT) + sizeof(QUILL_REALTIME_ROW) * QUILL_REALTIME_MAX_ROWS;

void BM_RealtimeSnapshot(benchmark::State& state) {
  TrafficTablesBench tables;
  const std::u16string program = TrafficTablesBench::Program(1);
  for (std::uint64_t handle = 1; handle <= QUILL_REALTIME_MAX_ROWS; ++handle) {
    if (!tables.Open(handle, program)) {
      state.SkipWithError("flow not tracked");
      return;
    }
  }
  const QUILL_REALTIME_QUERY query{sizeof(QUILL_REALTIME_QUERY), 1, quill::drv::kRealtimeAppFlows, 1, 0, 0};
  std::vector<std::uint8_t> output(kReplyBytes);
  for (auto _ : state) {
    std::uint32_t information = 0;
    std::uint32_t needed = 0;
    const auto status =
        quill::drv::QueryRealtimeEntries(query, output.data(), output.size(), &information, &needed);
    if (status != quill::platform::STATUS_SUCCESS || information != kReplyBytes) {
      state.SkipWithError("snapshot failed");
      break;
    }
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kReplyBytes));
}
BENCHMARK(BM_RealtimeSnapshot)->Unit(benchmark::kMillisecond);

void BM_MemcpyReply(benchmark::State& state) {
  std::vector<std::uint8_t> source(kReplyBytes, 7);
  std::vector<std::uint8_t> output(kReplyBytes);
  for (auto _ : state) {
    std::memcpy(output.data(), source.data(), kReplyBytes);
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kReplyBytes));
}
BENCHMARK(BM_MemcpyReply)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return quill::bench::RunWithRatios(argc, argv,
                                     {{"BM_RealtimeSnapshot", "BM_MemcpyReply", "bytes_per_second", ">= 0.33"},
                                      {"BM_UiRealtimeSnapshot/real_time", "BM_RealtimeSnapshot", "bytes_per_second",
                                       ">= 0.33"}});
}
