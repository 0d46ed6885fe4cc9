#include "firewall/filter_description.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "platform/clock.h"
#include "platform/guid_text.h"
#include "platform/status.h"
#include "platform/text.h"
#include "quilldrv/wfp_contract.h"

namespace quill {
namespace {

using platform::ClockSource;
using platform::Guid;
using platform::GuidToText;

// Display names are taken from at most this many UTF-16 units.
constexpr std::size_t kDisplayNameUnits = 512;

constexpr std::array kBrokenSessionAnswers{
    platform::ERROR_INVALID_HANDLE,
    platform::RPC_S_SERVER_UNAVAILABLE,
    platform::RPC_S_CALL_FAILED,
    static_cast<std::uint32_t>(platform::HresultFromWin32(platform::ERROR_INVALID_HANDLE)),
    static_cast<std::uint32_t>(platform::HresultFromWin32(platform::RPC_S_SERVER_UNAVAILABLE)),
    static_cast<std::uint32_t>(platform::HresultFromWin32(platform::RPC_S_CALL_FAILED)),
    static_cast<std::uint32_t>(platform::FWP_E_SESSION_ABORTED),
};
static_assert(kBrokenSessionAnswers[4] == 0x800706BA && kBrokenSessionAnswers[6] == 0x80320010);

std::string DisplayName(const std::u16string& name) {
  return platform::Utf16ToUtf8(std::u16string_view(name).substr(0, kDisplayNameUnits));
}

std::string ActionTypeText(std::uint32_t type) {
  switch (type) {
    case platform::FWP_ACTION_BLOCK: return "block";
    case platform::FWP_ACTION_PERMIT: return "permit";
    case platform::FWP_ACTION_CALLOUT_UNKNOWN: return "calloutUnknown";
    case platform::FWP_ACTION_CALLOUT_TERMINATING: return "calloutTerminating";
    case platform::FWP_ACTION_CALLOUT_INSPECTION: return "calloutInspection";
    default: return "unknown";
  }
}

}  // namespace

bool IsBrokenSessionAnswer(std::uint32_t answer) {
  return std::find(kBrokenSessionAnswers.begin(), kBrokenSessionAnswers.end(), answer) !=
         kBrokenSessionAnswers.end();
}

FilterSnapshot FilterDescriber::Describe(platform::WfpHandle session, std::uint64_t filterId, CacheUse caches) {
  lookups_.fetch_add(1);
  platform::WfpFilter filter;
  const platform::HRESULT answer = engine_.GetFilterById(session, filterId, filter);
  if (answer == platform::S_OK) return Build(session, filter, caches);
  FilterSnapshot failed;
  failed.filterId = filterId;
  failed.status = answer == platform::FWP_E_FILTER_NOT_FOUND ? "notFound" : "unavailable";
  failed.errorCode = static_cast<std::uint32_t>(answer);
  return failed;
}

FilterSnapshot FilterDescriber::Build(platform::WfpHandle session, const platform::WfpFilter& filter,
                                      CacheUse caches) {
  FilterSnapshot snapshot;
  snapshot.filterId = filter.filterId;
  snapshot.filterKey = GuidToText(filter.filterKey);
  snapshot.sublayerKey = GuidToText(filter.subLayerKey);
  snapshot.layerKey = GuidToText(filter.layerKey);
  snapshot.filterName = DisplayName(filter.displayData.name);
  snapshot.actionType = ActionTypeText(filter.action.type);
  if ((filter.action.type & platform::FWP_ACTION_FLAG_CALLOUT) != 0) {
    snapshot.calloutKey = GuidToText(filter.action.calloutKey);
  }
  snapshot.resolved = true;
  snapshot.status = (filter.flags & platform::FWPM_FILTER_FLAG_DISABLED) != 0 ? "disabled" : "installed";
  snapshot.attribution = "otherProvider";
  if (filter.providerKey) {
    snapshot.providerKey = GuidToText(*filter.providerKey);
    const CachedName provider = ProviderName(session, *filter.providerKey, snapshot.providerKey, caches);
    snapshot.providerName = provider.name;
    if (*filter.providerKey == QUILL_PROVIDER_KEY) {
      snapshot.attribution = "quillMarrow";
    } else if (provider.isWindowsFirewall) {
      snapshot.attribution = "windowsFirewall";
    }
  }
  snapshot.sublayerName = SublayerName(session, filter.subLayerKey, snapshot.sublayerKey, caches).name;
  return snapshot;
}

FilterDescriber::CachedName FilterDescriber::ProviderName(platform::WfpHandle session, const Guid& key,
                                                          const std::string& keyText, CacheUse caches) {
  if (caches == CacheUse::Yes) {
    if (const CachedName* cached = FindFresh(providers_, keyText)) return *cached;
  }
  platform::WfpProvider provider;
  if (engine_.GetProviderByKey(session, key, provider) != platform::S_OK) return {};
  CachedName fresh{DisplayName(provider.displayData.name),
                   platform::EqualsOrdinalIgnoreCase(provider.serviceName, u"mpssvc"), {}};
  if (caches == CacheUse::Yes) Remember(providers_, keyText, fresh);
  return fresh;
}

FilterDescriber::CachedName FilterDescriber::SublayerName(platform::WfpHandle session, const Guid& key,
                                                          const std::string& keyText, CacheUse caches) {
  if (caches == CacheUse::Yes) {
    if (const CachedName* cached = FindFresh(sublayers_, keyText)) return *cached;
  }
  platform::WfpSublayer sublayer;
  if (engine_.GetSublayerByKey(session, key, sublayer) != platform::S_OK) return {};
  CachedName fresh{DisplayName(sublayer.displayData.name), false, {}};
  if (caches == CacheUse::Yes) Remember(sublayers_, keyText, fresh);
  return fresh;
}

const FilterDescriber::CachedName* FilterDescriber::FindFresh(const NameCache& cache, const std::string& keyText) {
  const auto found = cache.find(keyText);
  if (found == cache.end() || found->second.expiry <= ClockSource::Current().SteadyNow()) return nullptr;
  return &found->second;
}

void FilterDescriber::Remember(NameCache& cache, const std::string& keyText, CachedName name) {
  // A full cache still refreshes the names it holds.
  if (!cache.contains(keyText) && cache.size() >= kNameCacheLimit) return;
  name.expiry = ClockSource::Current().SteadyNow() + kNameCacheLifetime;
  cache.insert_or_assign(keyText, std::move(name));
}

}  // namespace quill
