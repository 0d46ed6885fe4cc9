// Tracking a new connection (application lookup, instance, flow, the name
// lookup) with 1,000 and with 50,000 distinct image paths already in the
// names table, whose lookup is a linear scan. Reported: the time per
// connection of each, and the 50,000 rate as a ratio of the 1,000 rate.
#include <benchmark/benchmark.h>

#include "baseline_ratio.h"
#include "traffic_tables_bench.h"

namespace {

using quill::bench::TrafficTablesBench;

void BM_TrackNewConnection(benchmark::State& state) {
  TrafficTablesBench tables;
  const auto names = static_cast<std::size_t>(state.range(0));
  for (std::size_t i = 0; i < names; ++i) {
    if (!tables.Open(i + 1, TrafficTablesBench::Program(i), static_cast<std::uint32_t>(1000 + i))) {
      state.SkipWithError("setup flow not tracked");
      return;
    }
  }
  // The connecting program's name was interned last: the scan runs through
  // every other name first.
  const std::u16string program = TrafficTablesBench::Program(names - 1);
  std::uint64_t handle = 1'000'000;
  for (auto _ : state) {
    if (!TrafficTablesBench::OpenAndClose(++handle, program, 7)) {
      state.SkipWithError("flow not tracked");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TrackNewConnection)->Arg(1000)->Arg(50000);

}  // namespace

int main(int argc, char** argv) {
  return quill::bench::RunWithRatios(
      argc, argv, {{"BM_TrackNewConnection/50000", "BM_TrackNewConnection/1000", "items_per_second"}});
}
