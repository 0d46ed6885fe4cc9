#include "requests/discard_inspection_json.h"

#include <fmt/format.h>

#include <iterator>

#include "common/json_text.h"

namespace quill {

std::string NoiseInspectionReportToJson(const NoiseInspectionReport& report, std::int32_t windowSeconds) {
  std::string patterns;
  for (const NoisePatternBucket& pattern : report.patterns) {
    if (!patterns.empty()) patterns += ',';
    fmt::format_to(std::back_inserter(patterns),
                   "{{\"patternId\":{},\"key\":\"{}\",\"label\":\"{}\",\"events\":{},\"packets\":{},\"lastSeen\":{}}}",
                   pattern.patternId, EscapeJsonString(pattern.builtinKey), EscapeJsonString(pattern.label),
                   pattern.events, pattern.packets, pattern.lastSeen);
  }
  return fmt::format(
      "{{\"windowSeconds\":{},\"scannedEvents\":{},\"windowEvents\":{},\"totalPackets\":{},\"noisePackets\":{},"
      "\"suspiciousPackets\":{},\"pendingEvents\":{},\"patterns\":[{}]}}",
      windowSeconds, report.scannedEvents, report.windowEvents, report.totalPackets, report.noisePackets,
      report.suspiciousPackets, report.pendingEvents, patterns);
}

}  // namespace quill
