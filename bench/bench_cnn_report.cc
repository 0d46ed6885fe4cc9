// The connection reports over 1,000,000 cnnStats rows (cnn_report_world.h).
//
// - The streaming row read (AppDb::ForEachCnnStatsReportRow) alone, and how
//   long the AppDb mutex is held meanwhile (the callback runs under it), seen
//   by a second caller that asks for the lock just after the scan begins.
// - Each report through the service's request dispatcher: the traffic
//   statistics with a filter, the connection breakdown and the connection
//   identity report, every request a fresh build (the fold of a live service
//   drops the cached reports as often). Each is set against one plain
//   GROUP BY in sqlite over the same rows of the same file, read to its last
//   group; printed as report time / GROUP BY time, goal <= 3.
// - The report lock and the statistics lock while a report needs the names
//   of 50 users whom the directory answers in 10 ms each: how long a second
//   caller of the lock waits, against the lookups' own time and against the
//   same report with an instant directory.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "baseline_ratio.h"
#include "cnn_report_world.h"
#include "common/service_log.h"
#include "statistics/cnn_report_cache.h"
#include "platform/account_lookup.h"

namespace {

namespace b = quill::bench;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kPeriodStart = b::kFirstBucket;
const std::int64_t kPeriodEnd = b::kFirstBucket + b::kReportRows;
// The first 1,000 rows: every user, few rows, so the lookups dominate.
constexpr std::int64_t kSmallPeriodEnd = b::kFirstBucket + 1'000;
constexpr auto kLookupDelay = std::chrono::milliseconds(10);

// Ended in main, before the service log: a static would stop its runtime
// during the exit, after statics made later than it had already gone.
std::unique_ptr<b::CnnReportWorld> theWorld;

b::CnnReportWorld& World() {
  if (theWorld == nullptr) theWorld = std::make_unique<b::CnnReportWorld>();
  return *theWorld;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void SetRowRate(benchmark::State& state) {
  state.counters["rows_per_second"] = benchmark::Counter(
      static_cast<double>(b::kReportRows) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The decimal number after the first `key` in `text`, -1 when there is none.
long long NumberAfter(const std::string& text, const std::string& key) {
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return -1;
  return std::strtoll(text.c_str() + at + key.size(), nullptr, 10);
}

void BM_CnnStatsRowScan(benchmark::State& state) {
  quill::AppDb& db = World().Runtime().Database();
  double lockHeldMs = 0;
  double waitedMs = 0;
  for (auto _ : state) {
    std::uint64_t bytes = 0;
    std::atomic<bool> started{false};
    Clock::duration waited{};
    struct Context {
      std::uint64_t* bytes;
      std::atomic<bool>* started;
    } context{&bytes, &started};
    // Waits for the first row, then asks for the lock like any other caller.
    std::thread prober([&] {
      while (!started.load()) std::this_thread::yield();
      const auto before = Clock::now();
      benchmark::DoNotOptimize(db.CountPendingFirewallApprovals());
      waited = Clock::now() - before;
    });
    const Clock::time_point before = Clock::now();
    const quill::CnnReportScanTiming timing = db.ForEachCnnStatsReportRow(
        std::nullopt, kPeriodStart, kPeriodEnd,
        [](const quill::CnnStatsReportRow& row, void* raw) {
          auto* c = static_cast<Context*>(raw);
          *c->bytes += row.inboundBytes + row.outboundBytes + row.userSid.size();
          c->started->store(true, std::memory_order_relaxed);
        },
        &context);
    const Clock::duration held = Clock::now() - before;
    started.store(true);  // also when no row came
    prober.join();
    benchmark::DoNotOptimize(bytes);
    if (timing.rowCount != b::kReportRows) state.SkipWithError("wrong row count");
    lockHeldMs += Ms(held);
    waitedMs += Ms(waited);
  }
  SetRowRate(state);
  const double n = static_cast<double>(state.iterations());
  state.counters["mutex_held_ms"] = lockHeldMs / n;
  state.counters["other_caller_waited_ms"] = waitedMs / n;
}

// One report and the aggregate it is measured against.
struct ReportCase {
  const char* method;
  std::string parameters;
  // The plain GROUP BY of the same rows (?1 period start, ?2 period end),
  // grouped as the report groups; column 2 is the received bytes.
  const char* groupBy;
  // The reply's number that must equal the aggregate's group count (or,
  // with checkBytes, its received bytes).
  const char* replyKey;
  bool checkBytes;
};

std::string PeriodParameters(std::int64_t end, const char* more) {
  return fmt::format(R"({{"periodStart":{},"periodEndExclusive":{},"zone":"all"{}}})", kPeriodStart, end, more);
}

// The overlap condition of the report's own row query. The aggregates scan
// the table (NOT INDEXED), sqlite's fastest way through every row: for the
// traffic grouping the planner would walk the identity index instead, at a
// fifth of the speed.
#define QUILL_PERIOD_ROWS "bucketStart < ?2 AND bucketEnd > ?1"

const ReportCase& CaseOf(int index) {
  static const ReportCase cases[] = {
      // Per application and per hour: the traffic statistics' apps and chart.
      {"stats.get_traffic_stats", PeriodParameters(kPeriodEnd, R"(,"filter":{"protocol":6})"),
       "SELECT appIdentityId, (bucketStart - ?1) / 3600, SUM(inboundBytes), SUM(outboundBytes) FROM cnnStats NOT INDEXED "
       "WHERE protocol = 6 AND " QUILL_PERIOD_ROWS " GROUP BY 1, 2;",
       R"("stats":{"receivedBytes":)", true},
      // Per remote address: the breakdown's default and largest group.
      {"stats.get_cnn_breakdown", PeriodParameters(kPeriodEnd, ""),
       "SELECT addressFamily, remoteAddr, SUM(inboundBytes), SUM(outboundBytes) FROM cnnStats NOT INDEXED "
       "WHERE " QUILL_PERIOD_ROWS " GROUP BY 1, 2;",
       R"("totalCount":)", false},
      // Per connection identity, with its distinct flows.
      {"stats.get_cnn_identity_report", PeriodParameters(kPeriodEnd, R"(,"filter":{"protocol":6})"),
       "SELECT appIdentityId, userSid, SUM(inboundBytes), SUM(outboundBytes), COUNT(DISTINCT drvFlowId) "
       "FROM cnnStats NOT INDEXED WHERE protocol = 6 AND " QUILL_PERIOD_ROWS
       " GROUP BY appIdentityId, userSid, direction, zone, kind, addressFamily, protocol, localAddr, remoteAddr, "
       "CASE WHEN direction <> 0 THEN remotePort ELSE localPort END;",
       R"("totalCount":)", false},
  };
  return cases[index];
}

#undef QUILL_PERIOD_ROWS

// The aggregate's result, computed once per case.
const b::AggregateResult& ExpectedOf(int index) {
  static std::map<int, b::AggregateResult> results;
  auto found = results.find(index);
  if (found == results.end()) {
    found = results.emplace(index, World().Aggregate(CaseOf(index).groupBy, kPeriodStart, kPeriodEnd)).first;
  }
  return found->second;
}

// Argument: the case.
void BM_Report(benchmark::State& state) {
  const ReportCase& report = CaseOf(static_cast<int>(state.range(0)));
  const b::AggregateResult& expected = ExpectedOf(static_cast<int>(state.range(0)));
  b::CnnReportWorld& world = World();
  state.SetLabel(report.method);
  for (auto _ : state) {
    state.PauseTiming();
    world.Runtime().InvalidateCnnReports();
    state.ResumeTiming();
    const std::string reply = world.Ask(report.method, report.parameters);
    state.PauseTiming();
    const long long got = NumberAfter(reply, report.replyKey);
    const long long want = report.checkBytes ? static_cast<long long>(expected.receivedBytes) : expected.groups;
    if (got != want || want <= 0) state.SkipWithError("the report disagrees with the aggregate");
    state.ResumeTiming();
  }
  SetRowRate(state);
}

// Argument: the case.
void BM_GroupBy(benchmark::State& state) {
  const ReportCase& report = CaseOf(static_cast<int>(state.range(0)));
  state.SetLabel(report.method);
  std::int64_t groups = 0;
  for (auto _ : state) {
    const b::AggregateResult result = World().Aggregate(report.groupBy, kPeriodStart, kPeriodEnd);
    if (result.groups <= 0) state.SkipWithError("the aggregate failed");
    groups = result.groups;
  }
  state.counters["groups"] = static_cast<double>(groups);
  SetRowRate(state);
}

// How long a caller that asks for the statistics lock while `done` is
// false waits for it; zero when the lock was never seen held.
Clock::duration StatisticsLockWait(std::mutex& lock, const std::atomic<bool>& done) {
  while (!done.load()) {
    if (lock.try_lock()) {
      lock.unlock();
      std::this_thread::yield();
      continue;
    }
    const Clock::time_point before = Clock::now();
    std::lock_guard held(lock);
    return Clock::now() - before;
  }
  return {};
}

// The longest a second report waits to look into the report cache (under
// the report lock) while `done` is false.
Clock::duration ReportCacheWait(const quill::CnnReportCache& cache, const std::atomic<bool>& done) {
  Clock::duration longest{};
  while (!done.load()) {
    const Clock::time_point before = Clock::now();
    benchmark::DoNotOptimize(cache.Find(std::nullopt, 0, 1, ""));
    longest = std::max(longest, Clock::now() - before);
    std::this_thread::yield();
  }
  return longest;
}

const char* const kLockWaitMethods[] = {"stats.get_cnn_breakdown", "stats.get_cnn_identity_report",
                                       "stats.get_traffic_stats"};
const char* const kLockNames[] = {"report lock", "statistics lock"};

Clock::duration SecondCallerWait(quill::ServiceRuntime& runtime, std::int64_t which, const std::atomic<bool>& done) {
  return which == 0 ? ReportCacheWait(runtime.CnnReports(), done) : StatisticsLockWait(runtime.StatisticsMutex(), done);
}

// Arguments: the report (an index of kLockWaitMethods), the directory's
// delay in milliseconds, the lock the second caller asks for (an index of
// kLockNames). Each iteration the 50 users' names are a day old, so the
// report looks every one of them up again.
void BM_ReportLockWait(benchmark::State& state) {
  const char* method = kLockWaitMethods[state.range(0)];
  std::optional<quill::platform::ScopedAccountLookupDelay> delay;
  if (state.range(1) > 0) delay.emplace(std::chrono::milliseconds(state.range(1)));
  b::CnnReportWorld& world = World();
  const std::string parameters = PeriodParameters(kSmallPeriodEnd, R"(,"filter":{"protocol":6})");
  state.SetLabel(fmt::format("{}, {}", method, kLockNames[state.range(2)]));
  double reportMs = 0;
  double waitedMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    world.LetUserNamesAge();
    world.Runtime().InvalidateCnnReports();
    state.ResumeTiming();
    std::atomic<bool> done{false};
    std::string reply;
    const Clock::time_point before = Clock::now();
    std::thread first([&] {
      reply = world.Ask(method, parameters);
      reportMs += Ms(Clock::now() - before);
      done.store(true);
    });
    waitedMs += Ms(SecondCallerWait(world.Runtime(), state.range(2), done));
    first.join();
    if (reply.empty()) state.SkipWithError("the report failed");
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["report_ms"] = reportMs / n;
  state.counters["second_caller_waited_ms"] = waitedMs / n;
}

// The 50 lookups alone, as the reports make them, with the 10 ms directory.
void BM_UserNameLookups(benchmark::State& state) {
  const quill::platform::ScopedAccountLookupDelay delay(kLookupDelay);
  std::vector<std::u16string> sids;
  for (int k = 0; k < b::kUsers; ++k) sids.push_back(b::UserSid(k));
  double lookupsMs = 0;
  for (auto _ : state) {
    const Clock::time_point before = Clock::now();
    const auto resolution = World().Runtime().ResolveUserNames(sids, true);
    lookupsMs += Ms(Clock::now() - before);
    if (resolution.total != static_cast<std::uint32_t>(b::kUsers)) state.SkipWithError("wrong number of users");
  }
  state.counters["lookups_ms"] = lookupsMs / static_cast<double>(state.iterations());
}

const int kReportIterations = b::WorldSize(3, 1);
constexpr int kReportCases = 3;

BENCHMARK(BM_CnnStatsRowScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kReportIterations);
BENCHMARK(BM_Report)->DenseRange(0, kReportCases - 1)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(kReportIterations);
BENCHMARK(BM_GroupBy)->DenseRange(0, kReportCases - 1)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(kReportIterations);
BENCHMARK(BM_ReportLockWait)
    ->ArgsProduct({{0, 1, 2}, {0, kLookupDelay.count()}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kReportIterations);
BENCHMARK(BM_UserNameLookups)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kReportIterations);

std::string Suffix() { return "/iterations:" + std::to_string(kReportIterations) + "/real_time"; }

// Report time / GROUP BY time of each case: the inverse of their rates.
void PrintReportRatios(const b::ThroughputRecorder& recorder) {
  for (int c = 0; c < kReportCases; ++c) {
    const double report = recorder.Rate("BM_Report/" + std::to_string(c) + Suffix(), "rows_per_second");
    const double groupBy = recorder.Rate("BM_GroupBy/" + std::to_string(c) + Suffix(), "rows_per_second");
    if (report <= 0 || groupBy <= 0) {
      std::printf("%s: report time / GROUP BY time: missing\n", CaseOf(c).method);
    } else {
      std::printf("%s: report time / GROUP BY time: %.3f, goal <= 3\n", CaseOf(c).method, groupBy / report);
    }
  }
}

void PrintLockWaits(const b::ThroughputRecorder& recorder) {
  const double lookups = recorder.Rate("BM_UserNameLookups" + Suffix(), "lookups_ms");
  for (int report = 0; report < 3; ++report) {
    for (int lock = 0; lock < 2; ++lock) {
      const auto name = [&](long long delay) {
        return fmt::format("BM_ReportLockWait/{}/{}/{}{}", report, delay, lock, Suffix());
      };
      const double slowWait = recorder.Rate(name(kLookupDelay.count()), "second_caller_waited_ms");
      const double slowReport = recorder.Rate(name(kLookupDelay.count()), "report_ms");
      const double fastWait = recorder.Rate(name(0), "second_caller_waited_ms");
      const double fastReport = recorder.Rate(name(0), "report_ms");
      if (slowWait < 0 || fastWait < 0 || lookups < 0) {
        std::printf("%s, %s: wait missing\n", kLockWaitMethods[report], kLockNames[lock]);
        continue;
      }
      std::printf(
          "%s needing %d users' names: a second caller of the %s waited %.1f ms with 10 ms lookups (report "
          "%.1f ms), %.1f ms with instant ones (report %.1f ms); the lookups alone take %.1f ms; they %s the lock\n",
          kLockWaitMethods[report], b::kUsers, kLockNames[lock], slowWait, slowReport, fastWait, fastReport, lookups,
          slowWait - fastWait > lookups / 2 ? "hold" : "do not hold");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int result = b::RunAndPrint(argc, argv, [](const b::ThroughputRecorder& recorder) {
    PrintReportRatios(recorder);
    PrintLockWaits(recorder);
  });
  theWorld.reset();
  quill::ServiceLog::Shutdown();
  return result;
}
