#include "host/runtime_statistics.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <optional>
#include <tuple>

#include "common/tests/service_data_folder.h"
#include "common/tests/service_log_capture.h"
#include "host/tests/runtime_fixture.h"
#include "host/tests/scripted_traffic_driver.h"
#include "platform/manual_clock.h"
#include "statistics/overview_snapshot_reply.h"

namespace quill::testing {
namespace {

constexpr std::int64_t k12h05 = 1767269100;  // 2026-01-01 12:05:00 UTC, a multiple of 5 minutes

std::int64_t FileTimeAt(std::int64_t unixSeconds, std::int64_t milliseconds) {
  return platform::UnixSecondsToFileTime(unixSeconds) + milliseconds * 10'000;
}

// Sums of one table: (bucketStart, zone) -> {inbound, outbound}.
using Sums = std::map<std::pair<std::int64_t, std::int32_t>, std::pair<std::uint64_t, std::uint64_t>>;

class StatisticsRuntimeTest : public RuntimeTest {
 protected:
  void Start(const std::string& configYaml = {}) {
    clock_.SetSystemTime(FileTimeAt(k12h05 - 1, 500));
    if (!configYaml.empty()) {
      machine_.MakeFolder(kDataFolder);
      machine_.WriteFile(std::u16string(kDataFolder) + u"\\quillsvc-config.yaml", configYaml);
    }
    InstallDriver();
    device_.On(IOCTL_QUILL_GET_NODE_DATA, [this](const ScriptedCall& call) { return driver_.Answer(call); });
    RuntimeComponents components;
    components.statistics = std::make_unique<RuntimeStatistics>(StatisticsTiming{5});
    MakeRuntime(std::move(components));
    log_.emplace();
    StartRunning();
    AwaitWorkerWaiting();
  }

  // Returns once the worker waits for its next minute again.
  void AwaitWorkerWaiting() {
    ++waits_;
    ASSERT_EQ((*log_)->WaitFor("Stats worker waiting for minute", waits_).size(), waits_);
  }

  // Moves the machine's clock by whole seconds (across a minute) and
  // returns once the worker has done that minute's work.
  void Advance(std::int64_t seconds) {
    clock_.Advance(std::chrono::seconds(seconds));
    AwaitWorkerWaiting();
  }

  // The sections of each node-data query that took the driver's deltas.
  std::vector<std::uint32_t> DeltaQueries() const {
    std::vector<std::uint32_t> sections;
    for (const ScriptedCall& call : device_.CallsOf(IOCTL_QUILL_GET_NODE_DATA)) {
      if (call.input.size() >= 13 && call.input[12] != 0) sections.push_back(GetU32(call.input, 8));
    }
    return sections;
  }

  std::string DatabaseFile() const {
    return machine_.HostPath(std::u16string(kDataFolder) + u"\\quill-stats.db");
  }

  Sums TableSums(const std::string& table) const {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(DatabaseFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db, 20000);
    const std::string sql = "SELECT bucketStart, zone, SUM(inboundBytes), SUM(outboundBytes) FROM " + table +
                            " GROUP BY bucketStart, zone";
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    Sums sums;
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
      sums[{sqlite3_column_int64(statement, 0), sqlite3_column_int(statement, 1)}] = {
          static_cast<std::uint64_t>(sqlite3_column_int64(statement, 2)),
          static_cast<std::uint64_t>(sqlite3_column_int64(statement, 3))};
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return sums;
  }

  std::string Overview() {
    const OverviewTrafficState state = runtime_->Statistics()->CollectOverviewTraffic(*runtime_);
    const std::int64_t fileTime = clock_.SystemTimeAsFileTime();
    return OverviewSnapshotJson(state, fileTime, platform::FileTimeToUnixSeconds(fileTime));
  }

  static constexpr std::uint32_t kSweep = 0x1A, kRefresh = 0x18, kShutdown = 0x1E;
  static constexpr char kSwept[] = "Synchronized app stats with database; appCount=";
  static constexpr char kFailed[] = "Stats worker minute failed; repeatCount=";

