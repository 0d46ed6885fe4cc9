#include "firewall/wfp_service_filters.h"

#include "firewall/wfp_engine_calls.h"
#include "firewall/wfp_filter_enumeration.h"
#include "platform/error.h"
#include "platform/text.h"
#include "quilldrv/wfp_contract.h"

namespace quill {

namespace p = platform;

namespace {

void AddAskCallout(p::FilteringEngineApi& engine, p::WfpHandle session, const AskLayer& row) {
  const p::HRESULT answer = engine.AddCallout(session, AskCallout(row), nullptr);
  if (!AddedOrPresent(answer)) CheckEngineAnswer(answer, u"Failed to add Quillmarrow ASK callout");
}

// The ask filter, retried while the engine still holds a callout object of
// another session under the row's key: each such answer is followed by a
// pause and a new addition of the callout object.
void AddAskFilter(p::FilteringEngineApi& engine, p::WfpHandle session, const AskLayer& row,
                  const PauseFunction& pause) {
  const p::WfpFilter filter = AskFilter(row);
  for (int wrongSessionAnswers = 0;;) {
    const p::HRESULT answer = engine.AddFilter(session, filter, nullptr);
    if (AddedOrPresent(answer)) return;
    if (answer != p::FWP_E_WRONG_SESSION) CheckEngineAnswer(answer, u"Failed to add Quillmarrow ASK filter");
    ++wrongSessionAnswers;
    pause(kWrongSessionPause);
    AddAskCallout(engine, session, row);
    if (wrongSessionAnswers >= kWrongSessionAttempts)
      p::ThrowHresult(p::FWP_E_WRONG_SESSION, u"Failed to add Quillmarrow ASK filter");
  }
}

bool StartsWithIgnoreCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && p::EqualsOrdinalIgnoreCase(text.substr(0, prefix.size()), prefix);
}

bool InServiceSublayer(const p::WfpFilter& filter) { return filter.subLayerKey == QUILL_SUBLAYER_KEY; }

}  // namespace

void AddAskFilters(p::FilteringEngineApi& engine, p::WfpHandle session, const PauseFunction& pause) {
  for (const AskLayer& row : AskLayers()) {
    AddAskCallout(engine, session, row);
    AddAskFilter(engine, session, row, pause);
    const p::HRESULT answer = engine.AddFilter(session, LoopbackPermitFilter(row), nullptr);
    if (!AddedOrPresent(answer)) CheckEngineAnswer(answer, u"Failed to add Quillmarrow loopback permit filter");
  }
}

std::array<std::uint64_t, kAskLayerCount> AddEmergencyFilters(p::FilteringEngineApi& engine, p::WfpHandle session) {
  std::array<std::uint64_t, kAskLayerCount> ids{};
  for (std::size_t row = 0; row < kAskLayerCount; ++row) {
    CheckEngineAnswer(engine.AddFilter(session, EmergencyStopFilter(AskLayers()[row]), &ids[row]),
                      u"Failed to add Quillmarrow emergency traffic-stop filter");
  }
  return ids;
}

std::vector<std::uint64_t> RemoveAppFirewallFilters(p::FilteringEngineApi& engine, p::WfpHandle session) {
  constexpr EnumerationTexts texts{u"Failed to create WFP filter enumeration handle for app firewall disable",
                                   u"Failed to enumerate WFP filters for app firewall disable"};
  std::vector<std::uint64_t> selected;
  std::vector<std::uint64_t> ruleFilters;
  for (const AskLayer& row : AskLayers()) {
    const p::WfpFilterEnumTemplate filterTemplate = ServiceLayerTemplate(row.layerKey);
    ForEachFilterBatch(engine, session, &filterTemplate, texts, [&](const std::vector<p::WfpFilter>& batch) {
      for (const p::WfpFilter& filter : batch) {
        if (!InServiceSublayer(filter)) continue;
        const std::u16string& description = filter.displayData.description;
        const bool ruleFilter = description == kRuleFilterDescription;
        if (ruleFilter || StartsWithIgnoreCase(description, kAskFilterDescriptionPrefix) ||
            StartsWithIgnoreCase(description, kLoopbackDescriptionPrefix))
          selected.push_back(filter.filterId);
        if (ruleFilter) ruleFilters.push_back(filter.filterId);
      }
    });
  }
  for (std::uint64_t id : selected)
    DeleteFilterIfPresent(engine, session, id, u"Failed to remove Quillmarrow app firewall filter");
  return ruleFilters;
}

void RemoveLegacyPersistentRules(p::FilteringEngineApi& engine, p::WfpHandle persistentSession) {
  constexpr EnumerationTexts texts{
      u"Failed to create WFP filter enumeration handle for legacy app firewall cleanup",
      u"Failed to enumerate WFP filters for legacy app firewall cleanup"};
  ForEachFilterBatch(engine, persistentSession, nullptr, texts, [&](const std::vector<p::WfpFilter>& batch) {
    std::vector<std::uint64_t> legacy;
    for (const p::WfpFilter& filter : batch) {
      if (filter.providerKey == QUILL_PROVIDER_KEY && InServiceSublayer(filter) &&
          (filter.flags & p::FWPM_FILTER_FLAG_PERSISTENT) != 0 &&
          filter.displayData.description == kLegacyRuleFilterDescription)
        legacy.push_back(filter.filterId);
    }
    for (std::uint64_t id : legacy)
      DeleteFilterIfPresent(engine, persistentSession, id, u"Failed to delete legacy persistent app firewall filter");
  });
}

}  // namespace quill
