#pragma once

// The reply of "overview.get_snapshot": each zone's current rates beside its
// quota counters. Stateless; any thread.

#include <cstdint>
#include <string>

#include "statistics/overview_traffic_state.h"

namespace quill {

// {"serverTimeUnixSeconds":N,"zones":{"localNetwork":{...},"internet":{...}}},
// each zone {"rateInBps","rateOutBps","quota":{"resetType","quotaBytes",
// "resetValue","startTime","inboundBytes","outboundBytes"}}. A direction's
// rate counts only while its update is under 5 s old at `preciseSystemTime`
// (FILETIME, 100 ns since 1601), else it is 0. `unixSeconds` is the server time.
std::string OverviewSnapshotJson(const OverviewTrafficState& state, std::int64_t preciseSystemTime,
                                 std::int64_t unixSeconds);

}  // namespace quill
