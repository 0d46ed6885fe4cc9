// Life of the traffic-table entries: set-up and tear-down of the tables,
// lookups that take a reference (for the chart queries, which copy outside
// the lock), releases, the close step and the pruning of closed flows.
//
// Functions named ...Locked run with the traffic-table lock held; all others
// take it themselves and must be called without it.
#pragma once

#include <cstdint>

#include "driver/driver_state.h"

namespace quill::drv {

// Empty tables, both global counter blocks created at `now`, and the global
// chart when the chart mask has 0x1. Part of InitDriverState.
void InitTrafficTables(std::uint64_t now);

// The application, instance or flow (live table first, then the closed
// list) with a reference taken, or null. Release each with its release.
AppEntry* ReferenceApp(std::uint32_t appId);
InstanceEntry* ReferenceInstance(std::uint32_t appId, std::uint32_t processId);
FlowEntry* ReferenceFlow(std::uint64_t flowId);
void ReleaseApp(AppEntry* app);
void ReleaseInstance(InstanceEntry* instance);

// The application with this id, or null; no reference is taken.
AppEntry* FindAppLocked(TrafficTables& tables, std::uint32_t appId);

// Drops one flow reference; the last one releases its instance (under the
// lock), frees its chart and the flow. The flow must be off every list by
// then.
void ReleaseFlow(FlowEntry* flow);
// Drops the reference of every flow on `list` (linked by FlowEntry::link).
void ReleaseFlowList(kernel::ListEntry* list);

// Instance and application releases under the lock: an instance at 0 leaves
// its bucket and releases its application; an application at 0 is freed
// only while the driver stops.
void ReleaseInstanceLocked(InstanceEntry* instance);
void ReleaseAppLocked(AppEntry* app);

// Unlinks the application from its bucket and frees it with its chart; the
// caller knows that nothing refers to it any more.
void FreeAppLocked(TrafficTables& tables, AppEntry* app);

// The close step: the application's open-flow count of the flow's zone
// drops once, 0x4 is set, the close time is set once and the first close
// is offered to the reply-evidence ring.
void FlowCloseRecordEvidenceLocked(FlowEntry* flow);

// Moves every closed flow whose retention has passed, in list order, off
// the closed list and its application's flow list onto `out` (an
// initialized list head); the caller releases them after the lock.
void PruneClosedFlowsLocked(kernel::ListEntry* out);

// Tear-down: every live flow closed, marked removed and moved to `live`,
// every closed flow moved to `closed`, both off their application's list.
void DetachAllFlowsLocked(kernel::ListEntry* live, kernel::ListEntry* closed);

// Tear-down, after every flow is released: frees every application and
// instance entry with its chart, the names table and the global chart.
void FreeTrafficTables();

}  // namespace quill::drv
