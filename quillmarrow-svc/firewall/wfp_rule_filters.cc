// The runtime rule filters: installation (reusing an equivalent filter),
// removal of an identity's filters, and their attribution records.
#include <algorithm>
#include <set>

#include "firewall/wfp_engine_calls.h"
#include "firewall/wfp_manager.h"
#include "platform/error.h"
#include "quilldrv/wfp_contract.h"

namespace quill {

namespace p = platform;

namespace {

constexpr EnumerationTexts kEquivalentTexts{u"Failed to create WFP filter enumeration handle",
                                            u"Failed to enumerate WFP filters"};
constexpr std::u16string_view kNotOpen = u"WFP manager is not open";

bool IsRuleDecision(std::uint32_t decision) { return decision == 1 || decision == 2; }

bool HasOneResolvedIdentity(const AppFwRequest& request) {
  switch (request.identityKind) {
    case RequestIdentityKind::Path:
      return request.serviceSids.empty() && request.packageSid.empty();
    case RequestIdentityKind::Service:
      return request.serviceSids.size() == 1 && request.packageSid.empty();
    case RequestIdentityKind::Package:
      return request.serviceSids.empty() && !request.packageSid.empty();
  }
  return false;
}

// A runtime rule filter of this service, by its provider, sublayer and description.
bool IsServiceRuleFilter(const p::WfpFilter& filter) {
  return filter.providerKey == QUILL_PROVIDER_KEY && filter.subLayerKey == QUILL_SUBLAYER_KEY &&
         filter.displayData.description == kRuleFilterDescription;
}

std::span<const AskLayer> LayersOf(RuntimeFilterScope scope) {
  const std::span<const AskLayer> rows = AskLayersOf(scope);
  if (rows.empty()) p::ThrowHresult(p::E_INVALIDARG, u"Unsupported runtime filter scope");
  return rows;
}

}  // namespace

void WfpManager::AddRuntimeFilter(const AppFwRequest& request, std::uint32_t decision, RuntimeFilterScope scope) {
  std::lock_guard lock(mutex_);
  if (!appFirewallOn_) return;  // the stored decision is installed when the firewall is switched on
  RunRuntimeTransaction(
      [&] { InstallIdentityFilters(request, BuildAppIdBlob(request.imagePath), decision, scope, false); });
}

void WfpManager::ReplaceRuntimeFilter(const AppFwRequest& request, std::uint32_t decision, RuntimeFilterScope scope,
                                      std::span<const std::uint64_t> currentFilterIds) {
  std::lock_guard lock(mutex_);
  if (!appFirewallOn_) return;
  // One transaction, so a failed installation keeps the filters it was to replace.
  RunRuntimeTransaction([&] {
    RemoveRuntimeFilters(currentFilterIds, scope);
    if (IsRuleDecision(decision)) {
      InstallIdentityFilters(request, BuildAppIdBlob(request.imagePath), decision, scope, false);
    }
  });
}

void WfpManager::InstallIdentityFilters(const AppFwRequest& request, const ByteVector& appId, std::uint32_t decision,
                                        RuntimeFilterScope scope, bool serviceExemption) {
  RequireDynamicSession(kNotOpen);
  if (!IsRuleDecision(decision)) p::ThrowHresult(p::E_INVALIDARG, u"Unsupported firewall decision");
  if (!HasOneResolvedIdentity(request))
    p::ThrowHresult(p::E_INVALIDARG, u"The firewall rule must have one resolved identity scope");
  const std::u16string_view packageSid =
      request.identityKind == RequestIdentityKind::Package ? std::u16string_view(request.packageSid) : u"";
  const std::span<const AskLayer> rows = LayersOf(scope);
  for (const RuleIdentity& identity : RuleIdentitiesOf(request, appId, packageSid)) {
    for (const AskLayer& row : rows) {
      const RuleFilterResult result = AddRuleFilter(row, identity, decision, serviceExemption);
      if (result.replacedId != 0) AppendRetirement(result.replacedId);
      AppendRuleInstall(request, identity, result.filterId, decision, scope);
    }
  }
}

void WfpManager::RemoveRuntimeFilters(std::span<const std::uint64_t> currentFilterIds, RuntimeFilterScope scope) {
  RequireDynamicSession(kNotOpen);
  const std::span<const AskLayer> rows = LayersOf(scope);
  for (std::uint64_t id : std::set<std::uint64_t>(currentFilterIds.begin(), currentFilterIds.end())) {
    // An id the history still holds may have gone, or come back as another filter.
    p::WfpFilter filter;
    const p::HRESULT answer = engine_.GetFilterById(dynamicSession_, id, filter);
    if (answer == p::FWP_E_FILTER_NOT_FOUND) continue;
    CheckEngineAnswer(answer, u"Failed to read WFP filter for runtime app firewall cleanup");
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const AskLayer& r) { return r.layerKey == filter.layerKey; });
    if (row == rows.end() || !IsServiceRuleFilter(filter)) continue;
    DeleteFilterIfPresent(engine_, dynamicSession_, id, u"Failed to delete runtime app firewall WFP filter");
    filterIndex_->RecordDeleted(filter.layerKey, id);
    AppendRetirement(id);
  }
}

