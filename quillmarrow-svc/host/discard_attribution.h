// What the discard capture adds to each drained record: the image path of
// its process and the service's own rule filter that discarded it at the
// event time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "database/discard_telemetry_batch.h"
#include "database/runtime_filter_attribution.h"

namespace quill {

// A driver event time (100-ns system time) in Unix seconds.
std::int64_t DiscardEventUnixSeconds(std::uint64_t eventTime);

// Among `history` (one filter's entries in install order), the entry active
// at `t` (Unix seconds): installed at or before t and not retired before t
// (a retirement at t still counts). Of several, the latest installed; the
// earlier one on a tie. Nothing when none qualifies.
std::optional<RuntimeFilterAttribution> FindRuntimeFilterAttributionAt(
    std::span<const RuntimeFilterAttribution> history, std::int64_t t);

// A process id's image path, empty when unknown.
using ProcessPathQuery = std::function<std::u16string(std::uint32_t processId)>;
// Process id -> path, for one batch.
using ProcessPathCache = std::unordered_map<std::uint32_t, std::u16string>;

// The path of `processId` through `cache`: the idle and system processes
// (0, 4) have none; otherwise `query` runs once per process id, and its
// result, empty or not, is kept.
std::u16string ResolveDiscardProcessPath(ProcessPathCache& cache, std::uint32_t processId,
                                         const ProcessPathQuery& query);

// The Win32 image path of a running process; empty when it is gone or
// refuses the query.
std::u16string QueryProcessImagePath(std::uint32_t processId);

// A filter id's history; called with the history's lock as the caller says.
using FilterHistoryLookup = std::function<std::vector<RuntimeFilterAttribution>(std::uint64_t filterId)>;

// Sizes appIdentityIds and filterPurposes to the records and fills them from
// the entry of each record's filter active at its event time (0 and 0 when
// none); each filter id is looked up once.
void AttributeDiscardBatch(DiscardTelemetryBatch& batch, const FilterHistoryLookup& lookup);

}  // namespace quill
