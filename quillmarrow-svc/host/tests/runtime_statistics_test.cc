#include "host/runtime_statistics.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <optional>
#include <tuple>

#include "host/tests/running_statistics_fixture.h"
#include "statistics/overview_snapshot_reply.h"

namespace quill::testing {
namespace {

// Sums of one table: (bucketStart, zone) -> {inbound, outbound}.
using Sums = std::map<std::pair<std::int64_t, std::int32_t>, std::pair<std::uint64_t, std::uint64_t>>;

class StatisticsRuntimeTest : public RunningStatisticsTest {
 protected:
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
};

TEST_F(StatisticsRuntimeTest, SweepsFallOnMultiplesOfTheIntervalAndTheFlowsAreRefreshedBetween) {
  StartStatistics();
  for (int minute = 0; minute <= 5; ++minute) Advance(minute == 0 ? 1 : 60);  // 12:05:00.5 .. 12:10:00.5
  EXPECT_EQ(DeltaQueries(), (std::vector<std::uint32_t>{kSweep, kRefresh, kRefresh, kRefresh, kRefresh, kSweep}));
  EXPECT_EQ(StopAndWait(), ServiceRuntime::kStopped);
  EXPECT_EQ(DeltaQueries().back(), kShutdown);
}

TEST_F(StatisticsRuntimeTest, WithoutConnectionHistoryTheMinutesBetweenSweepsAskTheDriverNothing) {
  StartStatistics("cnnStatsEnabled: false\n");
  for (int minute = 0; minute <= 5; ++minute) Advance(minute == 0 ? 1 : 60);
  EXPECT_EQ(DeltaQueries(), (std::vector<std::uint32_t>{0x12, 0x12}));
}

TEST_F(StatisticsRuntimeTest, BytesReachTheDatabaseAtTheSweepAndTheStopFlushesTheRest) {
  StartStatistics();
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
  StartStatistics();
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
  StartStatistics();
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
