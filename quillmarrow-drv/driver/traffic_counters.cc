#include "driver/traffic_counters.h"

#include <atomic>

namespace quill::drv {

namespace {

template <typename T>
T Load(T& cell) {
  return std::atomic_ref<T>(cell).load(std::memory_order_relaxed);
}
template <typename T>
void Store(T& cell, T value) {
  std::atomic_ref<T>(cell).store(value, std::memory_order_relaxed);
}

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
    return static_cast<std::int64_t>(now) - static_cast<std::int64_t>(Load(block.rateTime[d]));
  };
  if (elapsedSince() < kRateInterval) return;
  std::uint32_t unlocked = 0;
  if (!std::atomic_ref<std::uint32_t>(counters.rateLock[d]).compare_exchange_strong(unlocked, 1,
                                                                                   std::memory_order_acquire)) {
    return;
  }
  const std::int64_t elapsed = elapsedSince();
  if (elapsed >= kRateInterval) {
    const std::uint64_t bytes = std::atomic_ref<std::uint64_t>(block.rateBytes[d]).exchange(0);
    const auto milliseconds = static_cast<std::uint64_t>(elapsed / 10'000);
    const std::uint64_t measured = bytes == 0 ? 0 : bytes * 1000 / milliseconds;
    Store(block.rate[d], SmoothedRate(Load(block.rate[d]), measured));
    Store(block.rateTime[d], now);
  }
  std::atomic_ref<std::uint32_t>(counters.rateLock[d]).store(0, std::memory_order_release);
}

}  // namespace

void InitCounters(CounterHandle& counters, std::uint64_t now) {
  counters = CounterHandle{};
  counters.block.firstSeen = now;
}

void CounterAdd(CounterHandle& counters, std::uint32_t direction, std::uint64_t bytes, std::uint64_t now) {
  QUILL_COUNTERS& block = counters.block;
  const std::uint32_t d = direction & 1;
  std::atomic_ref<std::uint64_t>(block.totalBytes[d]).fetch_add(bytes, std::memory_order_relaxed);
  std::atomic_ref<std::uint64_t>(block.deltaBytes[d]).fetch_add(bytes, std::memory_order_relaxed);
  std::atomic_ref<std::uint64_t>(block.rateBytes[d]).fetch_add(bytes, std::memory_order_relaxed);
  Store(block.lastActivity, now);
  Store(counters.lastByteTime[d], now);
  RateStep(counters, d, now);
}

QUILL_COUNTERS ReadCounters(CounterHandle& counters, TakeDeltas take) {
  QUILL_COUNTERS& block = counters.block;
  QUILL_COUNTERS copy{};
  copy.firstSeen = Load(block.firstSeen);
  copy.lastActivity = Load(block.lastActivity);
  for (int d = 0; d < 2; ++d) {
    copy.totalBytes[d] = Load(block.totalBytes[d]);
    copy.deltaBytes[d] = take == TakeDeltas::Yes ? std::atomic_ref<std::uint64_t>(block.deltaBytes[d]).exchange(0)
                                                 : Load(block.deltaBytes[d]);
    copy.rate[d] = Load(block.rate[d]);
    copy.rateBytes[d] = Load(block.rateBytes[d]);
    copy.rateTime[d] = Load(block.rateTime[d]);
  }
  return copy;
}

bool HasDeltas(CounterHandle& counters) {
  return Load(counters.block.deltaBytes[0]) != 0 || Load(counters.block.deltaBytes[1]) != 0;
}

void ClearTotals(CounterHandle& counters) {
  Store(counters.block.totalBytes[0], std::uint64_t{0});
  Store(counters.block.totalBytes[1], std::uint64_t{0});
}

}  // namespace quill::drv
