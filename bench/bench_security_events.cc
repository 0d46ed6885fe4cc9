// The security-event replies against the database reads they are made of,
// in the same run: "security.list_events" with 1,000 threats and 500
// information events, half of them probe events whose source is named,
// against the two event reads alone; "security.get_event_detail" of a probe
// event with 20 names and 50 inbound discard summaries against its six
// database reads alone. The figures are the time of a reply over the time
// of its reads: what naming, counting and writing the reply add.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "baseline_ratio.h"
#include "common/service_log.h"
#include "common/system_clock_now.h"
#include "database/app_db.h"
#include "host/service_runtime.h"
#include "platform/clock.h"
#include "platform/test_machine.h"
#include "requests/security_event_requests.h"
#include "world_size.h"

namespace {

namespace p = quill::platform;

const int kThreats = quill::bench::WorldSize(1000, 20);
const int kInformation = quill::bench::WorldSize(500, 10);
constexpr char16_t kDataFolder[] = u"C:\\ProgramData\\Tallowmere\\Quillmarrow";
constexpr char16_t kDatabaseFile[] = u"C:\\ProgramData\\Tallowmere\\Quillmarrow\\quill-stats.db";
// The detail's event: a probe from 192.168.7.1.
constexpr std::uint8_t kDetailSource[4] = {192, 168, 7, 1};

void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string text = error != nullptr ? error : "";
    sqlite3_free(error);
    throw std::runtime_error("seeding failed: " + text);
  }
}

// One prepared insert, run once per row with its values bound in order:
// integers, texts and byte strings.
class Insert {
 public:
  Insert(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
  }
  ~Insert() { sqlite3_finalize(statement_); }
  Insert(const Insert&) = delete;
  Insert& operator=(const Insert&) = delete;

