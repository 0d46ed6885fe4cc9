#include "driver/node_snapshot.h"

#include <cstring>

#include "driver/traffic_lookup.h"

namespace quill::drv {

namespace {

constexpr std::uint32_t kAllApps = 0xFFFFFFFF;


template <typename Visit>
void ForEach(kernel::ListEntry& list, Visit visit) {
  for (kernel::ListEntry* at = list.flink; at != &list; at = at->flink) visit(at);
}

bool IdentityQualifies(const AppEntry* app, std::uint32_t sinceAppId) {
  return sinceAppId == kAllApps || app->appId > sinceAppId;
}

// What the snapshot holds, counted under the lock.
struct NodeLayout {
  bool apps = false, instances = false, flows = false, identities = false;
  std::uint32_t appCount = 0, instanceCount = 0, flowCount = 0, identityCount = 0;
  std::uint32_t namesStart = 0, namesLength = 0;
  std::uint64_t size = 0;
};

NodeLayout Measure(TrafficTables& tables, const QUILL_NODE_QUERY& query) {
  NodeLayout layout;
  layout.apps = (query.sections & QUILL_SECTION_APPS) != 0;
  layout.instances = (query.sections & QUILL_SECTION_INSTANCES) != 0;
  layout.flows = (query.sections & QUILL_SECTION_FLOWS) != 0;
  layout.identities = (query.sections & (QUILL_SECTION_IDENTITIES | QUILL_SECTION_APPS)) != 0;
  std::uint32_t apps = 0;
  for (auto& bucket : tables.apps) {
    ForEach(bucket, [&](kernel::ListEntry* at) {
      ++apps;
      if (layout.identities && IdentityQualifies(AppOfLink(at), query.sinceAppId)) ++layout.identityCount;
    });
  }
  if (layout.apps) layout.appCount = apps;
  if (layout.instances) {
    for (auto& bucket : tables.instances) ForEach(bucket, [&](kernel::ListEntry*) { ++layout.instanceCount; });
  }
  if (layout.flows) {
    for (auto& bucket : tables.flows) ForEach(bucket, [&](kernel::ListEntry*) { ++layout.flowCount; });
    ForEach(tables.closed, [&](kernel::ListEntry*) { ++layout.flowCount; });
  }
  const NamesTable& names = tables.names;
  std::uint32_t start = 0;
  if (layout.identities && query.knownNameCount < names.count && NameEntryOffset(names, query.knownNameCount, &start) &&
      NameEntryOffset(names, names.count, &layout.namesLength)) {
    layout.namesStart = start;
    layout.namesLength -= start;
  } else {
    layout.namesLength = 0;
  }
  layout.size = sizeof(QUILL_NODE_SNAPSHOT) + std::uint64_t{sizeof(QUILL_NODE_APP)} * layout.appCount +
                std::uint64_t{sizeof(QUILL_NODE_IDENTITY)} * layout.identityCount +
                std::uint64_t{sizeof(QUILL_NODE_INSTANCE)} * layout.instanceCount +
                std::uint64_t{sizeof(QUILL_NODE_FLOW)} * layout.flowCount + layout.namesLength;
  return layout;
}

void FillApp(AppEntry* app, TakeDeltas take, QUILL_NODE_APP* record) {
  *record = QUILL_NODE_APP{};
  record->keyHash = app->keyHash;
  record->appId = app->appId;
  record->nameIndex = app->nameIndex;
  record->identitySidLength = app->identitySidLength;
  std::memcpy(record->identitySid, app->identitySid, app->identitySidLength);
  record->local = ReadCounters(app->counters[0], take);
  record->internet = ReadCounters(app->counters[1], take);
}

void FillInstance(InstanceEntry* instance, TakeDeltas take, QUILL_NODE_INSTANCE* record) {
  *record = QUILL_NODE_INSTANCE{};
  record->local = ReadCounters(instance->counters[0], take);
  record->internet = ReadCounters(instance->counters[1], take);
  record->processId = instance->processId;
  record->appId = instance->appId;
  record->appKeyHash = instance->appKeyHash;
}

void FillFlow(FlowEntry* flow, TakeDeltas take, QUILL_NODE_FLOW* record) {
  *record = QUILL_NODE_FLOW{};
  record->counters = ReadCounters(flow->counters, take);
  record->flowId = flow->flowId;
  record->flowKind = flow->flowKind;
  record->appId = flow->appId;
  record->flags = kernel::InterlockedRead(flow->flags);
  record->interfaceIndex = flow->interfaceIndex;
  record->direction = flow->key.direction;
  record->protocol = flow->key.protocol;
  record->ipVersion = flow->key.ipVersion;
  record->localPort = flow->key.localPort;
  record->remotePort = flow->key.remotePort;
  std::memcpy(record->localAddress, flow->key.localAddress, 16);
  std::memcpy(record->remoteAddress, flow->key.remoteAddress, 16);
  record->userSidLength = flow->userSidLength;
  std::memcpy(record->userSid, flow->userSid, flow->userSidLength);
}

// Records are written through a zeroed local copy: the output has no
// alignment promise beyond the system buffer's start.
template <typename Record>
void Put(std::uint8_t* base, std::uint32_t* at, const Record& record) {
  std::memcpy(base + *at, &record, sizeof(record));
  *at += sizeof(record);
}

void Fill(TrafficTables& tables, const QUILL_NODE_QUERY& query, const NodeLayout& layout, std::uint8_t* out) {
  const TakeDeltas take = query.takeDeltas != 0 ? TakeDeltas::Yes : TakeDeltas::No;
  QUILL_NODE_SNAPSHOT header{};
  header.totalSize = static_cast<std::uint32_t>(layout.size);
  header.nameCount = tables.names.count;
  header.appCount = layout.appCount;
  header.instanceCount = layout.instanceCount;
  header.flowCount = layout.flowCount;
  header.identityCount = layout.identityCount;
  header.namesLength = layout.namesLength;
  header.localTotals = ReadCounters(tables.global[0], take);
  header.internetTotals = ReadCounters(tables.global[1], take);

  std::uint32_t at = sizeof(QUILL_NODE_SNAPSHOT);
  if (layout.apps) {
    header.appsOffset = at;
    for (auto& bucket : tables.apps) {
      ForEach(bucket, [&](kernel::ListEntry* entry) {
        QUILL_NODE_APP record;
        FillApp(AppOfLink(entry), take, &record);
        Put(out, &at, record);
      });
    }
  }
  if (layout.instances) {
    header.instancesOffset = at;
    for (auto& bucket : tables.instances) {
      ForEach(bucket, [&](kernel::ListEntry* entry) {
        QUILL_NODE_INSTANCE record;
        FillInstance(InstanceOfLink(entry), take, &record);
        Put(out, &at, record);
      });
    }
  }
  if (layout.flows) {
    header.flowsOffset = at;
    const auto putFlow = [&](kernel::ListEntry* entry) {
      QUILL_NODE_FLOW record;
      FillFlow(FlowOfLink(entry), take, &record);
      Put(out, &at, record);
    };
    for (auto& bucket : tables.flows) ForEach(bucket, putFlow);
    ForEach(tables.closed, putFlow);
  }
  if (layout.identityCount != 0) {
    header.identitiesOffset = at;
    for (auto& bucket : tables.apps) {
      ForEach(bucket, [&](kernel::ListEntry* entry) {
        const AppEntry* app = AppOfLink(entry);
        if (!IdentityQualifies(app, query.sinceAppId)) return;
        QUILL_NODE_IDENTITY record{};
        record.appId = app->appId;
        record.nameIndex = app->nameIndex;
        record.identitySidLength = app->identitySidLength;
        std::memcpy(record.identitySid, app->identitySid, app->identitySidLength);
        Put(out, &at, record);
      });
    }
  }
  if (layout.namesLength != 0) {
    header.namesOffset = at;
    std::memcpy(out + at, tables.names.area + layout.namesStart, layout.namesLength);
  }
  std::memcpy(out, &header, sizeof(header));
}

}  // namespace

QUILL_NODE_QUERY DefaultNodeQuery() {
  QUILL_NODE_QUERY query{};
  query.sinceAppId = kAllApps;
  query.knownNameCount = 0;
  query.sections = QUILL_SECTION_DEFAULT;
  query.takeDeltas = 0;
  return query;
}

NTSTATUS QueryNodeSnapshot(void* output, std::size_t outputLength, const QUILL_NODE_QUERY& query,
                           std::uint32_t* information, std::uint32_t* neededSize) {
  TrafficTables& tables = Driver().traffic;
  kernel::ListEntry pruned;
  kernel::InitializeListHead(&pruned);
  {
    kernel::SpinLockGuard guard(tables.lock);
    const NodeLayout layout = Measure(tables, query);
    if (layout.size > UINT32_MAX) return platform::STATUS_INTEGER_OVERFLOW;
    if (output == nullptr || outputLength < layout.size) {
      *neededSize = static_cast<std::uint32_t>(layout.size);
      return platform::STATUS_BUFFER_TOO_SMALL;
    }
    Fill(tables, query, layout, static_cast<std::uint8_t*>(output));
    *information = static_cast<std::uint32_t>(layout.size);
    PruneClosedFlowsLocked(&pruned);
  }
  ReleaseFlowList(&pruned);
  return platform::STATUS_SUCCESS;
}

}  // namespace quill::drv
