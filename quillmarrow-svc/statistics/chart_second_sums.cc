#include "statistics/chart_second_sums.h"

#include <algorithm>

#include "statistics/saturating_sum.h"

namespace quill {

void ChartSecondSums::Add(const ChartWindow& window) {
  for (std::uint32_t i = 0; i < window.count; ++i) {
    auto& second = sums_[window.firstSecond + i];
    for (std::uint32_t series = 0; series < kChartSeriesCount; ++series) {
      second[series] = SaturatingAdd(second[series], window.samples[std::size_t{series} * window.count + i]);
    }
  }
}

ChartWindow ChartSecondSums::Window() const {
  ChartWindow window;
  if (sums_.empty()) return window;
  const std::int64_t newest = sums_.rbegin()->first;
  const std::int64_t oldest = sums_.begin()->first;
  // Unsigned, so that seconds of hostile replies far apart do not overflow.
  const std::uint64_t span = static_cast<std::uint64_t>(newest) - static_cast<std::uint64_t>(oldest) + 1;
  window.count = static_cast<std::uint32_t>(std::min<std::uint64_t>(span, kMaxChartWindowSeconds));
  window.firstSecond = newest - window.count + 1;
  window.samples.assign(std::size_t{kChartSeriesCount} * window.count, 0);
  for (auto at = sums_.lower_bound(window.firstSecond); at != sums_.end(); ++at) {
    const auto i = static_cast<std::size_t>(at->first - window.firstSecond);
    for (std::uint32_t series = 0; series < kChartSeriesCount; ++series) {
      window.samples[series * window.count + i] = at->second[series];
    }
  }
  return window;
}

}  // namespace quill
