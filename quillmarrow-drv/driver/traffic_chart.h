// Per-second byte charts: a ring of one-second counts in four series (local
// in, local out, internet in, internet out), kept per entity when the chart
// mask allows. One allocation of 24 + 32 × seconds bytes; all charts
// together stay within a 64 MiB budget.
//
// One writer at a time holds the chart's writer try-lock; a writer that
// finds it taken skips its sample. Readers never wait: they copy the cells
// (each read atomically) and, where they need one ring state, check the
// lock, head and newest second around the copy (ReadChartRange).
#pragma once

#include <cstddef>
#include <cstdint>

namespace quill::drv {

inline constexpr std::uint64_t kChartBudgetBytes = 67'108'864;  // 64 MiB
inline constexpr std::uint32_t kChartSeries = 4;

struct TrafficChart {
  std::uint32_t seconds;  // ring length
  std::uint32_t head;     // slot of newestSecond (atomic)
  std::uint32_t writerLock;  // atomic try-lock
  std::uint32_t reserved;
  std::uint64_t newestSecond;  // atomic
  // Followed by kChartSeries × seconds u64 samples, series after series.

  std::uint64_t* Series(std::uint32_t series) {
    return reinterpret_cast<std::uint64_t*>(this + 1) + static_cast<std::size_t>(series) * seconds;
  }
};
static_assert(sizeof(TrafficChart) == 24);

inline std::size_t ChartAllocationSize(std::uint32_t seconds) { return 24 + std::size_t{32} * seconds; }

// The bytes all live charts take; changed atomically.
struct ChartBudget {
  std::uint64_t used = 0;
};

// A chart of `seconds` (outside 60 to 3600: 60) whose newest second is the
// current one; null when the budget would pass 64 MiB or memory is
// exhausted. FreeChart (null is fine) gives its bytes back.
TrafficChart* AllocateChart(ChartBudget& budget, std::uint32_t seconds);
void FreeChart(ChartBudget& budget, TrafficChart* chart);

// Adds `bytes` to series 2 × zone + direction in the second of `systemTime`.
// Skips a missing chart, a zone or direction above 1, bytes below 1, and a
// chart whose writer lock is taken.
void ChartAdd(TrafficChart* chart, std::uint32_t zone, std::uint32_t direction, std::uint64_t bytes,
              std::uint64_t systemTime);

// Chart seconds: system time / 10,000,000 (0 for times at or before 0).
inline std::uint64_t ChartSecond(std::int64_t systemTime) {
  return systemTime <= 0 ? 0 : static_cast<std::uint64_t>(systemTime) / 10'000'000;
}

// Copies the ring as stored (4 × seconds u64) without waiting for a writer;
// returns head and newest second as read.
void CopyChartRing(TrafficChart* chart, std::uint64_t* samples, std::uint32_t* head, std::uint64_t* newestSecond);

// Fills `count` seconds of every series from `firstSecond` on
// (samples[series × count + i]) from one ring state: false when a writer
// was seen around the copy, and the caller tries again.
bool ReadChartRange(TrafficChart* chart, std::uint64_t firstSecond, std::uint32_t count, std::uint64_t* samples);

}  // namespace quill::drv
