// The traffic tables: applications (64 buckets), process instances (64),
// flows (256), the closed-flow list, the names table, the global counters
// and chart. All structure (lists, reference counts of applications and
// instances, the names table) is guarded by the one traffic-table lock;
// counters, flow flags, chart pointers and flow reference counts are atomic
// cells that change without it.
//
// This header includes no other driver header, so driver_state.h can embed
// the tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/names_table.h"
#include "driver/traffic_chart.h"
#include "driver/traffic_counters.h"
#include "driver/verdict_key.h"
#include "platform/kernel_list.h"
#include "platform/kernel_sync.h"
#include "quilldrv/control_interface.h"

namespace quill::drv {

namespace kernel = quill::platform::kernel;

inline constexpr std::uint32_t kAppBuckets = 64;
inline constexpr std::uint32_t kInstanceBuckets = 64;
inline constexpr std::uint32_t kFlowBuckets = 256;

enum class FlowKind : std::uint32_t { Connect = 1, ReceiveAccept = 2, Listen = 3 };


struct InstanceEntry;

// One program under one identity: (name index, identity SID).
struct AppEntry {
  kernel::ListEntry link;  // its bucket
  std::uint32_t keyHash;
  std::uint32_t appId;
  std::uint32_t nameIndex;
  std::uint32_t identitySidLength;
  std::uint8_t identitySid[QUILL_MAX_SID_LENGTH];
  CounterHandle counters[2];  // zone 0, zone 1
  TrafficChart* chart;
  std::int32_t refCount;       // live instances plus lookups in progress (lock)
  kernel::ListEntry flows;     // FlowEntry::appLink, live and retained closed (lock)
  std::int32_t openFlows[2];   // per zone index (lock)
  std::uint8_t hasFlows;       // (lock)
};

// One process of an application: (application, process id).
struct InstanceEntry {
  kernel::ListEntry link;  // its bucket
  CounterHandle counters[2];
  std::uint32_t processId;
  std::uint32_t appId;
  std::uint32_t appKeyHash;
  TrafficChart* chart;
  std::int32_t refCount;  // its flows plus lookups (lock)
  AppEntry* app;
};

struct FlowEntry {
  kernel::ListEntry link;     // its flow bucket, or the closed list (lock)
  kernel::ListEntry appLink;  // the application's flow list (lock)
  CounterHandle counters;
  std::uint64_t flowId;  // the platform's flow handle
  std::uint32_t flowKind;
  std::uint32_t appId;
  std::uint32_t flags;  // QUILL_FLOW_*; 0x8 set atomically while counting
  std::uint32_t interfaceIndex;
  VerdictKey key;  // direction, IP version, protocol, ports, addresses, process id
  std::uint32_t userSidLength;
  std::uint8_t userSid[QUILL_MAX_SID_LENGTH];
  TrafficChart* chart;  // atomic: installed later by a chart-mask change
  std::int32_t refCount;  // atomic: the table's and the platform's, plus lookups
  std::int32_t removed;   // left the flow table (lock)
  std::uint64_t closeTime;  // system time, set once (lock)
  std::uint32_t compartmentId;
  std::uint64_t createdInterruptTime;
  InstanceEntry* instance;
};

struct TrafficTables {
  kernel::SpinLock lock;
  kernel::ListEntry apps[kAppBuckets];            // lock
  kernel::ListEntry instances[kInstanceBuckets];  // lock
  kernel::ListEntry flows[kFlowBuckets];          // lock
  kernel::ListEntry closed;                       // lock; oldest close first
  NamesTable names;                               // lock
  std::uint32_t nextAppId = 0;                    // lock
  CounterHandle global[2] = {};                   // zone 0, zone 1
  TrafficChart* globalChart = nullptr;            // atomic
  ChartBudget chartBudget;
};

inline std::uint32_t AppBucket(std::uint32_t keyHash) { return keyHash % kAppBuckets; }
inline std::uint32_t InstanceBucket(std::uint32_t processId) { return processId % kInstanceBuckets; }
inline std::uint32_t FlowBucket(std::uint64_t flowId) {
  return static_cast<std::uint32_t>(((flowId >> 32) ^ flowId) % kFlowBuckets);
}
inline std::uint32_t ZoneIndex(std::uint32_t flowFlags) { return flowFlags & QUILL_FLOW_INTERNET; }

// The entries behind their list links.
inline AppEntry* AppOfLink(kernel::ListEntry* link) {
  return kernel::ContainingRecord<AppEntry>(link, offsetof(AppEntry, link));
}
inline InstanceEntry* InstanceOfLink(kernel::ListEntry* link) {
  return kernel::ContainingRecord<InstanceEntry>(link, offsetof(InstanceEntry, link));
}
inline FlowEntry* FlowOfLink(kernel::ListEntry* link) {
  return kernel::ContainingRecord<FlowEntry>(link, offsetof(FlowEntry, link));
}
inline FlowEntry* FlowOfAppLink(kernel::ListEntry* appLink) {
  return kernel::ContainingRecord<FlowEntry>(appLink, offsetof(FlowEntry, appLink));
}


}  // namespace quill::drv
