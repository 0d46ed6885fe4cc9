// The one driver-wide state of quilldrv (static storage, no per-device
// context) and the driver's pool allocation. Flags and settings are 32-bit
// cells changed with interlocked exchange and read atomically, so classify
// paths need no lock; every shared structure has its own spin lock.
#pragma once

#include <cstdint>

#include "driver/traffic_tables.h"
#include "platform/kernel_framework.h"
#include "platform/kernel_list.h"
#include "platform/kernel_pool.h"
#include "platform/kernel_sync.h"
#include "platform/kernel_thread.h"
#include "platform/kernel_wfp.h"
#include "quilldrv/control_interface.h"

namespace quill::drv {

namespace kernel = quill::platform::kernel;
using quill::platform::NTSTATUS;

inline constexpr std::uint32_t kDriverPoolTag = kernel::PoolTag("qlMR");
static_assert(kDriverPoolTag == 0x524D6C71);

// Slots of the discard ring: its largest and its default capacity.
inline constexpr std::uint32_t kDiscardRingSlots = 4096;

// Defaults at load, and what an out-of-range setting becomes
// (driver/driver_settings.h).
inline constexpr std::uint32_t kDefaultDiscardBatch = 256;
inline constexpr std::uint32_t kDefaultGlobalChartSeconds = 1800;
inline constexpr std::uint32_t kDefaultAppChartSeconds = 1200;
inline constexpr std::uint32_t kDefaultInstanceChartSeconds = 600;
inline constexpr std::uint32_t kDefaultFlowChartSeconds = 300;

// Settings in force; each a 32-bit cell (interlocked exchange and read).
struct DriverSettings {
  std::uint32_t keepClosedFlowsUntilRead = 1;
  std::int32_t cnnRetentionDelaySeconds = 60;
  std::uint32_t discardTelemetryEnabled = 0;
  std::uint32_t discardRingCapacity = kDiscardRingSlots;
  std::uint32_t discardBatchLimit = kDefaultDiscardBatch;
  std::uint32_t chartMask = 0x3;
  std::uint32_t globalChartSeconds = kDefaultGlobalChartSeconds;
  std::uint32_t appChartSeconds = kDefaultAppChartSeconds;
  std::uint32_t instanceChartSeconds = kDefaultInstanceChartSeconds;
  std::uint32_t flowChartSeconds = kDefaultFlowChartSeconds;
};

// Event bits not yet delivered, and the manual queue of parked WAIT_EVENT
// requests.
struct NotificationState {
  kernel::SpinLock lock;
  kernel::FxQueue* queue = nullptr;
  std::uint64_t eventBits = 0;  // lock
  std::uint64_t value = 0;      // lock
};

// Held ask requests, oldest first, at most kMaxHeldRequests.
struct HeldRequestState {
  kernel::SpinLock lock;
  kernel::ListEntry list;   // lock
  std::int32_t count = 0;   // lock (written), interlocked reads elsewhere
  std::uint64_t nextRequestId = 1;  // incremented before use: the first id is 2
  std::int32_t reinjectionsInFlight = 0;
  kernel::KernelEvent reinjectionIdle;  // signalled while none is in flight
  // Remembered verdicts (driver/verdict_cache.h), oldest first.
  kernel::ListEntry verdictCache;  // lock
  std::int32_t verdictCount = 0;   // lock
};

// ---- Discard telemetry, reply evidence and local prefixes ----
// (driver/discard_ring.h, driver/reply_evidence.h, driver/driver_settings.h)

// Discarded packets and connections, oldest at `head`. The effective
// capacity is settings.discardRingCapacity (1 to kDiscardRingSlots).
struct DiscardRingState {
  kernel::SpinLock lock;
  QUILL_DISCARD_RECORD records[kDiscardRingSlots];  // lock
  std::uint32_t head = 0;                           // lock
  std::uint32_t count = 0;                          // lock
  std::uint64_t receivedEventCount = 0;   // interlocked; since load
  std::uint64_t droppedEventCount = 0;    // lock; since the last drain
  std::uint64_t coalescedEventCount = 0;  // lock; since the last drain
  std::uint64_t queueHighWaterMark = 0;   // lock; since load
  // Event times of the drops since the last drain (lock).
  std::uint64_t firstDropTime = 0;
  std::uint64_t lastDropTime = 0;
};

// One evidence slot: the record as replied, then the slot's sequence number
// (0 while never used) and the clocks at the flow's close.
struct ReplyEvidenceSlot {
  QUILL_REPLY_EVIDENCE_RECORD record;
  std::uint64_t sequence;
  std::uint64_t closeTime;           // system time
  std::uint64_t closeInterruptTime;  // interrupt time
};
static_assert(sizeof(ReplyEvidenceSlot) == 96);

struct ReplyEvidenceState {
  kernel::SpinLock lock;
  ReplyEvidenceSlot slots[QUILL_REPLY_EVIDENCE_CAPACITY];  // lock
  std::uint64_t sequence = 0;          // lock; records ever written
  std::uint64_t overwrittenCount = 0;  // lock; records overwritten while younger than 1920 s
};

// Prefixes counted as local network (settings group 0x20). Zone
// classification takes this lock inside the traffic-table lock.
struct LocalPrefixState {
  kernel::SpinLock lock;
  QUILL_LOCAL_PREFIX prefixes[QUILL_MAX_LOCAL_PREFIXES] = {};  // lock
  std::uint32_t count = 0;                                     // lock
};

// ---- end of discard telemetry, reply evidence and local prefixes ----

struct DriverState {
  std::int32_t serviceConnected = 0;
  std::int32_t powerTransition = 0;
  std::int32_t stopping = 0;
  std::int32_t workerStop = 0;
  std::int32_t openHandle = 0;  // claimed by the one admitted open

