// The discard ring: one record per packet or connection the platform
// discarded, while discard telemetry is on. Bursts of identical events merge
// into the newest record; a full ring drops new events and counts them with
// their time span. The service drains it in batches; event bit 0x4 tells it
// when records wait (appended to an empty ring, or left behind by a drain).
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/driver_state.h"

namespace quill::drv {

// 2 s: how much later an identical event may come and still merge.
inline constexpr std::uint64_t kDiscardCoalesceWindow = 20'000'000;

// Fill level of `count` records at capacity `capacity`: 3 full, 2 from 90 %,
// 1 from 75 %, else 0.
std::uint32_t DiscardFillLevel(std::uint64_t count, std::uint64_t capacity);

// Appends (or merges) one built record; nothing while telemetry is off. Any
// level up to DISPATCH_LEVEL; raises bit 0x4 after its lock when the ring was
// empty.
void DiscardRingAppend(const QUILL_DISCARD_RECORD& record);

enum class DiscardReplyVersion { V1, V2 };

// IOCTL_QUILL_GET_DISCARDS (V1, 56-byte header) and _V2 (72 bytes, with the
// drop times): up to the drain batch of records, oldest first, as many as
// the output holds (*information = totalSize). Takes the dropped and
// coalesced counts and the drop times. An output shorter than the header:
// STATUS_BUFFER_TOO_SMALL with the header size in *neededSize.
NTSTATUS DiscardRingDrain(void* output, std::size_t outputLength, DiscardReplyVersion version,
                          std::uint32_t* information, std::uint32_t* neededSize);

// Drops every queued record; the counters stay (telemetry switched off,
// tear-down).
void DiscardRingClear();

}  // namespace quill::drv
