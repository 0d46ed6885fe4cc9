// Charts created after the fact, when the chart settings switch them on:
// every live flow without a chart gets one, and a missing global chart is
// made. Existing charts keep their length. A chart that cannot be had
// (memory, the 64 MiB chart budget) is simply not created.
#pragma once

#include <cstdint>

namespace quill::drv {

// Walks the flow buckets and installs a chart of `seconds` on each live flow
// that has none. Takes the traffic-table lock per step and allocates outside
// it; stops with a bucket when an allocation fails. PASSIVE_LEVEL.
void GiveLiveFlowsCharts(std::uint32_t seconds);

// Installs a global chart of `seconds` unless one exists.
void EnsureGlobalChart(std::uint32_t seconds);

}  // namespace quill::drv
