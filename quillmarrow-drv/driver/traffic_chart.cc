#include "driver/traffic_chart.h"

#include <atomic>

#include "driver/atomic_cells.h"
#include "driver/driver_state.h"
#include "platform/kernel_time.h"

namespace quill::drv {

namespace {

void ClearSlot(TrafficChart* chart, std::uint32_t slot) {
  for (std::uint32_t series = 0; series < kChartSeries; ++series) {
    ReleaseStore(chart->Series(series)[slot], std::uint64_t{0});
  }
}

}  // namespace

TrafficChart* AllocateChart(ChartBudget& budget, std::uint32_t seconds) {
  if (seconds < 60 || seconds > 3600) seconds = 60;
  const std::uint64_t size = ChartAllocationSize(seconds);
  const std::uint64_t used = std::atomic_ref<std::uint64_t>(budget.used).fetch_add(size) + size;
  if (used > kChartBudgetBytes) {
    std::atomic_ref<std::uint64_t>(budget.used).fetch_sub(size);
    return nullptr;
  }
  auto* chart = static_cast<TrafficChart*>(DriverAllocate(size));
  if (chart == nullptr) {
    std::atomic_ref<std::uint64_t>(budget.used).fetch_sub(size);
    return nullptr;
  }
  chart->seconds = seconds;
  chart->head = 0;
  chart->newestSecond = ChartSecond(kernel::QuerySystemTimePrecise());
  return chart;
}

void FreeChart(ChartBudget& budget, TrafficChart* chart) {
  if (chart == nullptr) return;
  std::atomic_ref<std::uint64_t>(budget.used).fetch_sub(ChartAllocationSize(chart->seconds));
  DriverFree(chart);
}

void ChartAdd(TrafficChart* chart, std::uint32_t zone, std::uint32_t direction, std::uint64_t bytes,
              std::uint64_t systemTime) {
  if (chart == nullptr || zone > 1 || direction > 1 || bytes < 1) return;
  if (!TryLockCell(chart->writerLock)) return;
  const std::uint64_t second = ChartSecond(static_cast<std::int64_t>(systemTime));
  const std::uint64_t stored = AcquireLoad(chart->newestSecond);
  const std::uint64_t newest = second > stored ? second : stored;
  std::uint32_t head = AcquireLoad(chart->head);
  if (newest - stored >= chart->seconds) {
    for (std::uint32_t slot = 0; slot < chart->seconds; ++slot) ClearSlot(chart, slot);
    head = 0;
  } else {
    for (std::uint64_t step = stored; step < newest; ++step) {
      head = (head + 1) % chart->seconds;
      ClearSlot(chart, head);
    }
  }
  ReleaseStore(chart->head, head);
  ReleaseStore(chart->newestSecond, newest);
  // The writer lock makes this the only writer: a plain add of an atomic cell.
  std::uint64_t& sample = chart->Series(2 * zone + direction)[head];
  ReleaseStore(sample, AcquireLoad(sample) + bytes);
  UnlockCell(chart->writerLock);
}

void CopyChartRing(TrafficChart* chart, std::uint64_t* samples, std::uint32_t* head, std::uint64_t* newestSecond) {
  *head = AcquireLoad(chart->head);
  *newestSecond = AcquireLoad(chart->newestSecond);
  for (std::uint32_t series = 0; series < kChartSeries; ++series) {
    for (std::uint32_t slot = 0; slot < chart->seconds; ++slot) {
      samples[std::size_t{series} * chart->seconds + slot] = AcquireLoad(chart->Series(series)[slot]);
    }
  }
}

bool ReadChartRange(TrafficChart* chart, std::uint64_t firstSecond, std::uint32_t count, std::uint64_t* samples) {
  if (AcquireLoad(chart->writerLock) != 0) return false;
  const std::uint32_t head = AcquireLoad(chart->head);
  const std::uint64_t newest = AcquireLoad(chart->newestSecond);
  if (AcquireLoad(chart->writerLock) != 0 || AcquireLoad(chart->head) != head ||
      AcquireLoad(chart->newestSecond) != newest) {
    return false;
  }
  const std::uint32_t length = chart->seconds;
  for (std::uint32_t series = 0; series < kChartSeries; ++series) {
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint64_t second = firstSecond + i;
      std::uint64_t value = 0;
      if (second <= newest && newest - second < length) {
        const std::uint64_t slot = (length - (newest - second) + head) % length;
        value = AcquireLoad(chart->Series(series)[slot]);
      }
      samples[std::size_t{series} * count + i] = value;
    }
  }
  return AcquireLoad(chart->writerLock) == 0 && AcquireLoad(chart->head) == head &&
         AcquireLoad(chart->newestSecond) == newest;
}

}  // namespace quill::drv
