// The streaming connection report (AppDb::ForEachCnnStatsReportRow) over
// 1,000,000 cnnStats rows: the scan's time, and how long the AppDb mutex is
// held meanwhile (the callback runs under it), seen by a second caller
// that asks for the lock just after the scan begins.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "database/app_db.h"
#include "platform/volumes.h"
#include "platform/test_machine.h"

namespace {

constexpr std::int64_t kRows = 1'000'000;
constexpr std::int64_t kBatch = 50'000;
constexpr std::int64_t kFirstBucket = 1'700'000'000;

// One database of kRows connection rows, one bucket a second, made once.
struct ReportFixture {
  quill::platform::TestMachine machine;
  quill::AppDb db{u"C:\\data"};

  ReportFixture() {
    db.Open();
    std::vector<quill::ObservedApp> apps{{1, 0, 0, u"", u"C:\\Apps\\browser.exe", u"S-1-5-21-1"}};
    db.UpsertApps(apps);
    std::vector<quill::CnnStatsRow> batch(kBatch);
    for (std::int64_t first = 0; first < kRows; first += kBatch) {
      for (std::int64_t i = 0; i < kBatch; ++i) {
        quill::CnnStatsRow& row = batch[i];
        row.appIdentityId = apps[0].appIdentityId;
        row.appId = apps[0].appId;
        row.drvFlowId = static_cast<std::uint64_t>(first + i);
        row.userSid = u"S-1-5-21-100-200-300-1001";
        row.zone = static_cast<std::int32_t>(i % 2);
        row.addressFamily = 4;
        row.protocol = 6;
        row.remoteAddr = {10, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
        row.remotePort = 443;
        row.bucketStart = kFirstBucket + first + i;
        row.bucketEnd = row.bucketStart + 60;
        row.createTime = row.updatedTime = row.bucketStart;
        row.inboundBytes = 1000;
        row.outboundBytes = 200;
      }
      db.InsertCnnStats(batch);
    }
  }
};

ReportFixture& Fixture() {
  static ReportFixture fixture;
  return fixture;
}

struct Totals {
  std::uint64_t bytes = 0;
  std::size_t sidUnits = 0;
};

void BM_CnnStatsReport(benchmark::State& state) {
  quill::AppDb& db = Fixture().db;
  double lockHeldMs = 0;
  double waitedMs = 0;
  for (auto _ : state) {
    Totals totals;
    std::atomic<bool> started{false};
    std::chrono::steady_clock::duration waited{};
    quill::CnnReportScanTiming timing;
    struct Context {
      Totals* totals;
      std::atomic<bool>* started;
    } context{&totals, &started};
    // Waits for the first row, then asks for the lock like any other caller.
    std::thread prober([&] {
      while (!started.load()) std::this_thread::yield();
      const auto before = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(db.CountPendingFirewallApprovals());
      waited = std::chrono::steady_clock::now() - before;
    });
    timing = db.ForEachCnnStatsReportRow(
        std::nullopt, kFirstBucket, kFirstBucket + kRows,
        [](const quill::CnnStatsReportRow& row, void* raw) {
          auto* c = static_cast<Context*>(raw);
          c->totals->bytes += row.inboundBytes + row.outboundBytes;
          c->totals->sidUnits += row.userSid.size();
          c->started->store(true, std::memory_order_relaxed);
        },
        &context);
    started.store(true);  // also when no row came
    prober.join();
    benchmark::DoNotOptimize(totals);
    if (timing.rowCount != kRows) state.SkipWithError("wrong row count");
    lockHeldMs += static_cast<double>(timing.totalMilliseconds);
    waitedMs += std::chrono::duration<double, std::milli>(waited).count();
  }
  state.counters["rows_per_second"] =
      benchmark::Counter(static_cast<double>(kRows) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["mutex_held_ms"] = lockHeldMs / static_cast<double>(state.iterations());
  state.counters["other_caller_waited_ms"] = waitedMs / static_cast<double>(state.iterations());
  std::printf("report over %lld rows: mutex held %.1f ms per scan (scan total), another caller waited %.1f ms\n",
              static_cast<long long>(kRows), lockHeldMs / static_cast<double>(state.iterations()),
              waitedMs / static_cast<double>(state.iterations()));
}

BENCHMARK(BM_CnnStatsReport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  // The service log goes to the scratch drive's data folder.
  setenv("ProgramData", "C:\\ProgramData", 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