  template <typename... Values>
  void Row(const Values&... values) {
    sqlite3_reset(statement_);
    int index = 0;
    (Bind(++index, values), ...);
    if (sqlite3_step(statement_) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
  }

 private:
  void Bind(int index, std::int64_t value) { sqlite3_bind_int64(statement_, index, value); }
  void Bind(int index, int value) { sqlite3_bind_int64(statement_, index, value); }
  void Bind(int index, const std::string& text) {
    sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void Bind(int index, const std::vector<std::uint8_t>& bytes) {
    sqlite3_bind_blob(statement_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  }

  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

// 10.x.y.z numbered by i.
std::vector<std::uint8_t> Address(int i) {
  return {10, static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
}
std::vector<std::uint8_t> Mac(int i) {
  return {0x52, 0x54, 0, static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8),
          static_cast<std::uint8_t>(i)};
}

// A runtime over a database with the events, names, devices, bindings and
// discards of both benchmarks; the runtime is not started.
struct EventWorld {
  p::TestMachine machine;
  quill::ServiceRuntime runtime{quill::RuntimeComponents{}, quill::RuntimeTiming{}};
  std::int64_t detailId = 0;

  EventWorld() {
    machine.MakeFolder(kDataFolder, 0, 0700);
    runtime.Database().Open();
    const std::int64_t now = quill::SystemClockToUnixSeconds(quill::SystemClockNow());
    sqlite3* db = nullptr;
    sqlite3_open_v2(machine.HostPath(kDatabaseFile).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(db, 20000);
    Exec(db, "BEGIN;");
    Seed(db, now);
    Exec(db, "COMMIT;");
    sqlite3_close(db);
  }

  // Every other event is a port scan from an address of its own with a
  // name; every other scan source has a live device with a stable binding.
  // The others are new devices.
  void Seed(sqlite3* db, std::int64_t now) {
    Insert event(db,
                 "INSERT INTO localSecurityEvents(category, severity, firstSeen, lastSeen, interfaceIndex, "
                 "addressFamily, ipAddr, detail) VALUES(?1, ?2, ?3, ?4, 7, 4, ?5, 'seeded');");
    Insert name(db,
                "INSERT INTO ipMetadata(addressFamily, address, name, normalizedName, source, recordType, confidence, "
                "firstSeen, lastSeen, expiresAt, hitCount) VALUES(4, ?1, ?2, ?2, ?3, 'A', ?4, ?5, ?6, 0, 1);");
    Insert device(db,
                  "INSERT INTO localDevices(firstSeen, lastSeen, confidenceScore, bestName, bestIpAddr, bestMacAddr) "
                  "VALUES(?1, ?2, 50, ?3, ?4, ?5);");
    Insert address(db,
                   "INSERT INTO localDeviceAddresses(deviceId, firstSeen, lastSeen, source, reason, evidenceLevel, "
                   "interfaceIndex, addressFamily, ipAddr, macAddr) VALUES(last_insert_rowid(), ?1, ?2, 'neighbor', "
                   "'seeded', 60, 7, 4, ?3, ?4);");
    Insert binding(db,
                   "INSERT INTO localAddressBindings(interfaceIndex, addressFamily, ipAddr, macAddr, firstSeen, "
                   "lastSeen, lastConfirmedTime) VALUES(7, 4, ?1, ?2, ?3, ?4, ?4);");
    for (int i = 1; i <= kThreats + kInformation; ++i) {
      const bool threat = i <= kThreats;
      const bool probe = i % 2 == 0;
      event.Row(std::string(probe ? "portScan" : "newDevice"), threat ? 40 + i % 61 : i % 40, now - 3600,
                now - i, Address(i));
      if (!probe) continue;
      name.Row(Address(i), "host" + std::to_string(i) + ".lan", std::string("dnsCache"), 50, now - 3000, now - 10);
      if (i % 4 != 0) continue;
      device.Row(now - 9000, now, "device" + std::to_string(i), Address(i), Mac(i));
      address.Row(now - 9000, now, Address(i), Mac(i));
      binding.Row(Address(i), Mac(i), now - 9000, now);
    }

    // The detail's probe: 20 names in its window, a device with a binding,
    // and inbound discards to 50 local ports.
    const std::vector<std::uint8_t> source(std::begin(kDetailSource), std::end(kDetailSource));
    const std::vector<std::uint8_t> sourceMac = Mac(0x070001);
    event.Row(std::string("portScan"), 70, now - 600, now - 60, source);
    detailId = static_cast<std::int64_t>(sqlite3_last_insert_rowid(db));
    for (int i = 1; i <= 20; ++i) {
      name.Row(source, "name" + std::to_string(i) + ".lan", std::string("dnsQuery"), 50 + i, now - 500, now - 100);
    }
    device.Row(now - 9000, now, std::string("scanner"), source, sourceMac);
    address.Row(now - 9000, now, source, sourceMac);
    binding.Row(source, sourceMac, now - 9000, now);
    Insert discard(db,
                   "INSERT INTO discardEvents(eventTime, filterId, layerId, direction, zone, addressFamily, protocol, "
                   "localAddr, remoteAddr, localPort, remotePort, interfaceIndex, subInterfaceIndex, compartmentId, "
                   "discardModule, discardReason, processId, flags, ingestMode, sampleWeight, coalescedCount) "
                   "VALUES(?1, 0, 44, 0, 0, 4, 6, x'c0a80705', ?2, ?3, ?4, 7, 0, 1, 1, 4, 0, 4, 0, 1, 1);");
    for (int i = 0; i < 200; ++i) {
      discard.Row(p::UnixSecondsToFileTime(now - 1800 + i), source, 1000 + i % 50, 40000 + i);
    }
  }
};

EventWorld& World() {
  static EventWorld world;
  return world;
}

void CountReplies(benchmark::State& state) {
  state.counters["seconds_per_operation"] = benchmark::Counter(
      static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ListEvents(benchmark::State& state) {
  EventWorld& world = World();
  for (auto _ : state) {
    const std::string reply = quill::HandleSecurityListEvents(world.runtime, "{}");
    if (reply.find("\"observedHostname\"") == std::string::npos) state.SkipWithError("no source was named");
    benchmark::DoNotOptimize(reply.data());
  }
  CountReplies(state);
}
BENCHMARK(BM_ListEvents)->Unit(benchmark::kMillisecond);

void BM_ListEventReads(benchmark::State& state) {
  quill::AppDb& database = World().runtime.Database();
  for (auto _ : state) {
    auto threats = database.GetSecurityEvents(40, 100, 1000);
    auto info = database.GetSecurityEvents(0, 39, 500);
    // The list's own cap: the world holds one threat more, the detail's probe.
    if (threats.size() != std::min<std::size_t>(kThreats + 1, 1000)) state.SkipWithError("threats missing");
    benchmark::DoNotOptimize(info.data());
  }
  CountReplies(state);
}
BENCHMARK(BM_ListEventReads)->Unit(benchmark::kMillisecond);

void BM_EventDetail(benchmark::State& state) {
  EventWorld& world = World();
  const std::string request = "{\"id\":" + std::to_string(world.detailId) + "}";
  for (auto _ : state) {
    const std::string reply = quill::HandleSecurityGetEventDetail(world.runtime, request);
    if (reply.find("\"deviceAssociation\":\"inventoryAddress\"") == std::string::npos) {
      state.SkipWithError("the device was not found");
    }
    benchmark::DoNotOptimize(reply.data());
  }
  CountReplies(state);
}
BENCHMARK(BM_EventDetail)->Unit(benchmark::kMicrosecond);

void BM_EventDetailReads(benchmark::State& state) {
  EventWorld& world = World();
  quill::AppDb& database = world.runtime.Database();
  const std::int64_t now = quill::SystemClockToUnixSeconds(quill::SystemClockNow());
  quill::IpAddressKey key;
  key.addressFamily = 4;
  std::copy(std::begin(kDetailSource), std::end(kDetailSource), key.address.begin());
  for (auto _ : state) {
    const auto event = database.GetSecurityEvent(world.detailId);
    const auto names = database.GetIpMetadataForAddresses({key});
    bool ambiguous = false;
    const auto binding = database.LookupAddressBinding(7, 4, kDetailSource, 4, ambiguous);
    const auto ref = database.LookupDeviceRef(4, kDetailSource, 4, 7, binding ? binding->macAddr.data() : nullptr,
                                              binding ? binding->macLength : 0);
    const auto device = ref ? database.GetLocalDeviceDetail(ref->deviceId, now) : std::nullopt;
    const auto inbound = database.GetInboundDiscardSummary(4, kDetailSource, 4, 7);
    if (!event || !device || inbound.size() != 50 || names.at(key).size() != 20) state.SkipWithError("world missing");
    benchmark::DoNotOptimize(inbound.data());
  }
  CountReplies(state);
}
BENCHMARK(BM_EventDetailReads)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  const int result = quill::bench::RunWithRatios(
      argc, argv,
      {{"BM_ListEvents", "BM_ListEventReads", "seconds_per_operation"},
       {"BM_EventDetail", "BM_EventDetailReads", "seconds_per_operation"}});
  quill::ServiceLog::Shutdown();
  return result;
}
