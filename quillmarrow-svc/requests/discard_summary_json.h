// Pieces of the discard summary and overview replies that both write: a
// port entry and the capture counters.
#pragma once

#include <optional>
#include <string>

#include "database/discard_query_records.h"

namespace quill {

// {"port","protocol","service","packets","lastSeen"}; service is the
// registry's name of the port, "" when unknown.
std::string FormatDiscardPortEntry(const DiscardPortCount& port);

// {"updatedTime","ingestMode","capacity","receivedEventCount",
// "droppedEventCount","coalescedEventCount","queueHighWaterMark",
// "eventsRemaining"}, or "null" before the first stored batch.
std::string DiscardTelemetryStatsToJson(const std::optional<DiscardTelemetryStats>& stats);

}  // namespace quill
