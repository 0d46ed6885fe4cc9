// IOCTL_QUILL_GET_NODE_CHART (the raw ring of one entity's chart) and
// IOCTL_QUILL_GET_CHART_RANGE (the seconds since the caller's last read,
// from one consistent ring state). Scopes: 1 global, 2 application, 3
// process instance, 4 flow (live, or closed and still retained). Both copy
// outside the traffic-table lock, holding a reference to the entity.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/driver_state.h"

namespace quill::drv {

// How often the range read tries for a ring state no writer touched.
inline constexpr int kChartRangeAttempts = 8;

// STATUS_INVALID_PARAMETER for an unknown scope; STATUS_NOT_FOUND without
// the entity or its chart; STATUS_BUFFER_TOO_SMALL with the size in
// *neededSize. The copy may mix two ring states when a writer runs at once.
NTSTATUS QueryChart(const QUILL_CHART_QUERY& query, void* output, std::size_t outputLength,
                    std::uint32_t* information, std::uint32_t* neededSize);

// As QueryChart, and STATUS_INVALID_PARAMETER for a size other than 40, a
// version other than 1 or maxSeconds 0; STATUS_RETRY when no stable ring
// state could be read in 8 attempts.
NTSTATUS QueryChartRange(const QUILL_CHART_RANGE_QUERY& query, void* output, std::size_t outputLength,
                         std::uint32_t* information, std::uint32_t* neededSize);

}  // namespace quill::drv
