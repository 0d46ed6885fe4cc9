// The objects of the filtering engine as its management calls take and give
// them (FWPM_PROVIDER0, FWPM_SUBLAYER0, FWPM_CALLOUT0, FWPM_FILTER0 and
// their values), as plain owning records so that a transport can carry them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/guid.h"
#include "platform/token.h"
#include "platform/wfp_constants.h"

namespace quill::platform {

// FWP_VALUE0 / FWP_CONDITION_VALUE0. Numbers live in `number`; blobs, SIDs
// and security descriptors (self-relative, platform/security_descriptor.h)
// in `bytes`. `token` is only for incoming values of a classify: it points
// at the caller's record, which must outlive the classify.
struct WfpValue {
  FwpDataType type = FwpDataType::Empty;
  std::uint64_t number = 0;
  std::vector<std::uint8_t> bytes;
  const TokenAccessInformation* token = nullptr;

  static WfpValue Uint8(std::uint8_t v) { return {FwpDataType::Uint8, v, {}, nullptr}; }
  static WfpValue Uint32(std::uint32_t v) { return {FwpDataType::Uint32, v, {}, nullptr}; }
  static WfpValue Uint64(std::uint64_t v) { return {FwpDataType::Uint64, v, {}, nullptr}; }
  static WfpValue Blob(std::vector<std::uint8_t> b) { return {FwpDataType::ByteBlob, 0, std::move(b), nullptr}; }
  static WfpValue SidBytes(std::vector<std::uint8_t> b) { return {FwpDataType::Sid, 0, std::move(b), nullptr}; }
  static WfpValue Descriptor(std::vector<std::uint8_t> b) {
    return {FwpDataType::SecurityDescriptor, 0, std::move(b), nullptr};
  }
  static WfpValue Token(const TokenAccessInformation* t) {
    return {FwpDataType::TokenAccessInformation, 0, {}, t};
  }

  friend bool operator==(const WfpValue&, const WfpValue&) = default;
};

// FWPM_FILTER_CONDITION0.
struct WfpCondition {
  Guid fieldKey;
  FwpMatchType matchType = FwpMatchType::Equal;
  WfpValue value;
  friend bool operator==(const WfpCondition&, const WfpCondition&) = default;
};

// FWPM_DISPLAY_DATA0.
struct WfpDisplayData {
  std::u16string name;
  std::u16string description;
  friend bool operator==(const WfpDisplayData&, const WfpDisplayData&) = default;
};

// FWPM_PROVIDER0.
struct WfpProvider {
  Guid providerKey;
  WfpDisplayData displayData;
  std::uint32_t flags = 0;  // FWPM_PROVIDER_FLAG_*
  std::u16string serviceName;
  friend bool operator==(const WfpProvider&, const WfpProvider&) = default;
};

// FWPM_SUBLAYER0.
struct WfpSublayer {
  Guid subLayerKey;
  WfpDisplayData displayData;
  std::uint32_t flags = 0;  // FWPM_SUBLAYER_FLAG_*
  std::optional<Guid> providerKey;
  std::uint16_t weight = 0;
  friend bool operator==(const WfpSublayer&, const WfpSublayer&) = default;
};

// FWPM_CALLOUT0. `calloutId` is the engine's and is ignored on addition.
struct WfpCallout {
  Guid calloutKey;
  WfpDisplayData displayData;
  std::uint32_t flags = 0;  // FWPM_CALLOUT_FLAG_*
  std::optional<Guid> providerKey;
  Guid applicableLayer;
  std::uint32_t calloutId = 0;
  friend bool operator==(const WfpCallout&, const WfpCallout&) = default;
};

// FWPM_ACTION0: the type and, when it has FWP_ACTION_FLAG_CALLOUT, the callout key.
struct WfpAction {
  std::uint32_t type = FWP_ACTION_BLOCK;
  Guid calloutKey;
  friend bool operator==(const WfpAction&, const WfpAction&) = default;
};

// FWPM_FILTER0. On addition a zero `filterKey` lets the engine choose one and
// `filterId` and `effectiveWeight` are ignored; the engine fills them in the
// records it gives back. A zero `subLayerKey` means FWPM_SUBLAYER_UNIVERSAL.
// `weight` is Empty (the engine's choice), Uint8 (a range 0..15 of 2^60 each)
// or Uint64 (exact).
struct WfpFilter {
  Guid filterKey;
  WfpDisplayData displayData;
  std::uint32_t flags = 0;  // FWPM_FILTER_FLAG_*
  std::optional<Guid> providerKey;
  Guid layerKey;
  Guid subLayerKey;
  WfpValue weight;
  std::vector<WfpCondition> conditions;
  WfpAction action;
  std::uint64_t rawContext = 0;
  std::uint64_t filterId = 0;
  std::uint64_t effectiveWeight = 0;
  friend bool operator==(const WfpFilter&, const WfpFilter&) = default;
};

// FWPM_FILTER_ENUM_TEMPLATE0, the parts the engine honours. Unset keys match
// every filter. Disabled and boot-time filters are listed only with their
// FWP_FILTER_ENUM_FLAG_INCLUDE_* flag. `actionMask` selects action types: a
// filter is listed when its type has a bit of the mask (0xFFFFFFFF: all).
// `enumType` is FWP_FILTER_ENUM_FULLY_CONTAINED or _OVERLAPPING; without
// template conditions both list the same filters.
struct WfpFilterEnumTemplate {
  std::optional<Guid> providerKey;
  std::optional<Guid> layerKey;
  std::uint32_t enumType = FWP_FILTER_ENUM_OVERLAPPING;
  std::uint32_t flags = 0;
  std::uint32_t actionMask = 0xFFFFFFFF;
  std::optional<Guid> calloutKey;
};

// FWPM_CALLOUT_ENUM_TEMPLATE0.
struct WfpCalloutEnumTemplate {
  std::optional<Guid> providerKey;
  std::optional<Guid> layerKey;
};

// FWPM_FILTER_SUBSCRIPTION0's template part (FWPM_FILTER_ENUM_TEMPLATE0
// reduced to provider and layer).
struct WfpFilterSubscriptionTemplate {
  std::optional<Guid> providerKey;
  std::optional<Guid> layerKey;
};

// FWPM_FILTER_CHANGE0.
struct WfpFilterChange {
  FwpmChangeType changeType = FwpmChangeType::Add;
  Guid filterKey;
  std::uint64_t filterId = 0;
};

// FWPM_SESSION0, the parts the engine honours.
struct WfpSessionOptions {
  WfpDisplayData displayData;
  std::uint32_t flags = 0;  // FWPM_SESSION_FLAG_DYNAMIC
  // How long a write waits for another session's transaction to end;
  // INFINITE (platform/sync.h, 0xFFFFFFFF) waits without a limit. A wait
  // that runs out answers FWP_E_TIMEOUT.
  std::uint32_t txnWaitTimeoutMs = 0xFFFFFFFF;
};

}  // namespace quill::platform
