// One statistics sweep of 50,000 application-period rows through
// AppDb::AddAppStats, against a bare prepared INSERT OR REPLACE of the same
// rows in one transaction into a table shaped like appStats, in the same
// run. Goal: at least half the bare rate.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bare_sqlite_insert.h"
#include "baseline_ratio.h"
#include "database/app_db.h"
#include "platform/test_machine.h"
#include "platform/text.h"
#include "world_size.h"

namespace {

const int kIdentities = quill::bench::WorldSize(1'000, 100);
constexpr int kPeriods = 50;
const int kRows = kIdentities * kPeriods;

// Registers kIdentities programs and returns their identity ids.
std::vector<std::int64_t> RegisterIdentities(quill::AppDb& db) {
  std::vector<quill::ObservedApp> apps;
  for (int i = 0; i < kIdentities; ++i) {
    apps.push_back({static_cast<std::uint32_t>(i), 0, 0, u"",
                    u"C:\\Apps\\app" + quill::platform::Utf8ToUtf16(std::to_string(i)) + u".exe", u"S-1-5-21-1"});
  }
  db.UpsertApps(apps);
  std::vector<std::int64_t> ids;
  for (const auto& app : apps) ids.push_back(app.appIdentityId);
  return ids;
}

std::vector<quill::AppStatsRow> MakeRows(const std::vector<std::int64_t>& ids) {
  std::vector<quill::AppStatsRow> rows;
  rows.reserve(kRows);
  for (int p = 0; p < kPeriods; ++p) {
    for (std::int64_t id : ids) {
      rows.push_back({id, 1'700'000'000 + p * 60, static_cast<std::int32_t>(id % 2), 1500u + p, 600u + p});
    }
  }
  return rows;
}

void BM_AddAppStats(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    quill::platform::TestMachine machine;
    quill::AppDb db(u"C:\\data");
    db.Open();
    const std::vector<quill::AppStatsRow> rows = MakeRows(RegisterIdentities(db));
    state.ResumeTiming();
    db.AddAppStats(rows);
    db.Close();
  }
  state.counters["rows_per_second"] =
      benchmark::Counter(static_cast<double>(kRows) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_BareInsertOrReplace(benchmark::State& state) {
  std::vector<std::int64_t> ids;
  for (int i = 1; i <= kIdentities; ++i) ids.push_back(i);
  const std::vector<quill::AppStatsRow> rows = MakeRows(ids);
  quill::bench::RunBareInsert(
      state,
      "CREATE TABLE appStats (bucketStart INTEGER NOT NULL, appIdentityId INTEGER NOT NULL, "
      "zone INTEGER NOT NULL, inboundBytes INTEGER NOT NULL DEFAULT 0, "
      "outboundBytes INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(bucketStart, appIdentityId, zone));"
      "CREATE INDEX idx_app_stats_zone_bucket ON appStats(zone, bucketStart);"
      "CREATE INDEX idx_app_stats_zone_identity_bucket ON appStats(zone, appIdentityId, bucketStart);",
      "INSERT OR REPLACE INTO appStats(bucketStart, appIdentityId, zone, inboundBytes, outboundBytes) "
      "VALUES(?1, ?2, ?3, ?4, ?5);",
      rows, [](sqlite3_stmt* insert, const quill::AppStatsRow& row) {
        sqlite3_bind_int64(insert, 1, row.bucketStart);
        sqlite3_bind_int64(insert, 2, row.appIdentityId);
        sqlite3_bind_int64(insert, 3, row.zone);
        sqlite3_bind_int64(insert, 4, static_cast<std::int64_t>(row.inboundBytes));
        sqlite3_bind_int64(insert, 5, static_cast<std::int64_t>(row.outboundBytes));
      });
  state.counters["rows_per_second"] =
      benchmark::Counter(static_cast<double>(kRows) * state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_BareInsertOrReplace)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AddAppStats)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return quill::bench::RunWithRatios(
      argc, argv, {{"BM_AddAppStats/real_time", "BM_BareInsertOrReplace/real_time", "rows_per_second", ">= 0.5"}});
}