  platform::ManualClock clock_;
  platform::ScopedClockOverride clockOverride_{clock_};
  ScriptedTrafficDriver driver_{{u"\\Device\\HarddiskVolume3\\Apps\\one.exe",
                                 u"\\Device\\HarddiskVolume3\\Apps\\two.exe"}};
  std::optional<ServiceLogCapture> log_;
  std::size_t waits_ = 0;
};

TEST_F(StatisticsRuntimeTest, SweepsFallOnMultiplesOfTheIntervalAndTheFlowsAreRefreshedBetween) {
  Start();
  for (int minute = 0; minute <= 5; ++minute) Advance(minute == 0 ? 1 : 60);  // 12:05:00.5 .. 12:10:00.5
  EXPECT_EQ(DeltaQueries(), (std::vector<std::uint32_t>{kSweep, kRefresh, kRefresh, kRefresh, kRefresh, kSweep}));
  EXPECT_EQ(StopAndWait(), ServiceRuntime::kStopped);
  EXPECT_EQ(DeltaQueries().back(), kShutdown);
}

TEST_F(StatisticsRuntimeTest, WithoutConnectionHistoryTheMinutesBetweenSweepsAskTheDriverNothing) {
  Start("cnnStatsEnabled: false\n");
  for (int minute = 0; minute <= 5; ++minute) Advance(minute == 0 ? 1 : 60);
  EXPECT_EQ(DeltaQueries(), (std::vector<std::uint32_t>{0x12, 0x12}));
}

TEST_F(StatisticsRuntimeTest, BytesReachTheDatabaseAtTheSweepAndTheStopFlushesTheRest) {
  Start();
  driver_.AddAppBytes(1, 0, 100, 200);
  driver_.AddAppBytes(2, 1, 1000, 2000);
  driver_.AddFlowBytes({.flowId = 7, .appId = 1}, 100, 200);
  driver_.AddFlowBytes({.flowId = 8, .appId = 2, .flags = QUILL_FLOW_INTERNET}, 1000, 2000);
  Advance(1);
  EXPECT_EQ(TableSums("appStats"), (Sums{{{k12h05, 0}, {100, 200}}, {{k12h05, 1}, {1000, 2000}}}));
  const std::string overview = Overview();
  EXPECT_NE(overview.find(R"("localNetwork":{"rateInBps":0,"rateOutBps":0,"quota":{"resetType":"monthly")"),
            std::string::npos)
      << overview;
  EXPECT_NE(overview.find(R"("inboundBytes":100,"outboundBytes":200}})"), std::string::npos) << overview;
  EXPECT_NE(overview.find(R"("inboundBytes":1000,"outboundBytes":2000}})"), std::string::npos) << overview;

  // Right after more traffic the service stops: nothing is lost.
  driver_.AddAppBytes(1, 0, 5, 6);
  driver_.AddFlowBytes({.flowId = 7, .appId = 1}, 5, 6);
  EXPECT_EQ(StopAndWait(), ServiceRuntime::kStopped);
  EXPECT_EQ(TableSums("appStats"), (Sums{{{k12h05, 0}, {105, 206}}, {{k12h05, 1}, {1000, 2000}}}));
  EXPECT_EQ(TableSums("cnnStats"), (Sums{{{k12h05, 0}, {105, 206}}, {{k12h05, 1}, {1000, 2000}}}));
}

// A failed minute is logged with the count of failures in a row; the next
// minute runs and the bytes the failures did not take still arrive.
TEST_F(StatisticsRuntimeTest, TheWorkerOutlivesDeviceErrorsAndInvalidSnapshots) {
  Start();
  driver_.AddAppBytes(1, 0, 100, 200);
  driver_.FailNext(ScriptedTrafficDriver::Failure::DeviceError);
  Advance(1);
  EXPECT_EQ((*log_)->Count(kFailed + std::string("1")), 1u);
  driver_.FailNext(ScriptedTrafficDriver::Failure::InvalidSnapshot);
  Advance(60);
  EXPECT_EQ((*log_)->Count(kFailed + std::string("2")), 1u);
  Advance(4 * 60);
  EXPECT_EQ((*log_)->Count(kSwept), 1u);
  EXPECT_EQ((*log_)->Count("Stats worker recovered; failedMinutes=2"), 1u);
  EXPECT_EQ(TableSums("appStats"), (Sums{{{k12h05 + 300, 0}, {100, 200}}}));
}

TEST_F(StatisticsRuntimeTest, ADatabaseLockedLongerThanItsTimeoutKeepsThePendingRowsForTheNextSweep) {
  Start();
  driver_.AddAppBytes(1, 0, 100, 200);
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open_v2(DatabaseFile().c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  Advance(1);
  EXPECT_EQ((*log_)->Count(kFailed + std::string("1")), 1u);
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  driver_.AddAppBytes(1, 0, 1, 2);
  Advance(5 * 60);  // 12:10:00.5
  EXPECT_EQ((*log_)->Count(kSwept), 1u);
  EXPECT_EQ(TableSums("appStats"), (Sums{{{k12h05, 0}, {100, 200}}, {{k12h05 + 300, 0}, {1, 2}}}));
}

}  // namespace
}  // namespace quill::testing
