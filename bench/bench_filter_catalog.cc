// The filter catalog describing 10,000 added filters from its change
// subscription (budget switched off): BM_CatalogResolution is the time from
// the commits until every filter is described, added in five transactions
// of 2,000 so that none overflows the catalog's queue (the adds themselves
// are not timed). Baseline: the same 10,000 filters enumerated from the
// engine with one GetFilterById each, the engine work a description needs.
// Printed as a ratio of filters per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "baseline_ratio.h"
#include "firewall/wfp_filter_catalog.h"
#include "platform/filtering_engine.h"

namespace {

using quill::platform::FilteringEngine;
using quill::platform::Guid;
using quill::platform::WfpHandle;

constexpr int kFilters = 10'000;
constexpr int kChunk = 2'000;
constexpr Guid kProvider{0x4DAE6F03, 0x3C4D, 0x4E5F, {0xA0, 0xB1, 0x21, 0x22, 0x23, 0x24, 0x25, 0x01}};
constexpr Guid kSublayer{0x4DAE6F03, 0x3C4D, 0x4E5F, {0xA0, 0xB1, 0x21, 0x22, 0x23, 0x24, 0x25, 0x02}};

// An engine with one provider and one sublayer for the filters.
class BenchEngine {
 public:
  BenchEngine() {
    engine_.OpenSession(quill::platform::WfpSessionOptions{}, session_);
    quill::platform::WfpProvider provider;
    provider.providerKey = kProvider;
    provider.displayData.name = u"Bench provider";
    provider.serviceName = u"benchsvc";
    engine_.AddProvider(session_, provider);
    quill::platform::WfpSublayer sublayer;
    sublayer.subLayerKey = kSublayer;
    sublayer.displayData.name = u"Bench sublayer";
    engine_.AddSublayer(session_, sublayer);
  }
  ~BenchEngine() { engine_.CloseSession(session_); }

  // Adds `count` permit filters inside the session's open transaction.
  void AddFilters(int count) {
    quill::platform::WfpFilter filter;
    filter.displayData.name = u"Bench filter";
    filter.providerKey = kProvider;
    filter.layerKey = quill::platform::FWPM_LAYER_ALE_AUTH_CONNECT_V4;
    filter.subLayerKey = kSublayer;
    filter.action.type = quill::platform::FWP_ACTION_PERMIT;
    for (int i = 0; i < count; ++i) engine_.AddFilter(session_, filter, nullptr);
  }

  FilteringEngine& Engine() { return engine_; }
  WfpHandle Session() const { return session_; }

 private:
  FilteringEngine engine_;
  WfpHandle session_ = 0;
};

// Polls gently: the statistics take the catalog's lock, which its threads need.
void WaitForLookups(const quill::WfpFilterCatalog& catalog, std::uint64_t count) {
  while (catalog.GetStatistics().lookups < count) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void BM_CatalogResolution(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto engine = std::make_unique<BenchEngine>();
    auto catalog = std::make_unique<quill::WfpFilterCatalog>(engine->Engine(), quill::WfpFilterCatalogOptions{0});
    catalog->Start(1, [](const std::vector<quill::FilterSnapshot>&) {});
    for (int added = 0; added < kFilters; added += kChunk) {
      engine->Engine().BeginTransaction(engine->Session());
      engine->AddFilters(kChunk);
      state.ResumeTiming();
      engine->Engine().CommitTransaction(engine->Session());
      WaitForLookups(*catalog, static_cast<std::uint64_t>(added + kChunk));
      state.PauseTiming();
    }
    const auto statistics = catalog->GetStatistics();
    if (statistics.lostCount != 0 || statistics.entries != kFilters) {
      state.SkipWithError("the catalog lost filters");
    }
    catalog.reset();
    engine.reset();
    state.ResumeTiming();
  }
  state.counters["filters_per_second"] =
      benchmark::Counter(kFilters, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CatalogResolution)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EngineEnumerationAndGet(benchmark::State& state) {
  BenchEngine engine;
  engine.Engine().BeginTransaction(engine.Session());
  engine.AddFilters(kFilters);
  engine.Engine().CommitTransaction(engine.Session());
  for (auto _ : state) {
    WfpHandle enumeration = 0;
    engine.Engine().CreateFilterEnum(engine.Session(), nullptr, enumeration);
    std::vector<quill::platform::WfpFilter> batch;
    std::vector<std::uint64_t> ids;
    do {
      engine.Engine().EnumFilters(engine.Session(), enumeration, 128, batch);
      for (const auto& filter : batch) ids.push_back(filter.filterId);
    } while (batch.size() == 128);
    engine.Engine().DestroyFilterEnum(engine.Session(), enumeration);
    quill::platform::WfpFilter filter;
    for (std::uint64_t id : ids) engine.Engine().GetFilterById(engine.Session(), id, filter);
    benchmark::DoNotOptimize(filter);
  }
  state.counters["filters_per_second"] =
      benchmark::Counter(kFilters, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_EngineEnumerationAndGet)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return quill::bench::RunWithRatios(
      argc, argv, {{"BM_CatalogResolution/real_time", "BM_EngineEnumerationAndGet/real_time", "filters_per_second"}});
}
