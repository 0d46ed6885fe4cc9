// The ownership history of the service's runtime filters, by filter id, in
// memory beside the database's copy: the discard capture asks it which
// application a filter stood for at the time of a discard.
//
// Thread-safe: one lock of its own, taken alone (never while another lock
// of the service is taken inside it).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "database/runtime_filter_attribution.h"

namespace quill {

class RuntimeFilterAttributionHistory {
 public:
  // Replaces the whole history with stored rows.
  void Load(const std::vector<RuntimeFilterAttribution>& rows);
  // Applies change records in order: an installation replaces the entry of
  // the same filter and install time (or is appended); a retirement stamps
  // every active entry of its filter.
  void Apply(const std::vector<RuntimeFilterAttribution>& changes);
  // The filter's entries in install order; empty when unknown.
  std::vector<RuntimeFilterAttribution> HistoryOf(std::uint64_t filterId) const;
  // The ids of the runtime rule filters still installed for an identity:
  // its path (ignoring case) and its service or package SID (empty for a
  // path identity). What the removal of its filters deletes, without
  // needing its executable.
  std::vector<std::uint64_t> ActiveFilterIds(std::u16string_view appPath, std::u16string_view identitySid) const;

 private:
  void ApplyLocked(const RuntimeFilterAttribution& change);
  // Adds or removes the entry's filter in the index of active rule filters.
  void IndexActive(const RuntimeFilterAttribution& entry, bool present);
  static std::u16string IdentityKey(std::u16string_view appPath, std::u16string_view identitySid);

  mutable std::mutex mutex_;
  std::map<std::uint64_t, std::vector<RuntimeFilterAttribution>> byFilter_;  // guarded by mutex_
  // Identity key -> ids of its active runtime rule filters.
  std::unordered_map<std::u16string, std::set<std::uint64_t>> activeByIdentity_;  // guarded by mutex_
};

}  // namespace quill
