#include "driver/traffic_lookup.h"

#include <cstring>

#include "driver/reply_evidence.h"
#include "platform/kernel_time.h"

namespace quill::drv {

namespace {

FlowEntry* FindFlowIn(kernel::ListEntry& list, std::uint64_t flowId) {
  for (kernel::ListEntry* at = list.flink; at != &list; at = at->flink) {
    if (FlowOfLink(at)->flowId == flowId) return FlowOfLink(at);
  }
  return nullptr;
}

void FreeFlow(FlowEntry* flow) {
  FreeChart(Driver().traffic.chartBudget,
            kernel::InterlockedExchange(flow->chart, static_cast<TrafficChart*>(nullptr)));
  DriverFree(flow);
}

ReplyEvidenceFlow EvidenceOf(FlowEntry* flow) {
  ReplyEvidenceFlow evidence;
  evidence.flowId = flow->flowId;
  evidence.direction = flow->key.direction;
  evidence.zoneFlags = kernel::InterlockedRead(flow->flags);
  evidence.ipVersion = flow->key.ipVersion;
  evidence.protocol = flow->key.protocol;
  evidence.interfaceIndex = flow->interfaceIndex;
  evidence.compartmentId = flow->compartmentId;
  evidence.localPort = flow->key.localPort;
  evidence.remotePort = flow->key.remotePort;
  std::memcpy(evidence.localAddress, flow->key.localAddress, 16);
  std::memcpy(evidence.remoteAddress, flow->key.remoteAddress, 16);
  evidence.lastSendTime = kernel::InterlockedRead(flow->counters.lastByteTime[1]);
  evidence.firstSeen = flow->counters.block.firstSeen;
  evidence.closeTime = flow->closeTime;
  evidence.createdInterruptTime = flow->createdInterruptTime;
  return evidence;
}

// Whether a closed flow may leave: it has a close time, its retention has
// passed, and (while a connected service wants them) its deltas were taken.
bool MayPrune(FlowEntry* flow, std::uint64_t now) {
  if (flow->closeTime == 0) return false;
  DriverState& driver = Driver();
  const std::int32_t retention = kernel::InterlockedRead(driver.settings.cnnRetentionDelaySeconds);
  if (retention != 0 &&
      static_cast<std::int64_t>(now - flow->closeTime) < std::int64_t{retention} * 10'000'000) {
    return false;
  }
  if (FlagSet(driver.serviceConnected) && kernel::InterlockedRead(driver.settings.keepClosedFlowsUntilRead) != 0 &&
      HasDeltas(flow->counters)) {
    return false;
  }
  return true;
}

}  // namespace

void FreeAppLocked(TrafficTables& tables, AppEntry* app) {
  kernel::RemoveEntryList(&app->link);
  FreeChart(tables.chartBudget, app->chart);
  DriverFree(app);
}

AppEntry* FindAppLocked(TrafficTables& tables, std::uint32_t appId) {
  for (auto& bucket : tables.apps) {
    for (kernel::ListEntry* at = bucket.flink; at != &bucket; at = at->flink) {
      if (AppOfLink(at)->appId == appId) return AppOfLink(at);
    }
  }
  return nullptr;
}

void InitTrafficTables(std::uint64_t now) {
  TrafficTables& tables = Driver().traffic;
  for (auto& bucket : tables.apps) kernel::InitializeListHead(&bucket);
  for (auto& bucket : tables.instances) kernel::InitializeListHead(&bucket);
  for (auto& bucket : tables.flows) kernel::InitializeListHead(&bucket);
  kernel::InitializeListHead(&tables.closed);
  tables.names = NamesTable{};
  tables.nextAppId = 0;
  for (auto& counters : tables.global) InitCounters(counters, now);
  tables.chartBudget = ChartBudget{};
  tables.globalChart = nullptr;
  const DriverSettings& settings = Driver().settings;
  if ((settings.chartMask & 0x1) != 0) tables.globalChart = AllocateChart(tables.chartBudget, settings.globalChartSeconds);
}

AppEntry* ReferenceApp(std::uint32_t appId) {
  TrafficTables& tables = Driver().traffic;
  kernel::SpinLockGuard guard(tables.lock);
  AppEntry* app = FindAppLocked(tables, appId);
  if (app != nullptr) ++app->refCount;
  return app;
}

InstanceEntry* ReferenceInstance(std::uint32_t appId, std::uint32_t processId) {
  TrafficTables& tables = Driver().traffic;
  kernel::SpinLockGuard guard(tables.lock);
  kernel::ListEntry& bucket = tables.instances[InstanceBucket(processId)];
  for (kernel::ListEntry* at = bucket.flink; at != &bucket; at = at->flink) {
    InstanceEntry* instance = InstanceOfLink(at);
    if (instance->appId == appId && instance->processId == processId) {
      ++instance->refCount;
      return instance;
    }
  }
  return nullptr;
}

FlowEntry* ReferenceFlow(std::uint64_t flowId) {
  TrafficTables& tables = Driver().traffic;
  kernel::SpinLockGuard guard(tables.lock);
  FlowEntry* flow = FindFlowIn(tables.flows[FlowBucket(flowId)], flowId);
  if (flow == nullptr) flow = FindFlowIn(tables.closed, flowId);
  if (flow != nullptr) kernel::InterlockedIncrement(flow->refCount);
  return flow;
}

void ReleaseApp(AppEntry* app) {
  kernel::SpinLockGuard guard(Driver().traffic.lock);
  ReleaseAppLocked(app);
}

void ReleaseInstance(InstanceEntry* instance) {
  kernel::SpinLockGuard guard(Driver().traffic.lock);
  ReleaseInstanceLocked(instance);
}

void ReleaseAppLocked(AppEntry* app) {
  if (--app->refCount == 0 && FlagSet(Driver().stopping)) FreeAppLocked(Driver().traffic, app);
}

void ReleaseInstanceLocked(InstanceEntry* instance) {
  if (--instance->refCount != 0) return;
  TrafficTables& tables = Driver().traffic;
  kernel::RemoveEntryList(&instance->link);
  FreeChart(tables.chartBudget, instance->chart);
  AppEntry* app = instance->app;
  DriverFree(instance);
  ReleaseAppLocked(app);
}

void ReleaseFlow(FlowEntry* flow) {
  if (kernel::InterlockedDecrement(flow->refCount) != 0) return;
  if (flow->instance != nullptr) {
    kernel::SpinLockGuard guard(Driver().traffic.lock);
    ReleaseInstanceLocked(flow->instance);
  }
  FreeFlow(flow);
}

// The instances of all the flows whose last reference goes are released
// under one hold of the lock: a list can hold thousands of pruned flows, and
// taking the lock for each queues every one behind the classify paths.
void ReleaseFlowList(kernel::ListEntry* list) {
  kernel::ListEntry ended;
  kernel::InitializeListHead(&ended);
  while (!kernel::IsListEmpty(list)) {
    FlowEntry* flow = FlowOfLink(kernel::RemoveHeadList(list));
    if (kernel::InterlockedDecrement(flow->refCount) == 0) kernel::InsertTailList(&ended, &flow->link);
  }
  if (kernel::IsListEmpty(&ended)) return;
  {
    kernel::SpinLockGuard guard(Driver().traffic.lock);
    for (kernel::ListEntry* at = ended.flink; at != &ended; at = at->flink) {
      if (FlowOfLink(at)->instance != nullptr) ReleaseInstanceLocked(FlowOfLink(at)->instance);
    }
  }
  while (!kernel::IsListEmpty(&ended)) FreeFlow(FlowOfLink(kernel::RemoveHeadList(&ended)));
}

void FlowCloseRecordEvidenceLocked(FlowEntry* flow) {
  const std::uint32_t flags = kernel::InterlockedOr(flow->flags, QUILL_FLOW_CLOSED);
  if ((flags & QUILL_FLOW_CLOSED) == 0 && flow->instance != nullptr) {
    --flow->instance->app->openFlows[ZoneIndex(flags)];
  }
  if (flow->closeTime != 0) return;
  flow->closeTime = static_cast<std::uint64_t>(kernel::QuerySystemTimePrecise());
  ReplyEvidenceRecordClose(EvidenceOf(flow));
}

void PruneClosedFlowsLocked(kernel::ListEntry* out) {
  TrafficTables& tables = Driver().traffic;
  const auto now = static_cast<std::uint64_t>(kernel::QuerySystemTimePrecise());
  for (kernel::ListEntry* at = tables.closed.flink; at != &tables.closed;) {
    FlowEntry* flow = FlowOfLink(at);
    at = at->flink;
    if (!MayPrune(flow, now)) continue;
    kernel::RemoveEntryList(&flow->link);
    if (flow->appLink.flink != nullptr) kernel::RemoveEntryList(&flow->appLink);
    kernel::InsertTailList(out, &flow->link);
  }
}

void DetachAllFlowsLocked(kernel::ListEntry* live, kernel::ListEntry* closed) {
  TrafficTables& tables = Driver().traffic;
  for (auto& bucket : tables.flows) {
    while (!kernel::IsListEmpty(&bucket)) {
      FlowEntry* flow = FlowOfLink(kernel::RemoveHeadList(&bucket));
      FlowCloseRecordEvidenceLocked(flow);
      flow->removed = 1;
      if (flow->appLink.flink != nullptr) kernel::RemoveEntryList(&flow->appLink);
      kernel::InsertTailList(live, &flow->link);
    }
  }
  while (!kernel::IsListEmpty(&tables.closed)) {
    FlowEntry* flow = FlowOfLink(kernel::RemoveHeadList(&tables.closed));
    if (flow->appLink.flink != nullptr) kernel::RemoveEntryList(&flow->appLink);
    kernel::InsertTailList(closed, &flow->link);
  }
}

void FreeTrafficTables() {
  TrafficTables& tables = Driver().traffic;
  kernel::SpinLockGuard guard(tables.lock);
  for (auto& bucket : tables.instances) {
    while (!kernel::IsListEmpty(&bucket)) {
      InstanceEntry* instance = InstanceOfLink(kernel::RemoveHeadList(&bucket));
      FreeChart(tables.chartBudget, instance->chart);
      DriverFree(instance);
    }
  }
  for (auto& bucket : tables.apps) {
    while (!kernel::IsListEmpty(&bucket)) FreeAppLocked(tables, AppOfLink(bucket.flink));
  }
  FreeNames(tables.names);
  FreeChart(tables.chartBudget, kernel::InterlockedExchange(tables.globalChart, static_cast<TrafficChart*>(nullptr)));
}

}  // namespace quill::drv
