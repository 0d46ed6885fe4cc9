#include "driver/counter_reset.h"

#include "driver/driver_state.h"
#include "driver/traffic_lookup.h"
#include "platform/kernel_time.h"

namespace quill::drv {

namespace {

// An application with no live process left and nothing the service has not
// taken yet; nothing else refers to it.
bool Idle(AppEntry* app) {
  return app->refCount == 0 && !HasDeltas(app->counters[0]) && !HasDeltas(app->counters[1]);
}

void ResetApplicationsLocked(TrafficTables& tables) {
  for (auto& bucket : tables.apps) {
    for (kernel::ListEntry* at = bucket.flink; at != &bucket;) {
      AppEntry* app = AppOfLink(at);
      at = at->flink;
      ClearTotals(app->counters[0]);
      ClearTotals(app->counters[1]);
      app->hasFlows = app->openFlows[0] > 0 || app->openFlows[1] > 0 ? 1 : 0;
      if (Idle(app)) FreeAppLocked(tables, app);
    }
  }
}

void ResetFlowList(kernel::ListEntry& list) {
  for (kernel::ListEntry* at = list.flink; at != &list; at = at->flink) {
    ClearTotals(FlowOfLink(at)->counters);
  }
}

}  // namespace

void ResetAllCounters() {
  DriverState& driver = Driver();
  TrafficTables& tables = driver.traffic;
  kernel::SpinLockGuard lock(tables.lock);
  ClearTotals(tables.global[0]);
  ClearTotals(tables.global[1]);
  ResetApplicationsLocked(tables);
  for (auto& bucket : tables.instances) {
    for (kernel::ListEntry* at = bucket.flink; at != &bucket; at = at->flink) {
      InstanceEntry* instance = InstanceOfLink(at);
      ClearTotals(instance->counters[0]);
      ClearTotals(instance->counters[1]);
    }
  }
  for (auto& bucket : tables.flows) ResetFlowList(bucket);
  ResetFlowList(tables.closed);
  kernel::InterlockedIncrement(driver.resetGeneration);
  kernel::InterlockedExchange(driver.lastResetTime, static_cast<std::uint64_t>(kernel::QuerySystemTimePrecise()));
}

}  // namespace quill::drv
