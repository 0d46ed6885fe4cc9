#include "driver/flow_tracking.h"

#include <cstring>

#include "driver/address_zone.h"
#include "driver/notification.h"
#include "driver/traffic_lookup.h"
#include "platform/kernel_time.h"

namespace quill::drv {

namespace {

constexpr std::uint32_t kSystemProcessId = 4;
constexpr char16_t kSystemName[] = u"SYSTEM";
constexpr std::uint32_t kSystemNameBytes = 12;
static_assert(sizeof(kSystemName) == kSystemNameBytes + 2);

// The longest process path taken as a name, in bytes.
constexpr std::uint32_t kMaxProcessPathBytes = 65'535;

constexpr std::uint32_t kFnvOffsetBasis = 0x811C9DC5;
constexpr std::uint32_t kFnvPrime = 0x01000193;

std::uint32_t Fnv1a(const std::uint8_t* bytes, std::uint32_t length) {
  std::uint32_t hash = kFnvOffsetBasis;
  for (std::uint32_t i = 0; i < length; ++i) {
    hash ^= bytes[i];
    hash *= kFnvPrime;
  }
  return hash;
}

// The image name of the flow: "SYSTEM" for the System process, else the
// process path without its terminating NUL, else empty.
void FlowName(const FlowTrackRequest& request, std::uint32_t processId, const std::uint8_t** name,
              std::uint32_t* length) {
  *name = nullptr;
  *length = 0;
  if (processId == kSystemProcessId) {
    *name = reinterpret_cast<const std::uint8_t*>(kSystemName);
    *length = kSystemNameBytes;
    return;
  }
  if (request.processPath == nullptr || request.processPathLength > kMaxProcessPathBytes) return;
  std::uint32_t bytes = request.processPathLength;
  if (bytes >= 2 && request.processPath[bytes - 1] == 0 && request.processPath[bytes - 2] == 0) bytes -= 2;
  *name = request.processPath;
  *length = bytes;
}

template <typename Entry>
Entry* NewEntry() {
  return static_cast<Entry*>(DriverAllocate(sizeof(Entry)));
}

AppEntry* FindApp(TrafficTables& tables, std::uint32_t keyHash, std::uint32_t nameIndex, const std::uint8_t* sid,
                  std::uint32_t sidLength) {
  kernel::ListEntry& bucket = tables.apps[AppBucket(keyHash)];
  for (kernel::ListEntry* at = bucket.flink; at != &bucket; at = at->flink) {
    AppEntry* app = AppOfLink(at);
    if (app->nameIndex == nameIndex && app->identitySidLength == sidLength &&
        (sidLength == 0 || std::memcmp(app->identitySid, sid, sidLength) == 0)) {
      return app;
    }
  }
  return nullptr;
}

AppEntry* CreateApp(TrafficTables& tables, std::uint32_t keyHash, std::uint32_t nameIndex, const std::uint8_t* sid,
                    std::uint32_t sidLength, std::uint64_t now) {
  const std::uint32_t appId = tables.nextAppId++;
  auto* app = NewEntry<AppEntry>();
  if (app == nullptr) return nullptr;
  app->keyHash = keyHash;
  app->appId = appId;
  app->nameIndex = nameIndex;
  app->identitySidLength = sidLength;
  if (sidLength != 0) std::memcpy(app->identitySid, sid, sidLength);
  InitCounters(app->counters[0], now);
  InitCounters(app->counters[1], now);
  kernel::InitializeListHead(&app->flows);
  const DriverSettings& settings = Driver().settings;
  if ((kernel::InterlockedRead(settings.chartMask) & 0x2) != 0) {
    app->chart = AllocateChart(tables.chartBudget, kernel::InterlockedRead(settings.appChartSeconds));
  }
  kernel::InsertTailList(&tables.apps[AppBucket(keyHash)], &app->link);
  return app;
}

InstanceEntry* FindInstance(TrafficTables& tables, AppEntry* app, std::uint32_t processId) {
  kernel::ListEntry& bucket = tables.instances[InstanceBucket(processId)];
  for (kernel::ListEntry* at = bucket.flink; at != &bucket; at = at->flink) {
    InstanceEntry* instance = InstanceOfLink(at);
    if (instance->app == app && instance->processId == processId) return instance;
  }
  return nullptr;
}

InstanceEntry* CreateInstance(TrafficTables& tables, AppEntry* app, std::uint32_t processId, std::uint64_t now) {
  auto* instance = NewEntry<InstanceEntry>();
  if (instance == nullptr) return nullptr;
  InitCounters(instance->counters[0], now);
  InitCounters(instance->counters[1], now);
  instance->processId = processId;
  instance->appId = app->appId;
  instance->appKeyHash = app->keyHash;
  instance->app = app;
  const DriverSettings& settings = Driver().settings;
  if ((kernel::InterlockedRead(settings.chartMask) & 0x4) != 0) {
    const auto seconds = static_cast<std::uint32_t>(kernel::InterlockedRead(settings.instanceChartSeconds));
    instance->chart = AllocateChart(tables.chartBudget, seconds);
  }
  kernel::InsertTailList(&tables.instances[InstanceBucket(processId)], &instance->link);
  ++app->refCount;
  return instance;
}

FlowEntry* CreateFlow(TrafficTables& tables, const FlowTrackRequest& request, const VerdictKey& key,
                      InstanceEntry* instance, std::uint64_t now) {
  auto* flow = NewEntry<FlowEntry>();
  if (flow == nullptr) return nullptr;
  InitCounters(flow->counters, now);
  flow->flowId = request.flowHandle;
  flow->flowKind = static_cast<std::uint32_t>(request.kind);
  flow->appId = instance->appId;
  flow->flags = ClassifyAddressZone(key.ipVersion, key.remoteAddress);
  flow->interfaceIndex = request.interfaceIndex;
  flow->key = key;
  flow->userSidLength = request.userSid == nullptr ? 0 : request.userSidLength;
  if (flow->userSidLength != 0) std::memcpy(flow->userSid, request.userSid, flow->userSidLength);
  flow->compartmentId = request.compartmentId;
  flow->createdInterruptTime = kernel::QueryInterruptTime();
  flow->instance = instance;
  flow->refCount = 2;  // the table's and the platform flow context's
  const DriverSettings& settings = Driver().settings;
  if ((kernel::InterlockedRead(settings.chartMask) & 0x8) != 0) {
    flow->chart = AllocateChart(tables.chartBudget, kernel::InterlockedRead(settings.flowChartSeconds));
  }
  return flow;
}

FlowEntry* FindLiveFlowLocked(TrafficTables& tables, std::uint64_t flowId) {
  kernel::ListEntry& bucket = tables.flows[FlowBucket(flowId)];
  for (kernel::ListEntry* at = bucket.flink; at != &bucket; at = at->flink) {
    FlowEntry* flow = FlowOfLink(at);
    if (flow->flowId == flowId && flow->removed == 0) return flow;
  }
  return nullptr;
}

// Steps under the traffic-table lock: the entries up to the associated
// flow. *localIncoming tells whether the new flow raises bit 0x2.
NTSTATUS TrackFlowLocked(TrafficTables& tables, const FlowTrackRequest& request, const VerdictKey& key,
                         const std::uint8_t* name, std::uint32_t nameLength, bool* localIncoming,
                         FlowEntry** unassociated) {
  if (FlagSet(Driver().stopping)) return platform::STATUS_SUCCESS;
  std::uint32_t nameIndex = 0;
  NTSTATUS status = InternName(tables.names, name, nameLength, &nameIndex);
  if (!platform::NtSuccess(status)) return status;
  if (FindLiveFlowLocked(tables, request.flowHandle) != nullptr) return platform::STATUS_SUCCESS;

  const auto now = static_cast<std::uint64_t>(kernel::QuerySystemTimePrecise());
  const std::uint32_t sidLength = request.identitySid == nullptr ? 0 : request.identitySidLength;
  const std::uint32_t keyHash = ApplicationKeyHash(name, nameLength, request.identitySid, sidLength);
  AppEntry* app = FindApp(tables, keyHash, nameIndex, request.identitySid, sidLength);
  const bool newApp = app == nullptr;
  if (newApp) app = CreateApp(tables, keyHash, nameIndex, request.identitySid, sidLength, now);
  if (app == nullptr) return platform::STATUS_INSUFFICIENT_RESOURCES;

  InstanceEntry* instance = FindInstance(tables, app, key.processId);
  if (instance == nullptr) instance = CreateInstance(tables, app, key.processId, now);
  if (instance == nullptr) {
    if (newApp) FreeAppLocked(tables, app);
    return platform::STATUS_INSUFFICIENT_RESOURCES;
  }

  ++instance->refCount;
  FlowEntry* flow = CreateFlow(tables, request, key, instance, now);
  if (flow == nullptr) {
    ReleaseInstanceLocked(instance);
    return platform::STATUS_INSUFFICIENT_RESOURCES;
  }
  kernel::InsertTailList(&tables.flows[FlowBucket(flow->flowId)], &flow->link);
  kernel::InsertTailList(&app->flows, &flow->appLink);
  status = request.associate(request.flowHandle, request.transportLayerKey, request.transportCalloutId,
                             reinterpret_cast<std::uint64_t>(flow));
  if (!platform::NtSuccess(status)) {
    flow->removed = 1;
    kernel::RemoveEntryList(&flow->link);
    kernel::RemoveEntryList(&flow->appLink);
    *unassociated = flow;  // released twice after the lock, which frees it
    return status;
  }
  app->hasFlows = 1;
  ++app->openFlows[ZoneIndex(flow->flags)];
  *localIncoming = key.direction == 0 && request.kind == FlowKind::ReceiveAccept && flow->flags == 0;
  return platform::STATUS_SUCCESS;
}

}  // namespace

std::uint32_t ApplicationKeyHash(const std::uint8_t* name, std::uint32_t nameLength, const std::uint8_t* identitySid,
                                 std::uint32_t identitySidLength) {
  std::uint32_t hash = Fnv1a(name, nameLength) ^ identitySidLength;
  if (identitySid != nullptr && identitySidLength != 0) hash ^= Fnv1a(identitySid, identitySidLength);
  return hash;
}

NTSTATUS TrackFlow(const FlowTrackRequest& request) {
  if (request.flowHandle == 0 || request.associate == nullptr) return platform::STATUS_INVALID_PARAMETER;
  VerdictKey key = request.key;
  if (key.processId == 0) key.processId = kSystemProcessId;
  const std::uint8_t* name = nullptr;
  std::uint32_t nameLength = 0;
  FlowName(request, key.processId, &name, &nameLength);
  if (request.identityScope == 0 && key.processId != kSystemProcessId) return platform::STATUS_INVALID_SID;
  if ((request.identitySid != nullptr && request.identitySidLength > QUILL_MAX_SID_LENGTH) ||
      (request.userSid != nullptr && request.userSidLength > QUILL_MAX_SID_LENGTH)) {
    return platform::STATUS_INVALID_SID;
  }

  TrafficTables& tables = Driver().traffic;
  bool localIncoming = false;
  FlowEntry* unassociated = nullptr;
  NTSTATUS status;
  {
    kernel::SpinLockGuard guard(tables.lock);
    status = TrackFlowLocked(tables, request, key, name, nameLength, &localIncoming, &unassociated);
  }
  if (unassociated != nullptr) {
    ReleaseFlow(unassociated);
    ReleaseFlow(unassociated);
  }
  if (localIncoming) RaiseNotificationBits(QUILL_EVENT_LOCAL_INCOMING);
  return status;
}

void AccountFlowBytes(FlowEntry* flow, std::uint32_t direction, std::int64_t bytes) {
  if (flow == nullptr || bytes < 1 || direction > 1) return;
  const auto now = static_cast<std::uint64_t>(kernel::QuerySystemTimePrecise());
  const auto count = static_cast<std::uint64_t>(bytes);
  CounterAdd(flow->counters, direction, count, now);
  const std::uint32_t flags =
      direction == 0 ? kernel::InterlockedOr(flow->flags, QUILL_FLOW_RECEIVED) : kernel::InterlockedRead(flow->flags);
  const std::uint32_t zone = ZoneIndex(flags);
  DriverState& driver = Driver();
  if ((kernel::InterlockedRead(driver.settings.chartMask) & 0x8) != 0) {
    ChartAdd(kernel::InterlockedRead(flow->chart), zone, direction, count, now);
  }
  if ((flags & QUILL_FLOW_LOOPBACK) != 0) return;
  InstanceEntry* instance = flow->instance;
  CounterAdd(instance->counters[zone], direction, count, now);
  ChartAdd(instance->chart, zone, direction, count, now);
  AppEntry* app = instance->app;
  CounterAdd(app->counters[zone], direction, count, now);
  ChartAdd(app->chart, zone, direction, count, now);
  TrafficTables& tables = driver.traffic;
  CounterAdd(tables.global[zone], direction, count, now);
  ChartAdd(kernel::InterlockedRead(tables.globalChart), zone, direction, count, now);
}

FlowEntry* ReferenceLiveFlow(std::uint64_t flowId) {
  TrafficTables& tables = Driver().traffic;
  kernel::SpinLockGuard guard(tables.lock);
  FlowEntry* flow = FindLiveFlowLocked(tables, flowId);
  if (flow != nullptr) kernel::InterlockedIncrement(flow->refCount);
  return flow;
}

void RetireFlow(FlowEntry* flow) {
  DriverState& driver = Driver();
  {
    kernel::SpinLockGuard guard(driver.traffic.lock);
    FlowCloseRecordEvidenceLocked(flow);
    if (flow->removed == 0) {
      flow->removed = 1;
      kernel::RemoveEntryList(&flow->link);
      kernel::InsertTailList(&driver.traffic.closed, &flow->link);
    }
  }
  driver.workerEvent.Set();
  ReleaseFlow(flow);
}

void ReleaseExpiredClosedFlows() {
  kernel::ListEntry pruned;
  kernel::InitializeListHead(&pruned);
  {
    kernel::SpinLockGuard guard(Driver().traffic.lock);
    PruneClosedFlowsLocked(&pruned);
  }
  ReleaseFlowList(&pruned);
}

}  // namespace quill::drv
