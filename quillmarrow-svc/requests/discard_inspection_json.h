// The reply of a noise inspection of recent discards: the window's totals
// and the patterns that matched, as "discards.inspect" answers and the
// security-event analysis stores it.
#pragma once

#include <cstdint>
#include <string>

#include "database/noise_inspection_records.h"

namespace quill {

// {"windowSeconds","scannedEvents","windowEvents","totalPackets","noisePackets",
// "suspiciousPackets","pendingEvents","patterns":[{"patternId","key","label",
// "events","packets","lastSeen"},...]} with the patterns in the report's order.
std::string NoiseInspectionReportToJson(const NoiseInspectionReport& report, std::int32_t windowSeconds);

}  // namespace quill
