#include "requests/discard_summary_json.h"

#include <fmt/format.h>

#include "common/json_text.h"
#include "common/port_service_registry.h"

namespace quill {

std::string FormatDiscardPortEntry(const DiscardPortCount& port) {
  return fmt::format("{{\"port\":{},\"protocol\":{},\"service\":\"{}\",\"packets\":{},\"lastSeen\":{}}}", port.port,
                     port.protocol, EscapeJsonString(LookupPortService(port.protocol, port.port).name), port.packets,
                     port.lastSeen);
}

std::string DiscardTelemetryStatsToJson(const std::optional<DiscardTelemetryStats>& stats) {
  if (!stats) return "null";
  return fmt::format(
      "{{\"updatedTime\":{},\"ingestMode\":{},\"capacity\":{},\"receivedEventCount\":{},\"droppedEventCount\":{},"
      "\"coalescedEventCount\":{},\"queueHighWaterMark\":{},\"eventsRemaining\":{}}}",
      stats->updatedTime, stats->ingestMode, stats->capacity, stats->receivedEventCount, stats->droppedEventCount,
      stats->coalescedEventCount, stats->queueHighWaterMark, stats->eventsRemaining);
}

}  // namespace quill
