// IOCTL_QUILL_GET_REALTIME_SNAPSHOT: totals and rates of one zone as rows:
// the global row (kind 1), the global row and one row per application
// (kind 2), or the flows of one application in that zone (kind 4). Counted
// and filled under the traffic-table lock; at most 110,376 rows, so a reply
// stays below 16 MiB.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/driver_state.h"

namespace quill::drv {

inline constexpr std::uint32_t kRealtimeGlobal = 1;
inline constexpr std::uint32_t kRealtimeApplications = 2;
inline constexpr std::uint32_t kRealtimeAppFlows = 4;

// STATUS_INVALID_PARAMETER for a size other than 24, a version other than
// 1, another kind, a zone above 1 or a nonzero reserved field;
// STATUS_INSUFFICIENT_RESOURCES above 110,376 rows; STATUS_BUFFER_TOO_SMALL
// with the size in *neededSize when the output is too short. Otherwise the
// snapshot, *information = its size. A kind-4 query writes its rows while
// it counts them, so a failed one may leave rows past the header in the
// output; *information stays untouched then. PASSIVE_LEVEL.
NTSTATUS QueryRealtimeEntries(const QUILL_REALTIME_QUERY& query, void* output, std::size_t outputLength,
                              std::uint32_t* information, std::uint32_t* neededSize);

}  // namespace quill::drv
