#include "statistics/live_cnn_rows.h"

#include <vector>

namespace quill {

std::vector<CnnStatsRow> CollectLiveCnnRows(const CnnStatsTracker& tracker, std::optional<std::int32_t> zone,
                                            std::int64_t periodStart, std::int64_t periodEnd, std::int64_t now,
                                            std::int32_t intervalMinutes) {
  std::vector<CnnStatsRow> rows = tracker.QueryRange(periodStart, periodEnd, now, intervalMinutes);
  if (zone) std::erase_if(rows, [&](const CnnStatsRow& row) { return row.zone != *zone; });
  return rows;
}

}  // namespace quill
