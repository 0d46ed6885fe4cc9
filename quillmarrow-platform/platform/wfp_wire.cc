#include "platform/wfp_wire.h"

#include "platform/guid_text.h"
#include "platform/host_protocol.h"
#include "platform/text.h"

namespace quill::platform::wfp_wire {
namespace {

using nlohmann::json;
using host_protocol::ReadName;
using host_protocol::ReadUint32;
using host_protocol::ReadUint64;

// An optional key: absent is "none", present must be GUID text.
bool ReadOptionalGuid(const json& j, const char* key, std::optional<Guid>& out) {
  if (!j.contains(key)) return true;
  out = ReadGuid(j, key);
  return out.has_value();
}

void PutOptionalGuid(json& j, const char* key, const std::optional<Guid>& value) {
  if (value) j[key] = GuidToText(*value);
}

// Any type the engine may judge, except the token: it points into the
// classifying caller's memory.
bool CarriedValueType(std::uint32_t type) {
  return static_cast<FwpDataType>(type) != FwpDataType::TokenAccessInformation;
}

void PutDisplay(json& j, const Guid& key, const WfpDisplayData& display, std::uint32_t flags) {
  j["key"] = GuidToText(key);
  j["name"] = Utf16ToUtf8(display.name);
  j["description"] = Utf16ToUtf8(display.description);
  j["flags"] = flags;
}

// The fields every object has: key, display data, flags.
bool ReadCommon(const json& j, Guid& key, WfpDisplayData& display, std::uint32_t& flags) {
  const auto k = ReadGuid(j, "key");
  const auto name = ReadName(j, "name");
  const auto description = ReadName(j, "description");
  const auto f = ReadUint32(j, "flags");
  if (!k || !name || !description || !f) return false;
  key = *k;
  display = {*name, *description};
  flags = *f;
  return true;
}

}  // namespace

std::optional<Guid> ReadGuid(const json& message, const char* key) {
  const auto it = message.find(key);
  if (it == message.end() || !it->is_string()) return std::nullopt;
  return GuidFromText(it->get_ref<const std::string&>());
}

json ToJson(const WfpValue& value) {
  return {{"type", static_cast<std::uint32_t>(value.type)},
          {"number", value.number},
          {"bytes", host_protocol::BytesToHex(value.bytes)}};
}

std::optional<WfpValue> ValueFromJson(const json& value) {
  const auto type = ReadUint32(value, "type");
  const auto number = ReadUint64(value, "number");
  const auto it = value.find("bytes");
  if (!type || !CarriedValueType(*type) || !number || it == value.end() || !it->is_string()) return std::nullopt;
  auto bytes = host_protocol::BytesFromHex(it->get_ref<const std::string&>());
  if (!bytes) return std::nullopt;
  return WfpValue{static_cast<FwpDataType>(*type), *number, std::move(*bytes), nullptr};
}

json ToJson(const WfpProvider& provider) {
  json j;
  PutDisplay(j, provider.providerKey, provider.displayData, provider.flags);
  j["serviceName"] = Utf16ToUtf8(provider.serviceName);
  return j;
}

std::optional<WfpProvider> ProviderFromJson(const json& value) {
  WfpProvider p;
  auto serviceName = ReadName(value, "serviceName");
  if (!ReadCommon(value, p.providerKey, p.displayData, p.flags) || !serviceName) return std::nullopt;
  p.serviceName = std::move(*serviceName);
  return p;
}

json ToJson(const WfpSublayer& sublayer) {
  json j;
  PutDisplay(j, sublayer.subLayerKey, sublayer.displayData, sublayer.flags);
  PutOptionalGuid(j, "providerKey", sublayer.providerKey);
  j["weight"] = sublayer.weight;
  return j;
}

std::optional<WfpSublayer> SublayerFromJson(const json& value) {
  WfpSublayer l;
  const auto weight = ReadUint32(value, "weight");
  if (!ReadCommon(value, l.subLayerKey, l.displayData, l.flags) || !ReadOptionalGuid(value, "providerKey", l.providerKey) ||
      !weight || *weight > 0xFFFF)
    return std::nullopt;
  l.weight = static_cast<std::uint16_t>(*weight);
  return l;
}

json ToJson(const WfpCallout& callout) {
  json j;
  PutDisplay(j, callout.calloutKey, callout.displayData, callout.flags);
  PutOptionalGuid(j, "providerKey", callout.providerKey);
  j["layer"] = GuidToText(callout.applicableLayer);
  j["id"] = callout.calloutId;
  return j;
}

std::optional<WfpCallout> CalloutFromJson(const json& value) {
  WfpCallout c;
  const auto layer = ReadGuid(value, "layer");
  const auto id = ReadUint32(value, "id");
  if (!ReadCommon(value, c.calloutKey, c.displayData, c.flags) || !ReadOptionalGuid(value, "providerKey", c.providerKey) ||
      !layer || !id)
    return std::nullopt;
  c.applicableLayer = *layer;
  c.calloutId = *id;
  return c;
}

json ToJson(const WfpFilter& filter) {
  json j;
  PutDisplay(j, filter.filterKey, filter.displayData, filter.flags);
  PutOptionalGuid(j, "providerKey", filter.providerKey);
  j["layer"] = GuidToText(filter.layerKey);
  j["sublayer"] = GuidToText(filter.subLayerKey);
  j["weight"] = ToJson(filter.weight);
  json conditions = json::array();
  for (const WfpCondition& c : filter.conditions)
    conditions.push_back({{"field", GuidToText(c.fieldKey)},
                          {"match", static_cast<std::uint32_t>(c.matchType)},
                          {"value", ToJson(c.value)}});
  j["conditions"] = std::move(conditions);
  j["action"] = filter.action.type;
  j["calloutKey"] = GuidToText(filter.action.calloutKey);
  j["rawContext"] = filter.rawContext;
  j["id"] = filter.filterId;
  j["effectiveWeight"] = filter.effectiveWeight;
  return j;
}

std::optional<WfpFilter> FilterFromJson(const json& value) {
  WfpFilter f;
  const auto layer = ReadGuid(value, "layer");
  const auto sublayer = ReadGuid(value, "sublayer");
  const auto weight = value.contains("weight") ? ValueFromJson(value.at("weight")) : std::nullopt;
  const auto action = ReadUint32(value, "action");
  const auto calloutKey = ReadGuid(value, "calloutKey");
  const auto rawContext = ReadUint64(value, "rawContext");
  const auto id = ReadUint64(value, "id");
  // Absent in state files, whose filters get it computed again.
  const auto effectiveWeight = value.contains("effectiveWeight") ? ReadUint64(value, "effectiveWeight")
                                                                  : std::optional<std::uint64_t>(0);
  const auto conditions = value.find("conditions");
  if (!ReadCommon(value, f.filterKey, f.displayData, f.flags) || !ReadOptionalGuid(value, "providerKey", f.providerKey) ||
      !layer || !sublayer || !weight || !action || !calloutKey || !rawContext || !id || !effectiveWeight ||
      conditions == value.end() || !conditions->is_array())
    return std::nullopt;
  for (const json& c : *conditions) {
    const auto field = ReadGuid(c, "field");
    const auto match = ReadUint32(c, "match");
    const auto conditionValue = c.contains("value") ? ValueFromJson(c.at("value")) : std::nullopt;
    if (!field || !match || *match > static_cast<std::uint32_t>(FwpMatchType::NotEqual) || !conditionValue)
      return std::nullopt;
    f.conditions.push_back({*field, static_cast<FwpMatchType>(*match), *conditionValue});
  }
  f.layerKey = *layer;
  f.subLayerKey = *sublayer;
  f.weight = *weight;
  f.action = {*action, *calloutKey};
  f.rawContext = *rawContext;
  f.filterId = *id;
  f.effectiveWeight = *effectiveWeight;
  return f;
}

json ToJson(const WfpFilterEnumTemplate& filter) {
  json j = {{"enumType", filter.enumType}, {"flags", filter.flags}, {"actionMask", filter.actionMask}};
  PutOptionalGuid(j, "providerKey", filter.providerKey);
  PutOptionalGuid(j, "layerKey", filter.layerKey);
  PutOptionalGuid(j, "calloutKey", filter.calloutKey);
  return j;
}

std::optional<WfpFilterEnumTemplate> FilterEnumTemplateFromJson(const json& value) {
  WfpFilterEnumTemplate t;
  const auto enumType = ReadUint32(value, "enumType");
  const auto flags = ReadUint32(value, "flags");
  const auto actionMask = ReadUint32(value, "actionMask");
  if (!enumType || !flags || !actionMask || !ReadOptionalGuid(value, "providerKey", t.providerKey) ||
      !ReadOptionalGuid(value, "layerKey", t.layerKey) || !ReadOptionalGuid(value, "calloutKey", t.calloutKey))
    return std::nullopt;
  t.enumType = *enumType;
  t.flags = *flags;
  t.actionMask = *actionMask;
  return t;
}

namespace {

// The callout enumeration and the subscription templates name a provider and
// a layer only.
template <typename Template>
json ProviderAndLayerToJson(const Template& filter) {
  json j = json::object();
  PutOptionalGuid(j, "providerKey", filter.providerKey);
  PutOptionalGuid(j, "layerKey", filter.layerKey);
  return j;
}

template <typename Template>
std::optional<Template> ProviderAndLayerFromJson(const json& value) {
  Template t;
  if (!value.is_object() || !ReadOptionalGuid(value, "providerKey", t.providerKey) ||
      !ReadOptionalGuid(value, "layerKey", t.layerKey))
    return std::nullopt;
  return t;
}

}  // namespace

json ToJson(const WfpCalloutEnumTemplate& filter) { return ProviderAndLayerToJson(filter); }

std::optional<WfpCalloutEnumTemplate> CalloutEnumTemplateFromJson(const json& value) {
  return ProviderAndLayerFromJson<WfpCalloutEnumTemplate>(value);
}

json ToJson(const WfpFilterSubscriptionTemplate& filter) { return ProviderAndLayerToJson(filter); }

std::optional<WfpFilterSubscriptionTemplate> SubscriptionTemplateFromJson(const json& value) {
  return ProviderAndLayerFromJson<WfpFilterSubscriptionTemplate>(value);
}

json ToJson(const WfpSessionOptions& options) {
  return {{"name", Utf16ToUtf8(options.displayData.name)},
          {"description", Utf16ToUtf8(options.displayData.description)},
          {"flags", options.flags},
          {"txnWaitTimeoutMs", options.txnWaitTimeoutMs}};
}

std::optional<WfpSessionOptions> SessionOptionsFromJson(const json& value) {
  const auto name = ReadName(value, "name");
  const auto description = ReadName(value, "description");
  const auto flags = ReadUint32(value, "flags");
  const auto wait = ReadUint32(value, "txnWaitTimeoutMs");
  if (!name || !description || !flags || !wait) return std::nullopt;
  return WfpSessionOptions{{*name, *description}, *flags, *wait};
}

json ToJson(const WfpFilterChange& change) {
  return {{"changeType", static_cast<std::uint32_t>(change.changeType)},
          {"filterKey", GuidToText(change.filterKey)},
          {"filterId", change.filterId}};
}

std::optional<WfpFilterChange> FilterChangeFromJson(const json& value) {
  const auto type = ReadUint32(value, "changeType");
  const auto key = ReadGuid(value, "filterKey");
  const auto id = ReadUint64(value, "filterId");
  if (!type || (*type != static_cast<std::uint32_t>(FwpmChangeType::Add) &&
                *type != static_cast<std::uint32_t>(FwpmChangeType::Delete)) ||
      !key || !id)
    return std::nullopt;
  return WfpFilterChange{static_cast<FwpmChangeType>(*type), *key, *id};
}

}  // namespace quill::platform::wfp_wire
