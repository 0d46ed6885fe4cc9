// The statistics sweep and the shutdown flush on a running service runtime
// over a scripted driver that counts bytes for 5,000 applications and 50,000
// flows. The sweep measured is the one that writes the application rows, the
// identity quota counters and the connection rows of the bucket before it;
// the flush writes every pending connection row. Each is set against a bare
// prepared INSERT of as many rows in one transaction into a table shaped
// like cnnStats, measured in the same run. Goal for the sweep: at least half
// the bare rate; the flush's ratio is reported beside it.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bare_sqlite_insert.h"
#include "baseline_ratio.h"
#include "common/service_log.h"
#include "common/tests/le_bytes.h"
#include "database/traffic_stats_records.h"
#include "firewall/tests/scripted_device.h"
#include "host/runtime_statistics.h"
#include "host/service_runtime.h"
#include "host/tests/running_runtime.h"
#include "host/tests/scripted_traffic_driver.h"
#include "platform/clock.h"
#include "platform/in_process_service_manager.h"
#include "platform/manual_clock.h"
#include "platform/test_machine.h"
#include "platform/text.h"
#include "quilldrv/control_interface.h"
#include "world_size.h"

namespace {

namespace p = quill::platform;
namespace t = quill::testing;

const std::uint32_t kApplications = quill::bench::WorldSize(5'000u, 50u);
const std::uint32_t kFlows = quill::bench::WorldSize(50'000u, 500u);
constexpr std::uint32_t kZones = 2;
constexpr std::int64_t k12h00 = 1767268800;  // 2026-01-01 12:00:00 UTC, a multiple of 5 minutes
constexpr std::int64_t k12h05 = k12h00 + 300;
// What the measured sweep writes: one application row and one identity
// quota counter per application and zone, one connection row per flow.
const std::int64_t kSweepRows = kApplications * kZones * 2 + kFlows;
const std::int64_t kFlushRows = kFlows;
// Bytes of every application in each zone, and of every flow, per sweep.
constexpr std::uint64_t kAppInbound = 1'500, kAppOutbound = 600;
constexpr std::uint64_t kFlowReceived = 900, kFlowSent = 300;

constexpr char16_t kDataFolder[] = u"C:\\ProgramData\\Tallowmere\\Quillmarrow";

// The service's time (100-ns units since 1970) half a second into `unixSeconds`.
std::int64_t HalfASecondInto(std::int64_t unixSeconds) { return unixSeconds * 10'000'000 + 5'000'000; }

std::vector<std::u16string> DevicePaths() {
  std::vector<std::u16string> paths;
  for (std::uint32_t i = 1; i <= kApplications; ++i) {
    paths.push_back(u"\\Device\\HarddiskVolume3\\Apps\\app" + p::Utf8ToUtf16(std::to_string(i)) + u".exe");
  }
  return paths;
}

t::ScriptedFlow Flow(std::uint32_t index) {
  t::ScriptedFlow flow;
  flow.flowId = index + 1;
  flow.appId = index % kApplications + 1;
  flow.flags = index % 2 == 0 ? 0u : static_cast<std::uint32_t>(QUILL_FLOW_INTERNET);
  flow.remoteAddress = {10, static_cast<std::uint8_t>(index >> 16), static_cast<std::uint8_t>(index >> 8),
                        static_cast<std::uint8_t>(index)};
  flow.localPort = 10'000 + index % 50'000;
  return flow;
}

// A running service runtime whose statistics slot is RuntimeStatistics,
// over a driver scripted with kApplications applications (registered by
// the runtime's start-up) and kFlows flows. The machine's clock stays at
// 12:00:00.5: the stats worker waits for the next whole minute of it and
// never runs a minute of its own, so the benchmark's calls are the only
// sweeps.
class StatisticsWorld {
 public:
  StatisticsWorld() {
    clock_.SetSystemTime(p::UnixSecondsToFileTime(k12h00) + 5'000'000);
    device_.Park(IOCTL_QUILL_WAIT_EVENT);
    t::AnswerDriverStart(device_);
    device_.On(IOCTL_QUILL_GET_NODE_DATA, [this](const t::ScriptedCall& call) { return driver_.Answer(call); });
    manager_ = t::QuilldrvServiceManager();
    machine_.MakeFolder(kDataFolder);
    machine_.WriteFile(std::u16string(kDataFolder) + u"\\quillsvc-config.yaml",
                       "statsUpdateIntervalMinutes: 5\ncnnStatsEnabled: true\n");
    quill::RuntimeComponents components;
    auto statistics = std::make_unique<quill::RuntimeStatistics>();
    statistics_ = statistics.get();
    components.statistics = std::move(statistics);
    runtime_ = std::make_unique<quill::ServiceRuntime>(std::move(components), quill::RuntimeTiming{});
    run_ = t::StartRuntime(*runtime_, std::chrono::seconds(30)).run;
  }

  ~StatisticsWorld() {
    runtime_->RequestStop();
    run_.wait();
  }

  // New bytes of every application in both zones and of every flow.
  void AddTrafficEverywhere() {
    for (std::uint32_t app = 1; app <= kApplications; ++app) {
      for (std::uint32_t zone = 0; zone < kZones; ++zone) driver_.AddAppBytes(app, zone, kAppInbound, kAppOutbound);
    }
    AddFlowTraffic();
  }

  void AddFlowTraffic() {
    for (std::uint32_t i = 0; i < kFlows; ++i) driver_.AddFlowBytes(Flow(i), kFlowReceived, kFlowSent);
  }

  // Files every application's and flow's bytes: the flows' in the 12:00
  // bucket, where they stay pending as connection rows.
  void SweepFirstBucket() { statistics_->SyncAppStats(*runtime_, HalfASecondInto(k12h00)); }

  // The sweep five minutes later, which completes the 12:00 bucket.
  void SweepNextBucket() { statistics_->SyncAppStats(*runtime_, HalfASecondInto(k12h05)); }

  void FlushOnShutdown() { statistics_->FlushStatsOnShutdown(*runtime_); }

  // The rows the sweep at 12:05:00.5 wrote: the application rows of its
  // bucket, the connection rows, and both zones' quota counters of every
  // identity that it updated to the two sweeps' bytes.
  std::int64_t RowsOfSecondSweep() const {
    const std::string counters = "SELECT 2 * COUNT(*) FROM appIdentities WHERE updatedTime = " +
                                 std::to_string(k12h05) + " AND localQuotaInboundBytes = " +
                                 std::to_string(2 * kAppInbound) + " AND internetQuotaInboundBytes = " +
                                 std::to_string(2 * kAppInbound);
    return Count("SELECT COUNT(*) FROM appStats WHERE bucketStart = " + std::to_string(k12h05)) +
           Count("SELECT COUNT(*) FROM cnnStats") + Count(counters);
  }

  std::int64_t ConnectionRows() const { return Count("SELECT COUNT(*) FROM cnnStats"); }

 private:
  // The first column of the query's first row, read over a connection of
  // its own; -1 when the query fails.
  std::int64_t Count(const std::string& sql) const {
    const std::string file = machine_.HostPath(std::u16string(kDataFolder) + u"\\quill-stats.db");
    sqlite3* db = nullptr;
    std::int64_t count = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 20'000);
      sqlite3_stmt* query = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr) == SQLITE_OK && sqlite3_step(query) == SQLITE_ROW) {
        count = sqlite3_column_int64(query, 0);
      }
      sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return count;
  }

  p::ManualClock clock_;
  p::ScopedClockOverride clockOverride_{clock_};
  p::TestMachine machine_;
  t::ScriptedDevice device_;
  t::ScriptedTrafficDriver driver_{DevicePaths()};
  std::unique_ptr<p::InProcessServiceManager> manager_;
  quill::RuntimeStatistics* statistics_ = nullptr;
  std::unique_ptr<quill::ServiceRuntime> runtime_;
  std::future<int> run_;
};

void SetRowRate(benchmark::State& state, std::int64_t rows) {
  state.counters["rows_per_second"] =
      benchmark::Counter(static_cast<double>(rows) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

// Each iteration on a fresh world after the first sweep: `prepare` adds
// the traffic, `measure` is timed, and the rows it wrote (`written`) must be
// the `rows` credited.
template <typename Prepare, typename Measure, typename Written>
void RunOnFreshWorlds(benchmark::State& state, std::int64_t rows, const char* mismatch, Prepare prepare,
                      Measure measure, Written written) {
  std::optional<StatisticsWorld> world;
  for (auto _ : state) {
    state.PauseTiming();
    world.reset();
    world.emplace();
    world->AddTrafficEverywhere();
    world->SweepFirstBucket();
    prepare(*world);
    state.ResumeTiming();
    measure(*world);
    state.PauseTiming();
    if (written(*world) != rows) state.SkipWithError(mismatch);
    state.ResumeTiming();
  }
  SetRowRate(state, rows);
}

void BM_SweepAfterBucket(benchmark::State& state) {
  RunOnFreshWorlds(
      state, kSweepRows, "the sweep wrote other rows than counted",
      [](StatisticsWorld& world) { world.AddTrafficEverywhere(); },
      [](StatisticsWorld& world) { world.SweepNextBucket(); },
      [](StatisticsWorld& world) { return world.RowsOfSecondSweep(); });
}

void BM_ShutdownFlush(benchmark::State& state) {
  RunOnFreshWorlds(
      state, kFlushRows, "the flush wrote other rows than counted",
      [](StatisticsWorld& world) { world.AddFlowTraffic(); },
      [](StatisticsWorld& world) { world.FlushOnShutdown(); },
      [](StatisticsWorld& world) { return world.ConnectionRows(); });
}

// Connection rows as the tracker makes them of the scripted flows.
std::vector<quill::CnnStatsRow> ConnectionRows(std::int64_t count) {
  std::vector<quill::CnnStatsRow> rows(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    const t::ScriptedFlow flow = Flow(static_cast<std::uint32_t>(i % kFlows));
    quill::CnnStatsRow& row = rows[static_cast<std::size_t>(i)];
    row.appIdentityId = flow.appId;
    row.appId = flow.appId;
    row.drvFlowId = flow.flowId;
    row.direction = 1;
    row.zone = static_cast<std::int32_t>(flow.flags & QUILL_FLOW_INTERNET);
    row.kind = static_cast<std::int32_t>(flow.kind);
    row.addressFamily = 4;
    row.protocol = static_cast<std::int32_t>(flow.protocol);
    std::copy(flow.remoteAddress.begin(), flow.remoteAddress.end(), row.remoteAddr.begin());
    row.localPort = static_cast<std::int32_t>(flow.localPort);
    row.remotePort = static_cast<std::int32_t>(flow.remotePort);
    row.flags = static_cast<std::int32_t>(flow.flags);
    row.createTime = row.updatedTime = k12h00;
    row.bucketStart = k12h00;
    row.bucketEnd = k12h05;
    row.inboundBytes = kFlowReceived;
    row.outboundBytes = kFlowSent;
  }
  return rows;
}

// The table and indexes of the service's cnnStats, without the references
// to tables this database does not have.
constexpr char kCnnStatsTable[] =
    "CREATE TABLE cnnStats (id INTEGER PRIMARY KEY AUTOINCREMENT, appIdentityId INTEGER NOT NULL, "
    "appId INTEGER NOT NULL, drvFlowId INTEGER, userSid TEXT, direction INTEGER NOT NULL, zone INTEGER NOT NULL, "
    "kind INTEGER NOT NULL, addressFamily INTEGER NOT NULL, protocol INTEGER NOT NULL, localAddr BLOB NOT NULL, "
    "remoteAddr BLOB NOT NULL, localPort INTEGER NOT NULL, remotePort INTEGER NOT NULL, flags INTEGER NOT NULL, "
    "createTime INTEGER NOT NULL, closeTime INTEGER NULL, updatedTime INTEGER NOT NULL, "
    "bucketStart INTEGER NOT NULL, bucketEnd INTEGER NOT NULL, inboundBytes INTEGER NOT NULL DEFAULT 0, "
    "outboundBytes INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX idx_cnn_stats_bucket_start ON cnnStats(bucketStart);"
    "CREATE INDEX idx_cnn_stats_identity_bucket ON cnnStats(appIdentityId, bucketStart);";

constexpr char kCnnStatsInsert[] =
    "INSERT INTO cnnStats(appIdentityId, appId, drvFlowId, userSid, direction, zone, kind, addressFamily, "
    "protocol, localAddr, remoteAddr, localPort, remotePort, flags, createTime, closeTime, updatedTime, "
    "bucketStart, bucketEnd, inboundBytes, outboundBytes) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21);";

void BindConnectionRow(sqlite3_stmt* insert, const quill::CnnStatsRow& row) {
  constexpr int kIpv4Length = 4;
  sqlite3_bind_int64(insert, 1, row.appIdentityId);
  sqlite3_bind_int64(insert, 2, row.appId);
  sqlite3_bind_int64(insert, 3, static_cast<std::int64_t>(row.drvFlowId));
  sqlite3_bind_text16(insert, 4, row.userSid.data(), static_cast<int>(row.userSid.size() * sizeof(char16_t)),
                      SQLITE_TRANSIENT);
  sqlite3_bind_int64(insert, 5, row.direction);
  sqlite3_bind_int64(insert, 6, row.zone);
  sqlite3_bind_int64(insert, 7, row.kind);
  sqlite3_bind_int64(insert, 8, row.addressFamily);
  sqlite3_bind_int64(insert, 9, row.protocol);
  sqlite3_bind_blob64(insert, 10, row.localAddr.data(), kIpv4Length, SQLITE_TRANSIENT);
  sqlite3_bind_blob64(insert, 11, row.remoteAddr.data(), kIpv4Length, SQLITE_TRANSIENT);
  sqlite3_bind_int64(insert, 12, row.localPort);
  sqlite3_bind_int64(insert, 13, row.remotePort);
  sqlite3_bind_int64(insert, 14, row.flags);
  sqlite3_bind_int64(insert, 15, row.createTime);
  sqlite3_bind_null(insert, 16);  // still open
  sqlite3_bind_int64(insert, 17, row.updatedTime);
  sqlite3_bind_int64(insert, 18, row.bucketStart);
  sqlite3_bind_int64(insert, 19, row.bucketEnd);
  sqlite3_bind_int64(insert, 20, static_cast<std::int64_t>(row.inboundBytes));
  sqlite3_bind_int64(insert, 21, static_cast<std::int64_t>(row.outboundBytes));
}

// Argument: the number of rows.
void BM_BareConnectionInsert(benchmark::State& state) {
  const std::int64_t count = state.range(0);
  const std::vector<quill::CnnStatsRow> rows = ConnectionRows(count);
  quill::bench::RunBareInsert(state, kCnnStatsTable, kCnnStatsInsert, rows, BindConnectionRow);
  SetRowRate(state, count);
}

// Each measured iteration needs a fresh runtime; a few are enough.
constexpr int kIterations = 5;

BENCHMARK(BM_BareConnectionInsert)->Arg(kSweepRows)->Arg(kFlushRows)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SweepAfterBucket)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kIterations);
BENCHMARK(BM_ShutdownFlush)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kIterations);

// The registered name of a measured benchmark and of the baseline of `rows`.
std::string Measured(const char* name) { return name + ("/iterations:" + std::to_string(kIterations)) + "/real_time"; }
std::string Baseline(std::int64_t rows) { return "BM_BareConnectionInsert/" + std::to_string(rows) + "/real_time"; }

}  // namespace

int main(int argc, char** argv) {
  const int result = quill::bench::RunWithRatios(
      argc, argv,
      {{Measured("BM_SweepAfterBucket"), Baseline(kSweepRows), "rows_per_second", ">= 0.5"},
       {Measured("BM_ShutdownFlush"), Baseline(kFlushRows), "rows_per_second"}});
  quill::ServiceLog::Shutdown();
  return result;
}
