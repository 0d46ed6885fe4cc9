#include "firewall/wfp_service_objects.h"

#include "quilldrv/wfp_contract.h"

namespace quill {

namespace p = platform;

const std::array<AskLayer, kAskLayerCount>& AskLayers() {
  // Rows 1 and 2 are the outbound layers, rows 3 and 4 the inbound ones, so
  // a scope's rows are contiguous.
  static const std::array<AskLayer, kAskLayerCount> rows{{
      {p::FWPM_LAYER_ALE_AUTH_CONNECT_V4, QUILL_CALLOUT_ASK_CONNECT_V4, u"Quillmarrow ASK connect v4",
       u"Quillmarrow ASK filter for outbound IPv4 connect", u"Quillmarrow emergency stop outbound IPv4",
       RuntimeFilterScope::Outbound},
      {p::FWPM_LAYER_ALE_AUTH_CONNECT_V6, QUILL_CALLOUT_ASK_CONNECT_V6, u"Quillmarrow ASK connect v6",
       u"Quillmarrow ASK filter for outbound IPv6 connect", u"Quillmarrow emergency stop outbound IPv6",
       RuntimeFilterScope::Outbound},
      {p::FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4, QUILL_CALLOUT_ASK_RECV_ACCEPT_V4, u"Quillmarrow ASK accept v4",
       u"Quillmarrow ASK filter for inbound IPv4 accept", u"Quillmarrow emergency stop inbound IPv4",
       RuntimeFilterScope::Inbound},
      {p::FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6, QUILL_CALLOUT_ASK_RECV_ACCEPT_V6, u"Quillmarrow ASK accept v6",
       u"Quillmarrow ASK filter for inbound IPv6 accept", u"Quillmarrow emergency stop inbound IPv6",
       RuntimeFilterScope::Inbound},
  }};
  return rows;
}

std::span<const AskLayer> AskLayersOf(RuntimeFilterScope scope) {
  const std::span<const AskLayer> all(AskLayers());
  switch (scope) {
    case RuntimeFilterScope::Outbound:
      return all.subspan(0, 2);
    case RuntimeFilterScope::Inbound:
      return all.subspan(2, 2);
    case RuntimeFilterScope::Both:
      return all;
  }
  return {};
}

p::WfpProvider ServiceProvider() {
  p::WfpProvider provider;
  provider.providerKey = QUILL_PROVIDER_KEY;
  provider.displayData = {u"Quillmarrow", u"Quillmarrow WFP provider"};
  provider.flags = p::FWPM_PROVIDER_FLAG_PERSISTENT;
  return provider;
}

p::WfpSublayer ServiceSublayer() {
  p::WfpSublayer sublayer;
  sublayer.subLayerKey = QUILL_SUBLAYER_KEY;
  sublayer.displayData = {u"Quillmarrow AppFw", u"Quillmarrow application firewall sublayer"};
  sublayer.flags = p::FWPM_SUBLAYER_FLAG_PERSISTENT;
  sublayer.providerKey = QUILL_PROVIDER_KEY;
  sublayer.weight = QUILL_SUBLAYER_WEIGHT;
  return sublayer;
}

p::WfpCallout AskCallout(const AskLayer& row) {
  p::WfpCallout callout;
  callout.calloutKey = row.calloutKey;
  callout.displayData = {std::u16string(row.name), std::u16string(row.description)};
  callout.providerKey = QUILL_PROVIDER_KEY;
  callout.applicableLayer = row.layerKey;
  return callout;
}

p::WfpFilter ServiceFilterBase(const AskLayer& row, std::uint8_t weight) {
  p::WfpFilter filter;
  filter.providerKey = QUILL_PROVIDER_KEY;
  filter.layerKey = row.layerKey;
  filter.subLayerKey = QUILL_SUBLAYER_KEY;
  filter.weight = p::WfpValue::Uint8(weight);
  return filter;
}

p::WfpFilter AskFilter(const AskLayer& row) {
  p::WfpFilter filter = ServiceFilterBase(row, kAskFilterWeight);
  filter.displayData = {std::u16string(row.name), std::u16string(row.description)};
  filter.action = {p::FWP_ACTION_CALLOUT_UNKNOWN, row.calloutKey};
  filter.rawContext = QUILL_ASK_RAW_CONTEXT;
  return filter;
}

namespace {

p::WfpCondition LoopbackFlagCondition(p::FwpMatchType match) {
  return {p::FWPM_CONDITION_FLAGS, match, p::WfpValue::Uint32(p::FWP_CONDITION_FLAG_IS_LOOPBACK)};
}

}  // namespace

p::WfpFilter LoopbackPermitFilter(const AskLayer& row) {
  p::WfpFilter filter = ServiceFilterBase(row, kLoopbackPermitWeight);
  filter.displayData = {u"Quillmarrow permit loopback",
                        u"Quillmarrow loopback exemption: localhost traffic is always permitted and never "
                        u"generates an approval request"};
  filter.conditions = {LoopbackFlagCondition(p::FwpMatchType::FlagsAllSet)};
  filter.action = {p::FWP_ACTION_PERMIT, {}};
  return filter;
}

p::WfpFilter EmergencyStopFilter(const AskLayer& row) {
  p::WfpFilter filter = ServiceFilterBase(row, kEmergencyStopWeight);
  filter.displayData = {std::u16string(row.emergencyName),
                        u"Quillmarrow emergency traffic stop: block non-loopback traffic"};
  filter.conditions = {LoopbackFlagCondition(p::FwpMatchType::FlagsNoneSet)};
  filter.action = {p::FWP_ACTION_BLOCK, {}};
  return filter;
}

}  // namespace quill
