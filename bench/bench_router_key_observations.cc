// Recording one router observation of a known key, with 4,096 stored keys
// and 5,000 history rows, against the bare write it makes at least: "BEGIN
// IMMEDIATE;", an update of the key row, an insert of one history row and
// "COMMIT;" on the same database file, in the same run. The figure is the
// time of a recorded observation over the time of that bare write: what
// loading, assessing, the ledger and the pruning add.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>

#include "baseline_ratio.h"
#include "common/service_log.h"
#include "database/app_db.h"
#include "platform/test_machine.h"
#include "world_size.h"

namespace {

namespace p = quill::platform;

const int kKeys = quill::bench::WorldSize(4096, 128);
const int kHistoryRows = quill::bench::WorldSize(5000, 200);
constexpr std::int64_t kStartTime = 1'700'000'000;
constexpr char16_t kDataFolder[] = u"C:\\ProgramData\\Tallowmere\\Quillmarrow";
constexpr char16_t kDatabaseFile[] = u"C:\\ProgramData\\Tallowmere\\Quillmarrow\\quill-stats.db";
constexpr char kMac[] = "aa:bb:cc:00:00:22";
constexpr char kFingerprint[] = "SHA256:bench-key-1";

void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string text = error != nullptr ? error : "";
    sqlite3_free(error);
    throw std::runtime_error("bare write failed: " + text);
  }
}

// A database with the keys, the first of them the endpoint's SSH key on
// port 22, and the history rows spread over them.
struct KeyWorld {
  p::TestMachine machine;
  quill::AppDb database{std::u16string(kDataFolder)};
  quill::RouterEndpoint endpoint;
  quill::RouterEndpointState state;
  std::int64_t time = kStartTime;

  KeyWorld() {
    machine.MakeFolder(kDataFolder, 0, 0700);
    database.Open();
    sqlite3* db = Open();
    Exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kKeys) +
                 ") INSERT INTO routerKeys(id, mac, protocol, port, keyType, fingerprint, lastObserved, revision, "
                 "firstSeen, lastSeen, address) SELECT i, printf('aa:bb:cc:00:%02x:%02x', (i + 33) / 256, "
                 "(i + 33) % 256), 'ssh', 22, 'ssh-ed25519', 'SHA256:bench-key-' || i, 'SHA256:bench-key-' || i, 1, "
                 "1, 1, '192.168.7.1' FROM n;");
    Exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                 std::to_string(kHistoryRows) +
                 ") INSERT INTO routerKeyHistory(keyId, observedAt, evidenceJson) SELECT 1 + i % " +
                 std::to_string(kKeys) + ", " + std::to_string(kStartTime - 3600) + " + i, '{}' FROM n;");
    Exec(db, std::string("INSERT INTO routerObservedKeys(fingerprint, firstSeen) VALUES('") + kFingerprint + "', 1);");
    sqlite3_close(db);
    endpoint.address = "192.168.7.1";
    endpoint.protocol = "ssh";
    endpoint.mac = kMac;  // key 1: 1 + 33 = 0x0022
    endpoint.family = 4;
    endpoint.interfaceIndex = 3;
    endpoint.port = 22;
    // Past the availability confirmation, so each measured call is the
    // steady one: the known key's sighting refreshed.
    for (int i = 0; i < 40; ++i) Record();
  }

  sqlite3* Open() const {
    sqlite3* db = nullptr;
    sqlite3_open_v2(machine.HostPath(kDatabaseFile).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(db, 20000);
    return db;
  }

  // One second and one tick second after the previous observation.
  bool Record() {
    time += 1;
    quill::RouterObservation observation;
    observation.outcome = "verified";
    observation.keyType = "ssh-ed25519";
    observation.fingerprint = kFingerprint;
    observation.attachment = "{bench}/1";
    observation.time = time;
    observation.tickMs = static_cast<std::uint64_t>(time - kStartTime) * 1000;
    return database.RecordRouterKeyObservations(endpoint, state, observation, [] { return true; });
  }
};

KeyWorld& World() {
  static KeyWorld world;
  return world;
}

void CountObservations(benchmark::State& state) {
  state.counters["seconds_per_operation"] = benchmark::Counter(
      static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RecordRouterKeyObservation(benchmark::State& state) {
  KeyWorld& world = World();
  for (auto _ : state) {
    world.Record();
    if (world.state.last.time != world.time) state.SkipWithError("the observation was not committed");
  }
  CountObservations(state);
}
BENCHMARK(BM_RecordRouterKeyObservation)->Unit(benchmark::kMicrosecond);

class Prepared {
 public:
  Prepared(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
  }
  ~Prepared() { sqlite3_finalize(statement_); }
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;
  sqlite3_stmt* get() const { return statement_; }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

void BM_BareKeyWrite(benchmark::State& state) {
  KeyWorld& world = World();
  sqlite3* db = world.Open();
  {
    Prepared update(db, "UPDATE routerKeys SET lastSeen = ?2, address = ?3 WHERE id = ?1;");
    Prepared history(db, "INSERT INTO routerKeyHistory(keyId, observedAt, evidenceJson) VALUES(?1, ?2, ?3);");
    const std::string evidence = "{\"id\":1,\"mac\":\"aa:bb:cc:00:00:22\"}";
    std::int64_t time = kStartTime + 1'000'000;
    for (auto _ : state) {
      ++time;
      Exec(db, "BEGIN IMMEDIATE;");
      sqlite3_reset(update.get());
      sqlite3_bind_int64(update.get(), 1, 1);
      sqlite3_bind_int64(update.get(), 2, time);
      sqlite3_bind_text(update.get(), 3, "192.168.7.1", -1, SQLITE_STATIC);
      sqlite3_reset(history.get());
      sqlite3_bind_int64(history.get(), 1, 1);
      sqlite3_bind_int64(history.get(), 2, time);
      sqlite3_bind_text(history.get(), 3, evidence.c_str(), -1, SQLITE_STATIC);
      if (sqlite3_step(update.get()) != SQLITE_DONE || sqlite3_step(history.get()) != SQLITE_DONE) {
        state.SkipWithError(sqlite3_errmsg(db));
      }
      Exec(db, "COMMIT;");
    }
  }
  sqlite3_close(db);
  CountObservations(state);
}
BENCHMARK(BM_BareKeyWrite)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  const int result = quill::bench::RunWithRatios(
      argc, argv, {{"BM_RecordRouterKeyObservation", "BM_BareKeyWrite", "seconds_per_operation"}});
  quill::ServiceLog::Shutdown();
  return result;
}
