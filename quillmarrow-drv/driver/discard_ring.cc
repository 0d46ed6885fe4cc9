#include "driver/discard_ring.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "driver/notification.h"

namespace quill::drv {

namespace {

static_assert(offsetof(QUILL_DISCARD_HEADER_V2, eventsRemaining) == offsetof(QUILL_DISCARD_HEADER, eventsRemaining));

// Identical events: everything but the times, zone, interface,
// sub-interface, compartment and the record's own counters.
bool SameEvent(const QUILL_DISCARD_RECORD& a, const QUILL_DISCARD_RECORD& b) {
  return a.layerId == b.layerId && a.direction == b.direction && a.ipVersion == b.ipVersion &&
         a.protocol == b.protocol && a.localPort == b.localPort && a.remotePort == b.remotePort &&
         a.filterId == b.filterId && a.discardModule == b.discardModule && a.discardReason == b.discardReason &&
         a.processId == b.processId && a.flags == b.flags &&
         std::memcmp(a.localAddress, b.localAddress, sizeof(a.localAddress)) == 0 &&
         std::memcmp(a.remoteAddress, b.remoteAddress, sizeof(a.remoteAddress)) == 0;
}

// Merges `record` into the newest queued one when they are the same event
// and it came at most 2 s later. Under the discard lock.
bool TryCoalesce(DiscardRingState& ring, const QUILL_DISCARD_RECORD& record) {
  if (ring.count == 0) return false;
  QUILL_DISCARD_RECORD& newest = ring.records[(ring.head + ring.count - 1) % kDiscardRingSlots];
  if (!SameEvent(newest, record)) return false;
  if (record.eventTime < newest.eventTime || record.eventTime - newest.eventTime > kDiscardCoalesceWindow) {
    return false;
  }
  newest.eventTime = record.eventTime;
  newest.coalescedCount = newest.coalescedCount == 0 ? 2 : newest.coalescedCount + 1;
  ++ring.coalescedEventCount;
  return true;
}

// Counts one event lost to a full ring, with its time. Under the lock.
void CountDrop(DiscardRingState& ring, std::uint64_t eventTime) {
  if (ring.droppedEventCount == 0) {
    ring.firstDropTime = eventTime;
    ring.lastDropTime = eventTime;
  } else {
    ring.firstDropTime = std::min(ring.firstDropTime, eventTime);
    ring.lastDropTime = std::max(ring.lastDropTime, eventTime);
  }
  ++ring.droppedEventCount;
}

// The settings hold both in range already; the clamp keeps the slot
// arithmetic safe whatever the cells say.
std::uint32_t EffectiveCapacity() {
  return std::clamp(kernel::InterlockedRead(Driver().settings.discardRingCapacity), 1u, kDiscardRingSlots);
}

std::uint32_t EffectiveBatch() {
  return std::clamp(kernel::InterlockedRead(Driver().settings.discardBatchLimit), 1u, kDiscardRingSlots);
}

}  // namespace

std::uint32_t DiscardFillLevel(std::uint64_t count, std::uint64_t capacity) {
  if (count >= capacity) return 3;
  if (100 * count >= 90 * capacity) return 2;
  if (100 * count >= 75 * capacity) return 1;
  return 0;
}

void DiscardRingAppend(const QUILL_DISCARD_RECORD& record) {
  DriverState& driver = Driver();
  if (kernel::InterlockedRead(driver.settings.discardTelemetryEnabled) == 0) return;
  DiscardRingState& ring = driver.discards;
  kernel::InterlockedIncrement(ring.receivedEventCount);
  bool wasEmpty = false;
  {
    kernel::SpinLockGuard lock(ring.lock);
    if (TryCoalesce(ring, record)) return;
    const std::uint32_t capacity = EffectiveCapacity();
    if (ring.count >= capacity) {
      CountDrop(ring, record.eventTime);
      return;
    }
    wasEmpty = ring.count == 0;
    QUILL_DISCARD_RECORD& slot = ring.records[(ring.head + ring.count) % kDiscardRingSlots];
    slot = record;
    slot.ingestMode = DiscardFillLevel(ring.count + 1, capacity);
    slot.sampleWeight = std::max<std::uint32_t>(slot.sampleWeight, 1);
    ++ring.count;
    ring.queueHighWaterMark = std::max<std::uint64_t>(ring.queueHighWaterMark, ring.count);
  }
  if (wasEmpty) RaiseNotificationBits(QUILL_EVENT_DISCARDS);
}

NTSTATUS DiscardRingDrain(void* output, std::size_t outputLength, DiscardReplyVersion version,
                          std::uint32_t* information, std::uint32_t* neededSize) {
  const std::size_t headerSize =
      version == DiscardReplyVersion::V2 ? sizeof(QUILL_DISCARD_HEADER_V2) : sizeof(QUILL_DISCARD_HEADER);
  *information = 0;
  *neededSize = 0;
  if (output == nullptr || outputLength < headerSize) {
    *neededSize = static_cast<std::uint32_t>(headerSize);
    return platform::STATUS_BUFFER_TOO_SMALL;
  }
  DiscardRingState& ring = Driver().discards;
  auto* bytes = static_cast<std::uint8_t*>(output);
  QUILL_DISCARD_HEADER_V2 header{};
  std::uint32_t remaining = 0;
  {
    kernel::SpinLockGuard lock(ring.lock);
    const std::size_t room = (outputLength - headerSize) / sizeof(QUILL_DISCARD_RECORD);
    const std::uint32_t n = static_cast<std::uint32_t>(
        std::min<std::size_t>({EffectiveBatch(), room, static_cast<std::size_t>(ring.count)}));
    for (std::uint32_t i = 0; i < n; ++i) {
      std::memcpy(bytes + headerSize + i * sizeof(QUILL_DISCARD_RECORD),
                  &ring.records[(ring.head + i) % kDiscardRingSlots], sizeof(QUILL_DISCARD_RECORD));
    }
    ring.head = (ring.head + n) % kDiscardRingSlots;
    ring.count -= n;
    remaining = ring.count;
    header.count = n;
    header.capacity = EffectiveCapacity();
    header.ingestMode = DiscardFillLevel(remaining, header.capacity);
    header.eventsRemaining = remaining;
    header.droppedEventCount = std::exchange(ring.droppedEventCount, 0);
    header.coalescedEventCount = std::exchange(ring.coalescedEventCount, 0);
    header.queueHighWaterMark = ring.queueHighWaterMark;
    header.firstDropTime = std::exchange(ring.firstDropTime, 0);
    header.lastDropTime = std::exchange(ring.lastDropTime, 0);
  }
  if (remaining != 0) RaiseNotificationBits(QUILL_EVENT_DISCARDS);
  header.receivedEventCount = kernel::InterlockedRead(ring.receivedEventCount);
  header.totalSize = static_cast<std::uint32_t>(headerSize + header.count * sizeof(QUILL_DISCARD_RECORD));
  // The V1 header is the V2 header without its last two fields.
  std::memcpy(bytes, &header, headerSize);
  *information = header.totalSize;
  return platform::STATUS_SUCCESS;
}

void DiscardRingClear() {
  DiscardRingState& ring = Driver().discards;
  kernel::SpinLockGuard lock(ring.lock);
  ring.head = 0;
  ring.count = 0;
}

}  // namespace quill::drv
