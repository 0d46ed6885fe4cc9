#include "driver/traffic_counters.h"

#include "driver/atomic_cells.h"
#include "platform/kernel_sync.h"

namespace quill::drv {

namespace {

namespace kernel = quill::platform::kernel;

// Smooths towards the rate of the bytes pending since the last update:
// old + (new - old) / 2, with an arithmetic shift, never below 0.
std::uint64_t SmoothedRate(std::uint64_t old, std::uint64_t measured) {
  const std::int64_t step = (static_cast<std::int64_t>(measured) - static_cast<std::int64_t>(old)) >> 1;
  const std::int64_t smoothed = static_cast<std::int64_t>(old) + step;
  return smoothed < 0 ? 0 : static_cast<std::uint64_t>(smoothed);
}

void RateStep(CounterHandle& counters, std::uint32_t d, std::uint64_t now) {
  QUILL_COUNTERS& block = counters.block;
  const auto elapsedSince = [&] {
    return static_cast<std::int64_t>(now) - static_cast<std::int64_t>(RelaxedLoad(block.rateTime[d]));
  };
  if (elapsedSince() < kRateInterval) return;
  if (!TryLockCell(counters.rateLock[d])) return;
  const std::int64_t elapsed = elapsedSince();
  if (elapsed >= kRateInterval) {
    const std::uint64_t bytes = kernel::InterlockedExchange(block.rateBytes[d], std::uint64_t{0});
    const auto milliseconds = static_cast<std::uint64_t>(elapsed / 10'000);
    const std::uint64_t measured = bytes == 0 ? 0 : bytes * 1000 / milliseconds;
    RelaxedStore(block.rate[d], SmoothedRate(RelaxedLoad(block.rate[d]), measured));
    RelaxedStore(block.rateTime[d], now);
  }
  UnlockCell(counters.rateLock[d]);
}

}  // namespace

void InitCounters(CounterHandle& counters, std::uint64_t now) {
  counters = CounterHandle{};
  counters.block.firstSeen = now;
}

void CounterAdd(CounterHandle& counters, std::uint32_t direction, std::uint64_t bytes, std::uint64_t now) {
  QUILL_COUNTERS& block = counters.block;
  const std::uint32_t d = direction & 1;
  RelaxedAdd(block.totalBytes[d], bytes);
  RelaxedAdd(block.deltaBytes[d], bytes);
  RelaxedAdd(block.rateBytes[d], bytes);
  RelaxedStore(block.lastActivity, now);
  RelaxedStore(counters.lastByteTime[d], now);
  RateStep(counters, d, now);
}

QUILL_COUNTERS ReadCounters(CounterHandle& counters, TakeDeltas take) {
  QUILL_COUNTERS& block = counters.block;
  QUILL_COUNTERS copy{};
  copy.firstSeen = RelaxedLoad(block.firstSeen);
  copy.lastActivity = RelaxedLoad(block.lastActivity);
  for (int d = 0; d < 2; ++d) {
    copy.totalBytes[d] = RelaxedLoad(block.totalBytes[d]);
    copy.deltaBytes[d] = take == TakeDeltas::Yes ? kernel::InterlockedExchange(block.deltaBytes[d], std::uint64_t{0})
                                                 : RelaxedLoad(block.deltaBytes[d]);
    copy.rate[d] = RelaxedLoad(block.rate[d]);
    copy.rateBytes[d] = RelaxedLoad(block.rateBytes[d]);
    copy.rateTime[d] = RelaxedLoad(block.rateTime[d]);
  }
  return copy;
}

bool HasDeltas(CounterHandle& counters) {
  return RelaxedLoad(counters.block.deltaBytes[0]) != 0 || RelaxedLoad(counters.block.deltaBytes[1]) != 0;
}

void ClearTotals(CounterHandle& counters) {
  RelaxedStore(counters.block.totalBytes[0], std::uint64_t{0});
  RelaxedStore(counters.block.totalBytes[1], std::uint64_t{0});
}

}  // namespace quill::drv
