// AppDb::UpsertApps of 10,000 applications in batches, against a bare
// prepared INSERT of the same rows in one transaction, in the same run and
// on the same kind of file (same pragmas, same table and indexes). Both
// sides are timed until their database is closed: the batches' commits
// checkpoint the write-ahead log as they go, the one-transaction baseline
// only at its close.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "bare_sqlite_insert.h"
#include "baseline_ratio.h"
#include "database/app_db.h"
#include "platform/test_machine.h"
#include "platform/text.h"
#include "world_size.h"

namespace {

const int kApps = quill::bench::WorldSize(10'000, 1'000);
constexpr int kBatch = 500;

std::vector<quill::ObservedApp> MakeApps() {
  std::vector<quill::ObservedApp> apps;
  for (int i = 0; i < kApps; ++i) {
    const std::u16string n = quill::platform::Utf8ToUtf16(std::to_string(i));
    apps.push_back({static_cast<std::uint32_t>(i), 0, 0, u"",
                    u"C:\\Program Files\\Vendor " + n + u"\\App" + n + u".exe", u"S-1-5-21-100-200-300-1001"});
  }
  return apps;
}

void BM_UpsertApps(benchmark::State& state) {
  const std::vector<quill::ObservedApp> source = MakeApps();
  for (auto _ : state) {
    state.PauseTiming();
    quill::platform::TestMachine machine;
    quill::AppDb db(u"C:\\data");
    db.Open();
    std::vector<std::vector<quill::ObservedApp>> batches;
    for (int i = 0; i < kApps; i += kBatch) batches.emplace_back(source.begin() + i, source.begin() + i + kBatch);
    state.ResumeTiming();
    for (auto& batch : batches) db.UpsertApps(batch);
    db.Close();
  }
  state.counters["rows_per_second"] = benchmark::Counter(static_cast<double>(kApps) * state.iterations(),
                                                         benchmark::Counter::kIsRate);
}

// The baseline: the same rows into a table shaped like apps, one prepared
// INSERT in one transaction.
void BM_BarePreparedInsert(benchmark::State& state) {
  const std::vector<quill::ObservedApp> source = MakeApps();
  quill::bench::RunBareInsert(
      state,
      "PRAGMA foreign_keys = ON;"
      "CREATE TABLE apps (id INTEGER PRIMARY KEY AUTOINCREMENT, appIdentityId INTEGER NOT NULL, "
      "sid TEXT NOT NULL, path TEXT NOT NULL, sidType TEXT NOT NULL, createdTime INTEGER NOT NULL, "
      "updatedTime INTEGER NOT NULL, removedTime INTEGER NOT NULL DEFAULT 0);"
      "CREATE UNIQUE INDEX idx_apps_sid_path ON apps(sid, path);"
      "CREATE INDEX idx_apps_identity ON apps(appIdentityId);"
      "CREATE INDEX idx_apps_sid ON apps(sid);"
      "CREATE INDEX idx_apps_path ON apps(path);",
      "INSERT INTO apps(appIdentityId, sid, path, sidType, createdTime, updatedTime) "
      "VALUES(?1, ?2, ?3, 'none', ?4, ?4);",
      source, [](sqlite3_stmt* insert, const quill::ObservedApp& app) {
        sqlite3_bind_int64(insert, 1, 1);
        sqlite3_bind_text16(insert, 2, app.sid.data(), static_cast<int>(app.sid.size() * 2), SQLITE_TRANSIENT);
        sqlite3_bind_text16(insert, 3, app.path.data(), static_cast<int>(app.path.size() * 2), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 4, 1'700'000'000);
      });
  state.counters["rows_per_second"] = benchmark::Counter(static_cast<double>(kApps) * state.iterations(),
                                                         benchmark::Counter::kIsRate);
}

BENCHMARK(BM_BarePreparedInsert)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UpsertApps)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return quill::bench::RunWithRatios(
      argc, argv, {{"BM_UpsertApps/real_time", "BM_BarePreparedInsert/real_time", "rows_per_second", ">= 0.5"}});
}
