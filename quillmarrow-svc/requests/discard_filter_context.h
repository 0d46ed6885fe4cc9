// What the discard replies say about the filter that discarded traffic: the
// filter catalog's view of it, and which of the service's own rules it
// stood for at a given time. Without the firewall slots there is no catalog
// and no history: filters are "unavailable" and no rule is found.
// On the asking session's reader thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "database/filter_snapshot.h"
#include "database/runtime_filter_attribution.h"

namespace quill {

class ServiceRuntime;

// The catalog's stored snapshot of the filter (any incarnation for
// snapshot id 0); never asks the engine.
FilterSnapshot CatalogFilterSnapshot(ServiceRuntime& runtime, std::uint64_t filterId, std::uint64_t snapshotId);
// A fresh description from the engine, compared with `recorded` when given.
FilterSnapshot ResolveFilterSnapshot(ServiceRuntime& runtime, std::uint64_t filterId, const FilterSnapshot* recorded);

// The service's rule behind `filterId` at `time` (Unix seconds), taken
// under the history's lock.
std::optional<RuntimeFilterAttribution> RuntimeFilterAttributionAt(ServiceRuntime& runtime, std::uint64_t filterId,
                                                                   std::int64_t time);

// The service's rule behind a discard, as JSON: looked up when the discard
// names no recorded snapshot, or its recorded snapshot is one of the
// service's own filters; "null" otherwise (another provider's filter, or a
// snapshot that is no longer stored).
std::string RecordedAttributionToJson(ServiceRuntime& runtime, std::uint64_t filterId, std::uint64_t snapshotId,
                                      const std::optional<FilterSnapshot>& recorded, std::int64_t time);

// The catalog's counters for the overview: entries, descriptions asked of
// the engine, and what it could not record (losses and failures).
struct FilterCatalogCounts {
  std::uint64_t entries = 0;
  std::uint64_t lookupCount = 0;
  std::uint64_t incompleteCount = 0;
};
FilterCatalogCounts ReadFilterCatalogCounts(ServiceRuntime& runtime);

}  // namespace quill
