// "discards.get_overview" over a full two-day window, 250,000 stored
// discards (both directions, three layers, 2,000 remote hosts, 40 rule
// filters, 50 programs), against AppDb::GetDiscardOverview of the same
// window alone, in the same run. The figure is the reply's time over the
// read's: what the classification pass, the prune, the names and devices
// of the hosts, the program names and the writing add.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>

#include "baseline_ratio.h"
#include "common/service_log.h"
#include "common/system_clock_now.h"
#include "database/app_db.h"
#include "host/service_runtime.h"
#include "platform/clock.h"
#include "platform/test_machine.h"
#include "requests/discard_requests.h"
#include "world_size.h"

namespace {

namespace p = quill::platform;

const int kRows = quill::bench::WorldSize(250'000, 5'000);
constexpr std::int32_t kWindow = 172800;
constexpr char16_t kDataFolder[] = u"C:\\ProgramData\\Tallowmere\\Quillmarrow";
constexpr char16_t kDatabaseFile[] = u"C:\\ProgramData\\Tallowmere\\Quillmarrow\\quill-stats.db";

void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string text = error != nullptr ? error : "";
    sqlite3_free(error);
    throw std::runtime_error("seeding failed: " + text);
  }
}

// A runtime (not started) over the discards, already classified, spread
// over the window up to a minute before now.
struct OverviewWorld {
  p::TestMachine machine;
  quill::ServiceRuntime runtime{quill::RuntimeComponents{}, quill::RuntimeTiming{}};

  OverviewWorld() {
    machine.MakeFolder(kDataFolder, 0, 0700);
    runtime.Database().Open();
    const std::int64_t now = quill::SystemClockToUnixSeconds(quill::SystemClockNow());
    const std::int64_t start = p::UnixSecondsToFileTime(now - kWindow + 600);
    const std::int64_t step = (static_cast<std::int64_t>(kWindow) - 1200) * 10'000'000 / kRows;
    sqlite3* db = nullptr;
    sqlite3_open_v2(machine.HostPath(kDatabaseFile).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(db, 20000);
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(db,
                           "INSERT INTO discardEvents(eventTime, filterId, layerId, direction, zone, addressFamily, "
                           "protocol, localAddr, remoteAddr, localPort, remotePort, interfaceIndex, subInterfaceIndex, "
                           "compartmentId, discardModule, discardReason, processId, processPath, appIdentityId, flags, "
                           "ingestMode, sampleWeight, coalescedCount, resolutionStatus) VALUES(?1, ?2, ?3, ?4, ?5, 4, "
                           "?6, x'c0a80105', ?7, ?8, ?9, 7, 0, 1, 1, 4, ?10, ?11, ?12, 4, 1, 1, ?13, 3);",
                           -1, &insert, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db));
    }
    Exec(db, "BEGIN;");
    for (int i = 0; i < kRows; ++i) {
      const bool outbound = i % 3 == 2;
      const int host = i % 2000;
      const unsigned char remote[4] = {10, 0, static_cast<unsigned char>(host >> 8), static_cast<unsigned char>(host)};
      const std::string path = "C:\\Apps\\program" + std::to_string(i % 50) + ".exe";
      sqlite3_reset(insert);
      sqlite3_bind_int64(insert, 1, start + i * step);
      sqlite3_bind_int64(insert, 2, i % 3 == 0 ? 1 + i % 40 : 0);
      sqlite3_bind_int64(insert, 3, i % 3 == 0 ? 13 : i % 3 == 1 ? 45 : 49);
      sqlite3_bind_int64(insert, 4, outbound ? 1 : 0);
      sqlite3_bind_int64(insert, 5, i % 5 == 0 ? 1 : 0);
      sqlite3_bind_int64(insert, 6, i % 7 == 0 ? 17 : 6);
      sqlite3_bind_blob(insert, 7, remote, 4, SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 8, 1000 + i % 300);
      sqlite3_bind_int64(insert, 9, 40000 + i % 20000);
      sqlite3_bind_int64(insert, 10, 1000 + i % 50);
      if (outbound) {
        sqlite3_bind_text(insert, 11, path.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 12, 1 + i % 50);
      } else {
        sqlite3_bind_null(insert, 11);
        sqlite3_bind_null(insert, 12);
      }
      sqlite3_bind_int64(insert, 13, 1 + i % 4);
      if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    }
    sqlite3_finalize(insert);
    Exec(db, "COMMIT;");
    sqlite3_close(db);
  }
};

OverviewWorld& World() {
  static OverviewWorld world;
  return world;
}

void CountReplies(benchmark::State& state) {
  state.counters["seconds_per_operation"] = benchmark::Counter(
      static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_OverviewReply(benchmark::State& state) {
  OverviewWorld& world = World();
  const std::string request = "{\"windowSeconds\":" + std::to_string(kWindow) + "}";
  for (auto _ : state) {
    const std::string reply = quill::HandleDiscardsGetOverview(world.runtime, request);
    if (reply.find("\"events\":" + std::to_string(kRows) + ",") == std::string::npos) {
      state.SkipWithError("the overview does not count every row");
    }
    benchmark::DoNotOptimize(reply.data());
  }
  CountReplies(state);
}

void BM_OverviewRead(benchmark::State& state) {
  quill::AppDb& database = World().runtime.Database();
  for (auto _ : state) {
    const quill::DiscardOverview overview = database.GetDiscardOverview(kWindow);
    if (overview.inboundSources.empty()) state.SkipWithError("no inbound source");
    benchmark::DoNotOptimize(overview.generatedAt);
  }
  CountReplies(state);
}

BENCHMARK(BM_OverviewRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OverviewReply)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const int result = quill::bench::RunWithRatios(
      argc, argv, {{"BM_OverviewReply/real_time", "BM_OverviewRead/real_time", "seconds_per_operation"}});
  quill::ServiceLog::Shutdown();
  return result;
}
