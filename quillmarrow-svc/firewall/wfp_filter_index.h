// The service's filters of the ask layers as the dynamic session sees them,
// indexed by their conditions: each layer is read with one enumeration on
// first use and then kept current by the session's own rule filter changes
// (RecordAdded, RecordDeleted), so finding a rule's equivalent filter costs
// a lookup, not an enumeration of the layer per rule.
//
// Filters changed without being recorded here are not seen: the owner
// drops the index when a transaction aborts or makes changes it does not
// record, and checks a found filter against the engine, since another
// session may have deleted it. The fixed filters of the service (ask,
// loopback, emergency stop) never carry a rule's identity conditions, so
// they need not be recorded. Not thread-safe (the WfpManager's mutex).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "firewall/wfp_filter_enumeration.h"
#include "platform/filtering_engine_api.h"
#include "platform/wfp_objects.h"

namespace quill {

class ServiceFilterIndex {
 public:
  struct Equivalent {
    std::uint64_t filterId = 0;
    bool enabled = true;  // false: the filter carries FWPM_FILTER_FLAG_DISABLED
  };

  // `engine` must outlive the index.
  ServiceFilterIndex(platform::FilteringEngineApi& engine, platform::WfpHandle session);

  // The lowest-id filter in the service's sublayer on the filter's layer
  // with an FWP_UINT8 weight of the same value, the same action type, raw
  // context and (for a callout action) callout key, and equal conditions
  // (ConditionsEqual). `texts`: the enumeration's failure texts should the
  // layer still have to be read.
  std::optional<Equivalent> FindEquivalent(const platform::WfpFilter& filter, EnumerationTexts texts);

  // A filter of the service this transaction added or deleted.
  void RecordAdded(const platform::WfpFilter& filter, std::uint64_t filterId);
  void RecordDeleted(const platform::Guid& layerKey, std::uint64_t filterId);

 private:
  // The ids, ascending, of every filter in the service's sublayer on the
  // layer whose conditions equal `conditions`, whatever else it carries.
  std::vector<std::uint64_t> FindByConditions(const platform::Guid& layerKey,
                                              std::span<const platform::WfpCondition> conditions,
                                              EnumerationTexts texts);

  struct Entry {
    platform::WfpValue weight;
    std::uint32_t actionType = 0;
    platform::Guid calloutKey;
    std::uint64_t rawContext = 0;
    std::uint32_t flags = 0;
    std::string conditionsKey;
  };
  struct Layer {
    platform::Guid layerKey;
    std::map<std::uint64_t, Entry> filters;
    std::unordered_map<std::string, std::set<std::uint64_t>> byConditions;  // conditions key -> ids
  };

  // The layer, read from the engine on first use.
  Layer& ReadLayer(const platform::Guid& layerKey, EnumerationTexts texts);
  // Null when the layer was never read.
  Layer* FindLayer(const platform::Guid& layerKey);
  static void Insert(Layer& layer, const platform::WfpFilter& filter, std::uint64_t filterId);

  platform::FilteringEngineApi& engine_;
  platform::WfpHandle session_;
  std::vector<Layer> layers_;  // at most the four ask layers
};

}  // namespace quill
