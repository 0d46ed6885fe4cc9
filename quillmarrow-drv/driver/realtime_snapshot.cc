#include "driver/realtime_snapshot.h"

#include <algorithm>
#include <cstring>

#include "driver/atomic_cells.h"
#include "driver/traffic_lookup.h"
#include "platform/kernel_time.h"

namespace quill::drv {

namespace {

bool ValidQuery(const QUILL_REALTIME_QUERY& query) {
  const bool kindKnown =
      query.kind == kRealtimeGlobal || query.kind == kRealtimeApplications || query.kind == kRealtimeAppFlows;
  return query.size == sizeof(QUILL_REALTIME_QUERY) && query.version == 1 && query.reserved == 0 && query.zone <= 1 &&
         kindKnown;
}

// Flows are separate allocations and a list walk waits on each link in
// turn. Flows are mostly allocated in list order, so the walk also asks for
// the flow that lies as far ahead as the stride between the last two does;
// a wrong guess costs a wasted prefetch, never a wrong row. Only the lines a
// row reads, from the list link to the verdict key.
constexpr std::uintptr_t kPrefetchAhead = 16;

void PrefetchFlow(const char* appLink) {
  static_assert(offsetof(FlowEntry, appLink) < offsetof(FlowEntry, counters) &&
                offsetof(FlowEntry, counters) < offsetof(FlowEntry, key));
  constexpr std::size_t kEnd = offsetof(FlowEntry, key) + sizeof(VerdictKey) - offsetof(FlowEntry, appLink);
  for (std::size_t offset = 0; offset < kEnd; offset += 64) __builtin_prefetch(appLink + offset);
  __builtin_prefetch(appLink + kEnd - 1);
}

template <typename Visit>
void ForEachZoneFlow(AppEntry* app, std::uint32_t zone, Visit visit) {
  kernel::ListEntry* const end = &app->flows;
  for (kernel::ListEntry* at = end->flink; at != end; at = at->flink) {
    kernel::ListEntry* next = at->flink;
    if (next != end) {
      const auto here = reinterpret_cast<std::uintptr_t>(at);
      const auto there = reinterpret_cast<std::uintptr_t>(next);
      PrefetchFlow(reinterpret_cast<const char*>(there));
      PrefetchFlow(reinterpret_cast<const char*>(there + (there - here) * kPrefetchAhead));
    }
    FlowEntry* flow = FlowOfAppLink(at);
    if (ZoneIndex(RelaxedLoad(flow->flags)) == zone) visit(flow);
  }
}

// Rows of kinds 1 and 2.
std::uint64_t CountRows(TrafficTables& tables, const QUILL_REALTIME_QUERY& query) {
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
    row->totalBytes[d] = RelaxedLoad(block.totalBytes[d]);
    row->rate[d] = RelaxedLoad(block.rate[d]);
    row->rateTime[d] = RelaxedLoad(block.rateTime[d]);
    row->lastByteTime[d] = RelaxedLoad(counters.lastByteTime[d]);
  }
  row->firstSeen = RelaxedLoad(block.firstSeen);
}

QUILL_REALTIME_ROW FlowRow(FlowEntry* flow) {
  QUILL_REALTIME_ROW row{};
  const std::uint32_t flags = RelaxedLoad(flow->flags);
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

void PutRow(std::uint8_t* rows, std::uint64_t index, const QUILL_REALTIME_ROW& row) {
  std::memcpy(rows + sizeof(QUILL_REALTIME_ROW) * index, &row, sizeof(row));
}

#if defined(__x86_64__)
// A flow reply is up to 16 MiB that the caller reads later, not this walk:
// its rows go out as whole words that bypass the cache (as a large copy
// does) when the buffer allows. Words are the row's fields in layout order
// (little-endian: the lower field of a pair in the low half).
bool CanStreamRows(const std::uint8_t* rows) { return reinterpret_cast<std::uintptr_t>(rows) % 8 == 0; }

long long Pair(std::uint32_t low, std::uint32_t high) {
  return static_cast<long long>((std::uint64_t{high} << 32) | low);
}
long long Word(const std::uint8_t* bytes) {
  long long word;
  std::memcpy(&word, bytes, 8);
  return word;
}
long long Word(std::uint64_t value) { return static_cast<long long>(value); }

void StreamFlowRow(std::uint8_t* rows, std::uint64_t index, FlowEntry* flow) {
  static_assert(offsetof(QUILL_REALTIME_ROW, localAddress) == 48 && offsetof(QUILL_REALTIME_ROW, totalBytes) == 80 &&
                offsetof(QUILL_REALTIME_ROW, firstSeen) == 144 && sizeof(QUILL_REALTIME_ROW) == 152);
  auto* to = reinterpret_cast<long long*>(rows + sizeof(QUILL_REALTIME_ROW) * index);
  const std::uint32_t flags = RelaxedLoad(flow->flags);
  const VerdictKey& key = flow->key;
  const CounterHandle& counters = flow->counters;
  const long long words[] = {
      Word(flow->flowId),
      Pair(flow->appId, flags),
      Pair((flags & QUILL_FLOW_CLOSED) == 0 ? 1 : 0, key.processId),
      Pair(flow->flowKind, key.direction),
      Pair(key.protocol, key.ipVersion),
      Pair(key.localPort, key.remotePort),
      Word(key.localAddress),
      Word(key.localAddress + 8),
      Word(key.remoteAddress),
      Word(key.remoteAddress + 8),
      Word(RelaxedLoad(counters.block.totalBytes[0])),
      Word(RelaxedLoad(counters.block.totalBytes[1])),
      Word(RelaxedLoad(counters.block.rate[0])),
      Word(RelaxedLoad(counters.block.rate[1])),
      Word(RelaxedLoad(counters.block.rateTime[0])),
      Word(RelaxedLoad(counters.block.rateTime[1])),
      Word(RelaxedLoad(counters.lastByteTime[0])),
      Word(RelaxedLoad(counters.lastByteTime[1])),
      Word(RelaxedLoad(counters.block.firstSeen)),
  };
  static_assert(sizeof(words) == sizeof(QUILL_REALTIME_ROW));
  for (std::size_t i = 0; i < sizeof(words) / 8; ++i) __builtin_ia32_movnti64(to + i, words[i]);
}

void EndStreaming() { __builtin_ia32_sfence(); }
#else
bool CanStreamRows(const std::uint8_t*) { return false; }
void StreamFlowRow(std::uint8_t* rows, std::uint64_t index, FlowEntry* flow) { PutRow(rows, index, FlowRow(flow)); }
void EndStreaming() {}
#endif

// Kind 4 in one walk of the application's flows: counts every flow of the
// zone and writes the rows that fit in `room` as it goes.
std::uint64_t CountAndFillFlowRows(TrafficTables& tables, const QUILL_REALTIME_QUERY& query, std::uint8_t* rows,
                                   std::uint64_t room) {
  AppEntry* app = FindAppLocked(tables, query.appId);
  std::uint64_t count = 0;
  if (app == nullptr) return 0;
  if (room != 0 && CanStreamRows(rows)) {
    ForEachZoneFlow(app, query.zone, [&](FlowEntry* flow) {
      if (count < room) StreamFlowRow(rows, count, flow);
      ++count;
    });
    EndStreaming();
    return count;
  }
  ForEachZoneFlow(app, query.zone, [&](FlowEntry* flow) {
    if (count < room) PutRow(rows, count, FlowRow(flow));
    ++count;
  });
  return count;
}

// Rows of kinds 1 and 2.
void FillRows(TrafficTables& tables, const QUILL_REALTIME_QUERY& query, std::uint8_t* rows) {
  std::uint64_t index = 0;
  const auto put = [&](const QUILL_REALTIME_ROW& row) { PutRow(rows, index++, row); };
  QUILL_REALTIME_ROW global{};
  global.rowKind = 1;
  FillCounters(tables.global[query.zone], &global);
  put(global);
  if (query.kind != kRealtimeApplications) return;
  for (auto& bucket : tables.apps) {
    for (kernel::ListEntry* entry = bucket.flink; entry != &bucket; entry = entry->flink) {
      put(AppRow(AppOfLink(entry), query.zone));
    }
  }
}

}  // namespace

NTSTATUS QueryRealtimeEntries(const QUILL_REALTIME_QUERY& query, void* output, std::size_t outputLength,
                              std::uint32_t* information, std::uint32_t* neededSize) {
  if (!ValidQuery(query)) return platform::STATUS_INVALID_PARAMETER;
  DriverState& driver = Driver();
  TrafficTables& tables = driver.traffic;
  auto* out = static_cast<std::uint8_t*>(output);
  const std::size_t rowBytes = out == nullptr || outputLength < sizeof(QUILL_REALTIME_SNAPSHOT)
                                   ? 0
                                   : outputLength - sizeof(QUILL_REALTIME_SNAPSHOT);
  const std::uint64_t room = std::min<std::uint64_t>(rowBytes / sizeof(QUILL_REALTIME_ROW), QUILL_REALTIME_MAX_ROWS);
  std::uint8_t* rowsAt = out == nullptr ? nullptr : out + sizeof(QUILL_REALTIME_SNAPSHOT);
  kernel::SpinLockGuard guard(tables.lock);
  const std::uint64_t rows = query.kind == kRealtimeAppFlows ? CountAndFillFlowRows(tables, query, rowsAt, room)
                                                             : CountRows(tables, query);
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
  header.driverStartTime = RelaxedLoad(driver.driverStartTime);
  header.resetGeneration = RelaxedLoad(driver.resetGeneration);
  header.lastResetTime = RelaxedLoad(driver.lastResetTime);
  header.snapshotTime = static_cast<std::uint64_t>(kernel::QuerySystemTimePrecise());
  std::memcpy(out, &header, sizeof(header));
  if (query.kind != kRealtimeAppFlows) FillRows(tables, query, rowsAt);
  *information = size;
  return platform::STATUS_SUCCESS;
}

}  // namespace quill::drv
