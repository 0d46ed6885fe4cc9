// The per-second sums of "realtime.chart": the windows of several driver
// charts (one application identity can have several driver applications)
// added second by second and series by series. One request's; not shared.
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "statistics/chart_window.h"

namespace quill {

class ChartSecondSums {
 public:
  // Adds each sample of `window` to its second and series (saturating).
  void Add(const ChartWindow& window);
  void Clear() { sums_.clear(); }

  // The newest seconds summed, at most 300 up to the newest, seconds
  // without a sum as 0; empty (count 0, firstSecond 0) without sums. The
  // caller sets valid and windowReset.
  ChartWindow Window() const;

 private:
  std::map<std::int64_t, std::array<std::uint64_t, kChartSeriesCount>> sums_;  // by Unix second
};

}  // namespace quill
