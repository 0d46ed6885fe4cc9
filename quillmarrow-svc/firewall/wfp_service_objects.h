// The service's fixed filtering-engine objects: the provider and sublayer it
// shares with the driver, the ask layer table (connect and receive-accept,
// IPv4 and IPv6, in the order every loop over the layers uses), and the
// filters it places on those layers: ask filters, loopback permits and
// emergency stop filters. Records only; the WfpManager adds them.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "firewall/runtime_filter_scope.h"
#include "platform/guid.h"
#include "platform/wfp_objects.h"

namespace quill {

// One row of the ask layer table.
struct AskLayer {
  platform::Guid layerKey;
  platform::Guid calloutKey;
  std::u16string_view name;            // of the callout object and the ask filter
  std::u16string_view description;
  std::u16string_view emergencyName;   // of the emergency stop filter
  RuntimeFilterScope direction;        // Outbound or Inbound
};

inline constexpr std::size_t kAskLayerCount = 4;
const std::array<AskLayer, kAskLayerCount>& AskLayers();

// The rows a runtime filter scope covers, in row order; empty for a value
// that is not a RuntimeFilterScope.
std::span<const AskLayer> AskLayersOf(RuntimeFilterScope scope);

// Descriptions by which the service recognises its own filters.
inline constexpr std::u16string_view kRuleFilterDescription = u"Quillmarrow runtime app firewall rule";
inline constexpr std::u16string_view kLegacyRuleFilterDescription = u"Quillmarrow persistent app firewall rule";
inline constexpr std::u16string_view kAskFilterDescriptionPrefix = u"Quillmarrow ASK filter";
inline constexpr std::u16string_view kLoopbackDescriptionPrefix = u"Quillmarrow loopback exemption";

// Filter weights (FWP_UINT8 ranges) of the service's sublayer.
inline constexpr std::uint8_t kAskFilterWeight = 8;
inline constexpr std::uint8_t kRulePermitWeight = 9;
inline constexpr std::uint8_t kRuleBlockWeight = 10;
inline constexpr std::uint8_t kEmergencyStopWeight = 10;
inline constexpr std::uint8_t kLoopbackPermitWeight = 11;

platform::WfpProvider ServiceProvider();
platform::WfpSublayer ServiceSublayer();
platform::WfpCallout AskCallout(const AskLayer& row);
platform::WfpFilter AskFilter(const AskLayer& row);
platform::WfpFilter LoopbackPermitFilter(const AskLayer& row);
platform::WfpFilter EmergencyStopFilter(const AskLayer& row);

// A filter of the service's provider and sublayer on the row's layer, with
// an FWP_UINT8 weight and nothing else set.
platform::WfpFilter ServiceFilterBase(const AskLayer& row, std::uint8_t weight);

}  // namespace quill
