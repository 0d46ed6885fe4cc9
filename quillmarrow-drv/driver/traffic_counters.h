// A counter block (QUILL_COUNTERS) with its handle: per direction a rate
// try-lock and the system time bytes were last counted. Every field is an
// atomic cell: counting, taking deltas and reading run at once on any
// processor without a lock, and a byte count is never lost from the totals;
// only a rate update may be skipped when its try-lock is taken.
#pragma once

#include <cstdint>

#include "quilldrv/control_interface.h"

namespace quill::drv {

struct CounterHandle {
  QUILL_COUNTERS block;
  std::uint32_t rateLock[2];
  std::uint64_t lastByteTime[2];
};

// 5 seconds: the least time between two rate updates.
inline constexpr std::int64_t kRateInterval = 50'000'000;

// A fresh block created at `now` (system time).
void InitCounters(CounterHandle& counters, std::uint64_t now);

// Adds `bytes` of direction `direction` (0 inbound, 1 outbound) at system
// time `now`: totals, deltas and pending rate bytes grow, the activity
// times move, and the rate is updated when 5 s have passed since the last
// update and nobody else updates it.
void CounterAdd(CounterHandle& counters, std::uint32_t direction, std::uint64_t bytes, std::uint64_t now);

enum class TakeDeltas { No, Yes };

// A copy of the block, each field read atomically on its own. With
// TakeDeltas::Yes both deltas are exchanged with 0 and the taken values are
// in the copy.
QUILL_COUNTERS ReadCounters(CounterHandle& counters, TakeDeltas take);

bool HasDeltas(CounterHandle& counters);

// Clears both totals (the counter reset); deltas, rates and times stay.
void ClearTotals(CounterHandle& counters);

}  // namespace quill::drv