WfpManager::RuleFilterResult WfpManager::AddRuleFilter(const AskLayer& row, const RuleIdentity& identity,
                                                       std::uint32_t decision, bool serviceExemption) {
  const p::WfpFilter filter = RuleFilter(row, identity, decision, serviceExemption);
  const std::optional<ServiceFilterIndex::Equivalent> equivalent = FindEquivalentFilter(filter);
  if (equivalent && equivalent->enabled) return {equivalent->filterId, 0};
  RuleFilterResult result;
  if (equivalent) {
    // A disabled filter would never match; it is replaced, not reused.
    DeleteFilterIfPresent(engine_, dynamicSession_, equivalent->filterId,
                          u"Failed to delete disabled WFP filter before recreation");
    filterIndex_->RecordDeleted(row.layerKey, equivalent->filterId);
    result.replacedId = equivalent->filterId;
  }
  CheckEngineAnswer(engine_.AddFilter(dynamicSession_, filter, &result.filterId), u"Failed to add runtime WFP filter");
  filterIndex_->RecordAdded(filter, result.filterId);
  return result;
}

std::optional<ServiceFilterIndex::Equivalent> WfpManager::FindEquivalentFilter(const p::WfpFilter& filter) {
  std::optional<ServiceFilterIndex::Equivalent> equivalent = filterIndex_->FindEquivalent(filter, kEquivalentTexts);
  if (!equivalent || StillInEngine(equivalent->filterId, filter.layerKey)) return equivalent;
  // Another session deleted it since the index was read: read the layers again.
  filterIndex_.emplace(engine_, dynamicSession_);
  return filterIndex_->FindEquivalent(filter, kEquivalentTexts);
}

bool WfpManager::StillInEngine(std::uint64_t filterId, const p::Guid& layerKey) {
  p::WfpFilter found;
  const p::HRESULT answer = engine_.GetFilterById(dynamicSession_, filterId, found);
  if (answer == p::FWP_E_FILTER_NOT_FOUND) return false;
  CheckEngineAnswer(answer, u"Failed to read WFP filter for runtime app firewall rule");
  return found.layerKey == layerKey && IsServiceRuleFilter(found);
}

void WfpManager::AppendRuleInstall(const AppFwRequest& request, const RuleIdentity& identity, std::uint64_t filterId,
                                   std::uint32_t decision, RuntimeFilterScope scope) {
  RuntimeFilterAttribution install;
  install.filterId = filterId;
  install.appId = request.appId;
  install.appIdentityId = request.appIdentityId;
  install.appPath = request.imagePath;
  install.identitySid = identity.userSid.empty() ? identity.packageSid : identity.userSid;
  install.containerKind = identity.userSid.empty() ? static_cast<std::uint32_t>(request.identityKind)
                                                   : static_cast<std::uint32_t>(RequestIdentityKind::Service);
  install.decision = decision;
  install.scope = static_cast<std::uint32_t>(scope);
  install.purpose = kFilterPurposeRuntimeRule;
  install.installedTime = Now();
  pendingAttributions_.push_back(std::move(install));
}

}  // namespace quill
