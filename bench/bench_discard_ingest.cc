// Discard telemetry at its row cap: 2,000,000 driver records stored through
// AppDb::InsertDiscardTelemetry in batches of 1024, against one prepared
// INSERT of the same rows into the same table (with its indexes) in one
// transaction, in the same run (goal: at least half the bare rate). The
// filled database is then the fixture of the prune: a forced
// PruneDiscardTelemetry with nothing to remove (the cost every ingest pays
// each 300 s), and one that cuts the table to its cap minus 20,000 rows.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bare_sqlite_insert.h"
#include "baseline_ratio.h"
#include "database/app_db.h"
#include "platform/clock.h"
#include "platform/test_machine.h"
#include "world_size.h"

namespace {

const int kRows = quill::bench::WorldSize(2'000'000, 30'000);
constexpr int kBatch = 1024;
constexpr std::int32_t kRetentionHours = 24;

std::vector<QUILL_DISCARD_RECORD> MakeRecords() {
  const std::int64_t start = quill::platform::ClockSource::Current().SystemTimeAsFileTime() - 3600LL * 10'000'000;
  std::vector<QUILL_DISCARD_RECORD> records(kRows);
  for (int i = 0; i < kRows; ++i) {
    QUILL_DISCARD_RECORD& r = records[i];
    r.eventTime = static_cast<std::uint64_t>(start + i * 1'000LL);
    r.filterId = static_cast<std::uint64_t>(i % 16);
    r.layerId = 44 + i % 4;
    r.direction = i % 2;
    r.ipVersion = 4;
    r.protocol = i % 3 == 0 ? 17 : 6;
    r.localPort = 1024 + i % 5000;
    r.remotePort = 49152 + i % 16000;
    const std::uint8_t local[] = {192, 168, 1, 5};
    const std::uint8_t remote[] = {10, static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8),
                                   static_cast<std::uint8_t>(i)};
    std::memcpy(r.localAddress, local, 4);
    std::memcpy(r.remoteAddress, remote, 4);
    r.interfaceIndex = 7;
    r.compartmentId = 1;
    r.discardModule = 1;
    r.discardReason = 4;
    r.flags = 4;
    r.coalescedCount = 1;
    r.sampleWeight = 1;
  }
  return records;
}

const std::vector<QUILL_DISCARD_RECORD>& Records() {
  static const std::vector<QUILL_DISCARD_RECORD> records = MakeRecords();
  return records;
}

// The database the ingest fills, kept for the prune benchmarks.
struct FilledStore {
  quill::platform::TestMachine machine;
  quill::AppDb db{u"C:\\data"};
  bool filled = false;
};

FilledStore& Store() {
  static FilledStore store;
  return store;
}

void IngestAll(quill::AppDb& db) {
  const std::vector<QUILL_DISCARD_RECORD>& records = Records();
  quill::DiscardTelemetryBatch batch;
  for (std::size_t first = 0; first < records.size(); first += kBatch) {
    const std::size_t last = std::min(records.size(), first + kBatch);
    batch.records.assign(records.begin() + static_cast<std::ptrdiff_t>(first),
                         records.begin() + static_cast<std::ptrdiff_t>(last));
    batch.receivedEventCount = last - first;
    db.InsertDiscardTelemetry(batch, kRetentionHours, -1, kRows);
  }
}

void FillOnce() {
  FilledStore& store = Store();
  if (store.filled) return;
  store.db.Open();
  IngestAll(store.db);
  store.filled = true;
}

void BM_DiscardIngest(benchmark::State& state) {
  Records();
  for (auto _ : state) {
    FilledStore& store = Store();
    store.db.Open();
    IngestAll(store.db);
    store.filled = true;
  }
  state.counters["rows_per_second"] =
      benchmark::Counter(static_cast<double>(kRows) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_BareDiscardInsert(benchmark::State& state) {
  const char* schema =
      "CREATE TABLE discardEvents (id INTEGER PRIMARY KEY AUTOINCREMENT, eventTime INTEGER NOT NULL, "
      "filterId INTEGER NOT NULL, filterSnapshotId INTEGER NOT NULL DEFAULT 0, layerId INTEGER NOT NULL, "
      "direction INTEGER NOT NULL, zone INTEGER NOT NULL, addressFamily INTEGER NOT NULL, protocol INTEGER NOT NULL, "
      "localAddr BLOB NOT NULL, remoteAddr BLOB NOT NULL, localPort INTEGER NOT NULL, remotePort INTEGER NOT NULL, "
      "interfaceIndex INTEGER NOT NULL, subInterfaceIndex INTEGER NOT NULL, compartmentId INTEGER NOT NULL, "
      "discardModule INTEGER NOT NULL, discardReason INTEGER NOT NULL, processId INTEGER NOT NULL, "
      "processPath TEXT NULL, appIdentityId INTEGER NULL, filterPurpose INTEGER NOT NULL DEFAULT 0, "
      "flags INTEGER NOT NULL, ingestMode INTEGER NOT NULL, sampleWeight INTEGER NOT NULL, "
      "coalescedCount INTEGER NOT NULL, resolutionStatus INTEGER NOT NULL DEFAULT 0, resolutionPatternId INTEGER "
      "NULL, resolutionSource INTEGER NOT NULL DEFAULT 0, resolvedAt INTEGER NULL);"
      "CREATE INDEX idx_discard_events_time ON discardEvents(eventTime);"
      "CREATE INDEX idx_discard_events_filter ON discardEvents(filterId, layerId);"
      "CREATE INDEX idx_discard_events_pending ON discardEvents(resolutionStatus) WHERE resolutionStatus = 0;"
      "CREATE INDEX idx_discard_events_identity_time ON discardEvents(appIdentityId, eventTime);"
      "CREATE INDEX idx_discard_events_snapshot ON discardEvents(filterSnapshotId) WHERE filterSnapshotId > 0;";
  quill::bench::RunBareInsert(
      state, schema,
      "INSERT INTO discardEvents(eventTime, filterId, layerId, direction, zone, addressFamily, protocol, localAddr, "
      "remoteAddr, localPort, remotePort, interfaceIndex, subInterfaceIndex, compartmentId, discardModule, "
      "discardReason, processId, processPath, appIdentityId, filterPurpose, flags, ingestMode, sampleWeight, "
      "coalescedCount, filterSnapshotId) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
      "?16, ?17, NULL, NULL, 0, ?18, ?19, ?20, ?21, 0);",
      Records(), [](sqlite3_stmt* insert, const QUILL_DISCARD_RECORD& r) {
        const std::int64_t values[] = {static_cast<std::int64_t>(r.eventTime), static_cast<std::int64_t>(r.filterId),
                                       r.layerId, r.direction, r.zone, r.ipVersion, r.protocol};
        for (int i = 0; i < 7; ++i) sqlite3_bind_int64(insert, i + 1, values[i]);
        sqlite3_bind_blob(insert, 8, r.localAddress, 4, SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 9, r.remoteAddress, 4, SQLITE_TRANSIENT);
        const std::int64_t rest[] = {r.localPort,      r.remotePort,     r.interfaceIndex, r.subInterfaceIndex,
                                     r.compartmentId,  r.discardModule,  r.discardReason,  r.processId,
                                     r.flags,          r.ingestMode,     r.sampleWeight,   r.coalescedCount};
        for (int i = 0; i < 12; ++i) sqlite3_bind_int64(insert, i + 10, rest[i]);
      });
  state.counters["rows_per_second"] =
      benchmark::Counter(static_cast<double>(kRows) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_PruneAtCapNothingToRemove(benchmark::State& state) {
  FillOnce();
  for (auto _ : state) Store().db.PruneDiscardTelemetry(kRetentionHours, -1, kRows);
}

void BM_PruneCutting20000Rows(benchmark::State& state) {
  FillOnce();
  for (auto _ : state) Store().db.PruneDiscardTelemetry(kRetentionHours, -1, kRows - 20'000);
}

BENCHMARK(BM_BareDiscardInsert)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DiscardIngest)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PruneAtCapNothingToRemove)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PruneCutting20000Rows)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return quill::bench::RunWithRatios(
      argc, argv, {{"BM_DiscardIngest/iterations:1/real_time", "BM_BareDiscardInsert/iterations:1/real_time",
                    "rows_per_second", ">= 0.5"}});
}
