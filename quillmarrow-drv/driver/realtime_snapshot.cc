#include "driver/realtime_snapshot.h"

#include <atomic>
#include <cstring>

#include "platform/kernel_time.h"

namespace quill::drv {

namespace {

template <typename T>
T Load(const T& cell) {
  return std::atomic_ref<T>(const_cast<T&>(cell)).load(std::memory_order_relaxed);
}

AppEntry* AppOf(kernel::ListEntry* entry) { return kernel::ContainingRecord<AppEntry>(entry, offsetof(AppEntry, link)); }
FlowEntry* FlowOfAppLink(kernel::ListEntry* entry) {
  return kernel::ContainingRecord<FlowEntry>(entry, offsetof(FlowEntry, appLink));
}

bool ValidQuery(const QUILL_REALTIME_QUERY& query) {
  const bool kindKnown =
      query.kind == kRealtimeGlobal || query.kind == kRealtimeApplications || query.kind == kRealtimeAppFlows;
  return query.size == sizeof(QUILL_REALTIME_QUERY) && query.version == 1 && query.reserved == 0 && query.zone <= 1 &&
         kindKnown;
}

AppEntry* FindAppLocked(TrafficTables& tables, std::uint32_t appId) {
  for (auto& bucket : tables.apps) {
    for (kernel::ListEntry* at = bucket.flink; at != &bucket; at = at->flink) {
      if (AppOf(at)->appId == appId) return AppOf(at);
    }
  }
  return nullptr;
}

// Flows are separate allocations: the walk asks for the next ones' lines
// while it fills a row, so it does not wait on each one in turn.
void PrefetchFlow(kernel::ListEntry* entry) {
  const auto* bytes = reinterpret_cast<const char*>(FlowOfAppLink(entry));
  for (std::size_t offset = 0; offset < sizeof(FlowEntry); offset += 64) __builtin_prefetch(bytes + offset);
}

template <typename Visit>
void ForEachZoneFlow(AppEntry* app, std::uint32_t zone, Visit visit) {
  for (kernel::ListEntry* at = app->flows.flink; at != &app->flows; at = at->flink) {
    if (at->flink != &app->flows) PrefetchFlow(at->flink);
    FlowEntry* flow = FlowOfAppLink(at);
    if (ZoneIndex(Load(flow->flags)) == zone) visit(flow);
  }
}

std::uint64_t CountRows(TrafficTables& tables, const QUILL_REALTIME_QUERY& query) {
  if (query.kind == kRealtimeAppFlows) {
    AppEntry* app = FindAppLocked(tables, query.appId);
    std::uint64_t rows = 0;
    if (app != nullptr) ForEachZoneFlow(app, query.zone, [&](FlowEntry*) { ++rows; });
    return rows;
  }
  std::uint64_t rows = 1;
  if (query.kind == kRealtimeApplications) {
    for (auto& bucket : tables.apps) {
      for (kernel::ListEntry* at = bucket.flink; at != &bucket; at = at->flink) ++rows;
    }
  }
  return rows;
}

void FillCounters(CounterHandle& counters, QUILL_REALTIME_ROW* row) {
  const QUILL_COUNTERS& block = counters.block;
  for (int d = 0; d < 2; ++d) {
    row->totalBytes[d] = Load(block.totalBytes[d]);
    row->rate[d] = Load(block.rate[d]);
    row->rateTime[d] = Load(block.rateTime[d]);
    row->lastByteTime[d] = Load(counters.lastByteTime[d]);
  }
  row->firstSeen = Load(block.firstSeen);
}

QUILL_REALTIME_ROW FlowRow(FlowEntry* flow) {
  QUILL_REALTIME_ROW row{};
  const std::uint32_t flags = Load(flow->flags);
  row.id = flow->flowId;
  row.appId = flow->appId;
  row.flags = flags;
  row.active = (flags & QUILL_FLOW_CLOSED) == 0 ? 1 : 0;
  row.processId = flow->key.processId;
  row.rowKind = flow->flowKind;
  row.direction = flow->key.direction;
  row.protocol = flow->key.protocol;
  row.ipVersion = flow->key.ipVersion;
  row.localPort = flow->key.localPort;
  row.remotePort = flow->key.remotePort;
  std::memcpy(row.localAddress, flow->key.localAddress, 16);
  std::memcpy(row.remoteAddress, flow->key.remoteAddress, 16);
  FillCounters(flow->counters, &row);
  return row;
}

QUILL_REALTIME_ROW AppRow(AppEntry* app, std::uint32_t zone) {
  QUILL_REALTIME_ROW row{};
  row.id = app->appId;
  row.appId = app->appId;
  row.flags = app->hasFlows == 0 ? QUILL_APP_ROW_NO_FLOW : 0;
  row.active = static_cast<std::uint32_t>(app->openFlows[zone] < 0 ? 0 : app->openFlows[zone]);
  row.rowKind = 2;
  FillCounters(app->counters[zone], &row);
  return row;
}

void FillRows(TrafficTables& tables, const QUILL_REALTIME_QUERY& query, std::uint8_t* out) {
  std::uint8_t* at = out + sizeof(QUILL_REALTIME_SNAPSHOT);
  const auto put = [&](const QUILL_REALTIME_ROW& row) {
    std::memcpy(at, &row, sizeof(row));
    at += sizeof(row);
  };
  if (query.kind == kRealtimeAppFlows) {
    AppEntry* app = FindAppLocked(tables, query.appId);
    if (app != nullptr) ForEachZoneFlow(app, query.zone, [&](FlowEntry* flow) { put(FlowRow(flow)); });
    return;
  }
  QUILL_REALTIME_ROW global{};
  global.rowKind = 1;
  FillCounters(tables.global[query.zone], &global);
  put(global);
  if (query.kind != kRealtimeApplications) return;
  for (auto& bucket : tables.apps) {
    for (kernel::ListEntry* entry = bucket.flink; entry != &bucket; entry = entry->flink) {
      put(AppRow(AppOf(entry), query.zone));
    }
  }
}

}  // namespace

NTSTATUS QueryRealtimeEntries(const QUILL_REALTIME_QUERY& query, void* output, std::size_t outputLength,
                              std::uint32_t* information, std::uint32_t* neededSize) {
  if (!ValidQuery(query)) return platform::STATUS_INVALID_PARAMETER;
  DriverState& driver = Driver();
  TrafficTables& tables = driver.traffic;
  kernel::SpinLockGuard guard(tables.lock);
  const std::uint64_t rows = CountRows(tables, query);
  if (rows > QUILL_REALTIME_MAX_ROWS) return platform::STATUS_INSUFFICIENT_RESOURCES;
  const auto size = static_cast<std::uint32_t>(sizeof(QUILL_REALTIME_SNAPSHOT) + sizeof(QUILL_REALTIME_ROW) * rows);
  if (output == nullptr || outputLength < size) {
    *neededSize = size;
    return platform::STATUS_BUFFER_TOO_SMALL;
  }
  QUILL_REALTIME_SNAPSHOT header{};
  header.totalSize = size;
  header.version = 1;
  header.kind = query.kind;
  header.zone = query.zone;
  header.rowCount = static_cast<std::uint32_t>(rows);
  header.rowSize = sizeof(QUILL_REALTIME_ROW);
  header.driverStartTime = Load(driver.driverStartTime);
  header.resetGeneration = Load(driver.resetGeneration);
  header.lastResetTime = Load(driver.lastResetTime);
  header.snapshotTime = static_cast<std::uint64_t>(kernel::QuerySystemTimePrecise());
  auto* out = static_cast<std::uint8_t*>(output);
  std::memcpy(out, &header, sizeof(header));
  FillRows(tables, query, out);
  *information = size;
  return platform::STATUS_SUCCESS;
}

}  // namespace quill::drv