  kernel::KernelEvent workerEvent;
  kernel::SystemThread* workerThread = nullptr;

  NotificationState notification;
  DriverSettings settings;
  HeldRequestState held;
  // ---- Filtering-engine registration (driver/wfp_registration.h) ----
  kernel::InjectionHandle injectionHandle = nullptr;
  platform::WfpHandle plainSession = 0;    // provider and sublayer
  platform::WfpHandle dynamicSession = 0;  // the driver's callouts and filters
  // ---- end of filtering-engine registration ----

  // Discard telemetry, reply evidence, local prefixes: each its own lock.
  DiscardRingState discards;
  ReplyEvidenceState replyEvidence;
  LocalPrefixState localPrefixes;

  // ---- Traffic tables (driver/traffic_tables.h, driver/flow_tracking.h) ----
  // Applications, instances, flows, closed flows, names, the global counter
  // blocks (zone 0, zone 1) and chart, under the traffic-table lock; and the
  // stamps of the counters' creation and resets.
  TrafficTables traffic;
  std::uint64_t driverStartTime = 0;
  std::uint64_t resetGeneration = 0;
  std::uint64_t lastResetTime = 0;

  // Driver runtime: the pool to allocate from and whether it comes zeroed.
  kernel::PoolType poolType = kernel::PoolType::NonPagedPoolNx;
  bool poolZeroed = false;

  std::uint8_t registered = 0;
  std::uint8_t initialized = 0;

  kernel::FxDevice* controlDevice = nullptr;
};

DriverState& Driver();

// Puts the state back to its values before DriverEntry: what a fresh load
// of the driver image gives (the image stays mapped in this process).
void ResetDriverImageState();

// One-time initialization; does nothing once `initialized` is set.
void InitDriverState();

// Zero-filled allocation from the driver's non-executable pool with its tag;
// null when memory is exhausted.
void* DriverAllocate(std::size_t size);
void DriverFree(void* block);

inline bool FlagSet(std::int32_t& flag) { return kernel::InterlockedRead(flag) != 0; }
inline void SetFlag(std::int32_t& flag, bool value) { kernel::InterlockedExchange(flag, value ? 1 : 0); }

}  // namespace quill::drv
