#pragma once

// What the overview replies show: the driver's zone totals and a copy of the
// quota counters of both zones, taken together under the statistics lock.

#include <cstdint>

#include "quilldrv/control_interface.h"

namespace quill {

// One zone's quota counters as held for the current period.
struct QuotaZoneRecord {
  std::uint32_t zone = 0;       // 0 local network, 1 internet
  std::uint32_t resetType = 0;  // raw QuotaResetType value
  std::uint64_t quotaBytes = 0;
  std::int32_t resetValue = 0;  // weekday or day of month; 0 for the other types
  std::int64_t startTime = 0;   // period start, Unix seconds
  std::uint64_t inboundBytes = 0;
  std::uint64_t outboundBytes = 0;
};

struct OverviewTrafficState {
  // From the driver's node snapshot header; all zero without the driver.
  QUILL_COUNTERS localTotals{};
  QUILL_COUNTERS internetTotals{};
  QuotaZoneRecord zones[2]{};  // index = zone
};

}  // namespace quill
