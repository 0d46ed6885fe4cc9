#include "driver/chart_backfill.h"

#include "driver/traffic_lookup.h"

namespace quill::drv {

namespace {

// The first live flow of the bucket without a chart, with a reference
// taken; null when every flow has one.
FlowEntry* ReferenceFlowWithoutChart(TrafficTables& tables, kernel::ListEntry& bucket) {
  kernel::SpinLockGuard lock(tables.lock);
  for (kernel::ListEntry* at = bucket.flink; at != &bucket; at = at->flink) {
    FlowEntry* flow = FlowOfLink(at);
    if (flow->removed != 0 || kernel::InterlockedRead(flow->chart) != nullptr) continue;
    kernel::InterlockedIncrement(flow->refCount);
    return flow;
  }
  return nullptr;
}

// Installs `chart` in `slot` unless a chart got there first; false when it
// lost (and the chart was freed).
bool InstallChart(TrafficTables& tables, TrafficChart*& slot, TrafficChart* chart) {
  if (kernel::InterlockedCompareExchange(slot, chart, static_cast<TrafficChart*>(nullptr)) == nullptr) return true;
  FreeChart(tables.chartBudget, chart);
  return false;
}

}  // namespace

void GiveLiveFlowsCharts(std::uint32_t seconds) {
  TrafficTables& tables = Driver().traffic;
  for (auto& bucket : tables.flows) {
    while (FlowEntry* flow = ReferenceFlowWithoutChart(tables, bucket)) {
      TrafficChart* chart = AllocateChart(tables.chartBudget, seconds);
      if (chart != nullptr) InstallChart(tables, flow->chart, chart);
      ReleaseFlow(flow);
      if (chart == nullptr) break;
    }
  }
}

void EnsureGlobalChart(std::uint32_t seconds) {
  TrafficTables& tables = Driver().traffic;
  if (kernel::InterlockedRead(tables.globalChart) != nullptr) return;
  TrafficChart* chart = AllocateChart(tables.chartBudget, seconds);
  if (chart != nullptr) InstallChart(tables, tables.globalChart, chart);
}

}  // namespace quill::drv
