#include "firewall/wfp_filter_index.h"

#include <cstring>

#include "platform/sid.h"
#include "quilldrv/wfp_contract.h"

namespace quill {

namespace p = platform;

namespace {

template <typename T>
void AppendRaw(std::string& key, const T& value) {
  char raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));
  key.append(raw, sizeof(T));
}

void AppendBytes(std::string& key, const std::vector<std::uint8_t>& bytes) {
  AppendRaw(key, static_cast<std::uint64_t>(bytes.size()));
  key.append(bytes.begin(), bytes.end());
}

// Appends a value so that two values give the same text exactly when
// ConditionValuesEqual holds; false for a value that equals nothing.
bool AppendValue(std::string& key, const p::WfpValue& value) {
  AppendRaw(key, value.type);
  switch (value.type) {
    case p::FwpDataType::Uint8:
    case p::FwpDataType::Uint16:
    case p::FwpDataType::Uint32:
      AppendRaw(key, value.number);
      return true;
    case p::FwpDataType::ByteBlob:
    case p::FwpDataType::SecurityDescriptor:
      AppendBytes(key, value.bytes);
      return true;
    case p::FwpDataType::Sid:
      // A present SID compares only when it is valid, and then by its bytes.
      if (!value.bytes.empty() && !p::Sid::FromBinary(value.bytes)) return false;
      AppendBytes(key, value.bytes);
      return true;
    default:
      return false;
  }
}

// The conditions as one text (see AppendValue); nothing when they can equal
// no other conditions.
std::optional<std::string> ConditionsKey(std::span<const p::WfpCondition> conditions) {
  std::string key;
  AppendRaw(key, static_cast<std::uint64_t>(conditions.size()));
  for (const p::WfpCondition& condition : conditions) {
    AppendRaw(key, condition.fieldKey);
    AppendRaw(key, condition.matchType);
    if (!AppendValue(key, condition.value)) return std::nullopt;
  }
  return key;
}

bool SameCalloutKey(std::uint32_t actionType, const p::Guid& a, const p::Guid& b) {
  return (actionType & p::FWP_ACTION_FLAG_CALLOUT) == 0 || a == b;
}

}  // namespace

ServiceFilterIndex::ServiceFilterIndex(p::FilteringEngineApi& engine, p::WfpHandle session)
    : engine_(engine), session_(session) {}

ServiceFilterIndex::Layer* ServiceFilterIndex::FindLayer(const p::Guid& layerKey) {
  for (Layer& layer : layers_)
    if (layer.layerKey == layerKey) return &layer;
  return nullptr;
}

ServiceFilterIndex::Layer& ServiceFilterIndex::ReadLayer(const p::Guid& layerKey, EnumerationTexts texts) {
  if (Layer* known = FindLayer(layerKey)) return *known;
  Layer layer{layerKey, {}, {}};
  const p::WfpFilterEnumTemplate filterTemplate = ServiceLayerTemplate(layerKey);
  ForEachFilterBatch(engine_, session_, &filterTemplate, texts, [&](const std::vector<p::WfpFilter>& batch) {
    for (const p::WfpFilter& filter : batch) {
      if (filter.subLayerKey == QUILL_SUBLAYER_KEY && filter.layerKey == layerKey)
        Insert(layer, filter, filter.filterId);
    }
  });
  layers_.push_back(std::move(layer));
  return layers_.back();
}

void ServiceFilterIndex::Insert(Layer& layer, const p::WfpFilter& filter, std::uint64_t filterId) {
  std::optional<std::string> key = ConditionsKey(filter.conditions);
  if (!key) return;  // equals no rule filter
  layer.byConditions[*key].insert(filterId);
  layer.filters[filterId] = {filter.weight, filter.action.type, filter.action.calloutKey, filter.rawContext,
                             filter.flags, std::move(*key)};
}

std::optional<ServiceFilterIndex::Equivalent> ServiceFilterIndex::FindEquivalent(const p::WfpFilter& filter,
                                                                                 EnumerationTexts texts) {
  for (std::uint64_t id : FindByConditions(filter.layerKey, filter.conditions, texts)) {
    const Entry& entry = FindLayer(filter.layerKey)->filters.at(id);
    if (entry.weight.type == p::FwpDataType::Uint8 && filter.weight.type == p::FwpDataType::Uint8 &&
        entry.weight.number == filter.weight.number && entry.actionType == filter.action.type &&
        entry.rawContext == filter.rawContext &&
        SameCalloutKey(entry.actionType, entry.calloutKey, filter.action.calloutKey))
      return Equivalent{id, (entry.flags & p::FWPM_FILTER_FLAG_DISABLED) == 0};
  }
  return std::nullopt;
}

std::vector<std::uint64_t> ServiceFilterIndex::FindByConditions(const p::Guid& layerKey,
                                                                std::span<const p::WfpCondition> conditions,
                                                                EnumerationTexts texts) {
  const std::optional<std::string> key = ConditionsKey(conditions);
  Layer& layer = ReadLayer(layerKey, texts);
  if (!key) return {};
  auto found = layer.byConditions.find(*key);
  if (found == layer.byConditions.end()) return {};
  return {found->second.begin(), found->second.end()};
}

void ServiceFilterIndex::RecordAdded(const p::WfpFilter& filter, std::uint64_t filterId) {
  if (Layer* layer = FindLayer(filter.layerKey)) Insert(*layer, filter, filterId);
}

void ServiceFilterIndex::RecordDeleted(const p::Guid& layerKey, std::uint64_t filterId) {
  Layer* layer = FindLayer(layerKey);
  if (layer == nullptr) return;
  auto entry = layer->filters.find(filterId);
  if (entry == layer->filters.end()) return;
  auto ids = layer->byConditions.find(entry->second.conditionsKey);
  ids->second.erase(filterId);
  if (ids->second.empty()) layer->byConditions.erase(ids);
  layer->filters.erase(entry);
}

}  // namespace quill
