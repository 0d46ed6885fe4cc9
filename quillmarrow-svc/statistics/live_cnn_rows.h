// The connection rows the tracker holds but has not stored yet, for the
// reports that combine them with the stored rows.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "database/traffic_stats_records.h"
#include "statistics/cnn_stats_tracker.h"

namespace quill {

// The tracker's rows with traffic inside [periodStart, periodEnd) (see
// CnnStatsTracker::QueryRange; `now` on the system clock), only those of
// `zone` when one is given, in the tracker's order. The caller holds the
// statistics lock for the whole call and read `intervalMinutes` from the
// settings under the settings lock, taken inside the statistics lock.
std::vector<CnnStatsRow> CollectLiveCnnRows(const CnnStatsTracker& tracker, std::optional<std::int32_t> zone,
                                            std::int64_t periodStart, std::int64_t periodEnd, std::int64_t now,
                                            std::int32_t intervalMinutes);

}  // namespace quill
