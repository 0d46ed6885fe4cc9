// Counting one packet's bytes into an existing flow (its counters, rate
// step, instance, application and global totals with their charts) against
// one relaxed atomic add on the same counter, in the same run. Goal: the
// accounting within 3x of the add (a ratio of 0.33 or more).
#include <benchmark/benchmark.h>

#include <atomic>

#include "baseline_ratio.h"
#include "traffic_tables_bench.h"

namespace {

using quill::bench::TrafficTablesBench;

// The one flow of `tables`, referenced; null when it was not tracked.
quill::drv::FlowEntry* OpenFlow(TrafficTablesBench& tables) {
  return tables.Open(1, TrafficTablesBench::Program(1)) ? quill::drv::ReferenceLiveFlow(1) : nullptr;
}

void BM_AccountFlowBytes(benchmark::State& state) {
  TrafficTablesBench tables;
  quill::drv::FlowEntry* flow = OpenFlow(tables);
  if (flow == nullptr) {
    state.SkipWithError("flow not tracked");
    return;
  }
  for (auto _ : state) quill::drv::AccountFlowBytes(flow, 1, 1400);
  quill::drv::ReleaseFlow(flow);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AccountFlowBytes);

void BM_RelaxedAtomicAdd(benchmark::State& state) {
  TrafficTablesBench tables;
  quill::drv::FlowEntry* flow = OpenFlow(tables);
  if (flow == nullptr) {
    state.SkipWithError("flow not tracked");
    return;
  }
  std::atomic_ref<std::uint64_t> total(flow->counters.block.totalBytes[1]);
  for (auto _ : state) {
    total.fetch_add(1400, std::memory_order_relaxed);
    benchmark::ClobberMemory();
  }
  quill::drv::ReleaseFlow(flow);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RelaxedAtomicAdd);

}  // namespace

int main(int argc, char** argv) {
  return quill::bench::RunWithRatios(
      argc, argv, {{"BM_AccountFlowBytes", "BM_RelaxedAtomicAdd", "items_per_second", ">= 0.33"}});
}
