// The WfpManager's sessions, start-up transaction and switches.
#include <gtest/gtest.h>

#include "platform/fault_injection.h"
#include "platform/text.h"
#include "common/tests/service_log_capture.h"
#include "thrown_error.h"
#include "wfp_manager_fixture.h"

namespace quill::testing {
namespace {

namespace p = platform;

using std::chrono::milliseconds;

std::size_t CountDescribed(const std::vector<p::WfpFilter>& filters, std::u16string_view prefix) {
  return std::count_if(filters.begin(), filters.end(),
                       [&](const p::WfpFilter& f) { return f.displayData.description.starts_with(prefix); });
}

std::size_t ServiceCallouts(p::FilteringEngine& engine, p::WfpHandle session) {
  p::WfpCalloutEnumTemplate calloutTemplate;
  calloutTemplate.providerKey = QUILL_PROVIDER_KEY;
  p::WfpHandle handle = 0;
  EXPECT_EQ(engine.CreateCalloutEnum(session, &calloutTemplate, handle), p::S_OK);
  std::vector<p::WfpCallout> callouts;
  EXPECT_EQ(engine.EnumCallouts(session, handle, 100, callouts), p::S_OK);
  engine.DestroyCalloutEnum(session, handle);
  return callouts.size();
}

TEST_F(WfpManagerTest, OpenWithBothSwitchesInstallsEverythingInOneGo) {
  const std::vector<FirewallRule> rules = {Rule(Program(u"a"), kFwActionAllow, kFwActionDeny, 1),
                                           Rule(Program(u"b"), kFwActionAsk, kFwActionAllow, 2),
                                           Rule(Program(u"c"), kFwActionNone, kFwActionAsk, 3)};
  manager_.Open(rules, true, true);
  EXPECT_TRUE(manager_.IsOpen());
  EXPECT_TRUE(manager_.IsAppFirewallOn());
  EXPECT_TRUE(manager_.IsEmergencyStopActive());

  const std::vector<p::WfpFilter> filters = ServiceFilters();
  EXPECT_EQ(ServiceCallouts(engine_, reader_), 4u);
  EXPECT_EQ(CountDescribed(filters, u"Quillmarrow ASK filter"), 4u);
  EXPECT_EQ(CountDescribed(filters, u"Quillmarrow loopback exemption"), 4u);
  EXPECT_EQ(CountDescribed(filters, u"Quillmarrow emergency traffic stop"), 4u);
  // a: inbound allow and outbound block; b: outbound allow; c: nothing (asks).
  EXPECT_EQ(FiltersNamed(u"Quillmarrow permit path").size(), 4u);
  EXPECT_EQ(FiltersNamed(u"Quillmarrow block path").size(), 2u);
  EXPECT_EQ(filters.size(), 18u);
  for (const AskLayer& row : AskLayers()) {
    const auto ask = std::find_if(filters.begin(), filters.end(), [&](const p::WfpFilter& f) {
      return f.displayData.name == row.name;
    });
    ASSERT_NE(ask, filters.end());
    EXPECT_EQ(ask->layerKey, row.layerKey);
    EXPECT_EQ(ask->weight, p::WfpValue::Uint8(8));
    EXPECT_EQ(ask->rawContext, QUILL_ASK_RAW_CONTEXT);
    EXPECT_EQ(ask->action.calloutKey, row.calloutKey);
    EXPECT_EQ(ask->flags, 0u);
  }

  const std::vector<RuntimeFilterAttribution> records = manager_.TakePendingAttributions();
  ASSERT_EQ(records.size(), 10u);
  const std::vector<p::WfpFilter> emergency = [&] {
    std::vector<p::WfpFilter> found;
    for (const AskLayer& row : AskLayers()) found.push_back(FiltersNamed(row.emergencyName).at(0));
    return found;
  }();
  const std::uint32_t scopes[] = {1, 1, 2, 2};
  for (std::size_t row = 0; row < 4; ++row) {
    const RuntimeFilterAttribution& record = records[6 + row];
    EXPECT_EQ(record.filterId, emergency[row].filterId);
    EXPECT_EQ(record.scope, scopes[row]);
    EXPECT_EQ(record.decision, 2u);
    EXPECT_EQ(record.purpose, kFilterPurposeEmergencyStop);
    EXPECT_EQ(record.appPath, u"");
    EXPECT_GT(record.installedTime, 0);
    EXPECT_EQ(emergency[row].weight, p::WfpValue::Uint8(10));
    EXPECT_EQ(emergency[row].action.type, p::FWP_ACTION_BLOCK);
  }
}

TEST_F(WfpManagerTest, OpenWithBothSwitchesOffAddsOnlyProviderAndSublayer) {
  manager_.Open({Rule(Program(u"a"), kFwActionAllow, kFwActionAllow)}, false, false);
  EXPECT_TRUE(manager_.IsOpen());
  EXPECT_FALSE(manager_.IsAppFirewallOn());
  EXPECT_FALSE(manager_.IsEmergencyStopActive());
  p::WfpProvider provider;
  ASSERT_EQ(engine_.GetProviderByKey(reader_, QUILL_PROVIDER_KEY, provider), p::S_OK);
  EXPECT_EQ(provider, ServiceProvider());
  p::WfpSublayer sublayer;
  ASSERT_EQ(engine_.GetSublayerByKey(reader_, QUILL_SUBLAYER_KEY, sublayer), p::S_OK);
  EXPECT_EQ(sublayer, ServiceSublayer());
  EXPECT_TRUE(ServiceFilters().empty());
  EXPECT_EQ(ServiceCallouts(engine_, reader_), 0u);
  EXPECT_TRUE(manager_.TakePendingAttributions().empty());
}

TEST_F(WfpManagerTest, CloseEndsEveryDynamicObjectButKeepsTheQueue) {
  manager_.Open({Rule(Program(u"a"), kFwActionAllow, kFwActionAllow)}, true, true);
  manager_.Close();
  EXPECT_FALSE(manager_.IsOpen());
  EXPECT_FALSE(manager_.IsAppFirewallOn());
  EXPECT_FALSE(manager_.IsEmergencyStopActive());
  EXPECT_TRUE(ServiceFilters().empty());
  EXPECT_EQ(ServiceCallouts(engine_, reader_), 0u);
  EXPECT_EQ(manager_.TakePendingAttributions().size(), 8u);
  const p::HresultError error = ThrownError([&] { manager_.SetEmergencyStop(true); });
  EXPECT_EQ(error.code(), p::HresultFromWin32(p::ERROR_INVALID_STATE));
  EXPECT_EQ(error.message(), u"Quillmarrow traffic filtering is unavailable");
}

TEST_F(WfpManagerTest, WrongSessionAnswersAtTheAskFilterArePausedAndRetried) {
  {
    p::ScopedFault first(p::wfp_fault::kAddFilter, static_cast<p::Win32Error>(p::FWP_E_WRONG_SESSION),
                         u"Quillmarrow ASK connect v4", 1);
    p::ScopedFault second(p::wfp_fault::kAddFilter, static_cast<p::Win32Error>(p::FWP_E_WRONG_SESSION),
                          u"Quillmarrow ASK connect v4", 2);
    // Fires on no call; counts the callout additions of row 1.
    p::ScopedFault calloutAdds(p::wfp_fault::kAddCallout, p::ERROR_ACCESS_DENIED, u"Quillmarrow ASK connect v4",
                               1'000'000);
    manager_.Open({}, true, false);
    EXPECT_EQ(calloutAdds.MatchingCalls(), 3u) << "the first addition and one after each answer";
  }
  EXPECT_EQ(pauses_, std::vector<milliseconds>(2, milliseconds(250)));
  EXPECT_EQ(FiltersNamed(u"Quillmarrow ASK connect v4").size(), 1u);
}

TEST_F(WfpManagerTest, TwentyWrongSessionAnswersFailTheStart) {
  p::ScopedFault always(p::wfp_fault::kAddFilter, static_cast<p::Win32Error>(p::FWP_E_WRONG_SESSION),
                        u"Quillmarrow ASK connect v4");
  p::ScopedFault calloutAdds(p::wfp_fault::kAddCallout, p::ERROR_ACCESS_DENIED, u"Quillmarrow ASK connect v4",
                             1'000'000);
  const p::HresultError error = ThrownError([&] { manager_.Open({}, true, true); });
  EXPECT_EQ(error.code(), p::FWP_E_WRONG_SESSION);
  EXPECT_EQ(error.message(), u"Failed to add Quillmarrow ASK filter");
  EXPECT_EQ(always.Failures(), 20u);
  EXPECT_EQ(calloutAdds.MatchingCalls(), 21u);
  EXPECT_EQ(pauses_.size(), 20u);
  EXPECT_FALSE(manager_.IsOpen());
  EXPECT_TRUE(ServiceFilters().empty());
  EXPECT_TRUE(manager_.TakePendingAttributions().empty());
}

TEST_F(WfpManagerTest, OpenDeletesOnlyPersistentLegacyRulesOfTheServiceSublayer) {
  ASSERT_EQ(engine_.AddProvider(reader_, ServiceProvider()), p::S_OK);
  ASSERT_EQ(engine_.AddSublayer(reader_, ServiceSublayer()), p::S_OK);
  p::WfpSublayer other = ServiceSublayer();
  other.subLayerKey = QuillKey(0x99);
  other.displayData.name = u"Other";
  ASSERT_EQ(engine_.AddSublayer(reader_, other), p::S_OK);
  auto legacy = [&](std::u16string name, std::uint32_t flags, const p::Guid& sublayerKey) {
    p::WfpFilter filter = ServiceFilterBase(AskLayers()[0], 10);
    filter.displayData = {std::move(name), u"Quillmarrow persistent app firewall rule"};
    filter.flags = flags;
    filter.subLayerKey = sublayerKey;
    filter.action = {p::FWP_ACTION_BLOCK, {}};
    EXPECT_EQ(engine_.AddFilter(reader_, filter, nullptr), p::S_OK);
  };
  legacy(u"legacy", p::FWPM_FILTER_FLAG_PERSISTENT, QUILL_SUBLAYER_KEY);
  legacy(u"not persistent", 0, QUILL_SUBLAYER_KEY);
  legacy(u"other sublayer", p::FWPM_FILTER_FLAG_PERSISTENT, other.subLayerKey);

  manager_.Open({}, false, false);
  EXPECT_TRUE(FiltersNamed(u"legacy").empty());
  EXPECT_EQ(FiltersNamed(u"not persistent").size(), 1u);
  EXPECT_EQ(FiltersNamed(u"other sublayer").size(), 1u);
}

TEST_F(WfpManagerTest, DisablingRemovesOnlyTheAppFirewallFilters) {
  p::WfpProvider foreign{QuillKey(0x98), {u"Foreign", u"another product"}, 0, {}};
  ASSERT_EQ(engine_.AddProvider(reader_, foreign), p::S_OK);
  p::WfpFilter foreignFilter = ServiceFilterBase(AskLayers()[0], 3);
  foreignFilter.providerKey = foreign.providerKey;
  foreignFilter.subLayerKey = {};
  foreignFilter.displayData = {u"Foreign block", u"Quillmarrow runtime app firewall rule"};
  foreignFilter.action = {p::FWP_ACTION_BLOCK, {}};
  manager_.Open({Rule(Program(u"a"), kFwActionAllow, kFwActionDeny)}, true, true);
  ASSERT_EQ(engine_.AddFilter(reader_, foreignFilter, nullptr), p::S_OK);
  const std::vector<std::uint64_t> rules = IdsOf(RuleFilters());
  ASSERT_EQ(rules.size(), 4u);
  manager_.TakePendingAttributions();

  manager_.SetAppFirewallEnabled(false, {});
  EXPECT_FALSE(manager_.IsAppFirewallOn());
  const std::vector<p::WfpFilter> left = ServiceFilters();
  EXPECT_EQ(left.size(), 4u);
  EXPECT_EQ(CountDescribed(left, u"Quillmarrow emergency traffic stop"), 4u);
  p::WfpFilterEnumTemplate foreignOnly;
  foreignOnly.providerKey = foreign.providerKey;
  EXPECT_EQ(Filters(&foreignOnly).size(), 1u);
  const std::vector<RuntimeFilterAttribution> records = manager_.TakePendingAttributions();
  EXPECT_EQ(records.size(), 4u);
  EXPECT_EQ(Sorted(RetiredIds(records)), Sorted(rules));

  manager_.SetAppFirewallEnabled(false, {});
  EXPECT_TRUE(manager_.TakePendingAttributions().empty()) << "the same value changes nothing";
}

TEST_F(WfpManagerTest, EnablingTwiceInstallsOnce) {
  const std::vector<FirewallRule> rules = {Rule(Program(u"a"), kFwActionNone, kFwActionAllow)};
  manager_.Open(rules, false, false);
  manager_.SetAppFirewallEnabled(true, rules);
  const std::vector<p::WfpFilter> installed = ServiceFilters();
  EXPECT_EQ(installed.size(), 10u);
  EXPECT_EQ(manager_.TakePendingAttributions().size(), 2u);
  manager_.SetAppFirewallEnabled(true, rules);
  EXPECT_EQ(ServiceFilters(), installed);
  EXPECT_TRUE(manager_.TakePendingAttributions().empty());
}

TEST_F(WfpManagerTest, AFailedEnablingLeavesNothing) {
  manager_.Open({}, false, false);
  const std::vector<FirewallRule> rules = {Rule(Program(u"a"), kFwActionDeny, kFwActionDeny)};
  {
    p::ScopedFault failing(p::wfp_fault::kAddFilter, static_cast<p::Win32Error>(p::FWP_E_IN_USE),
                           u"Quillmarrow block path", 3);
    const p::HresultError error = ThrownError([&] { manager_.SetAppFirewallEnabled(true, rules); });
    EXPECT_EQ(error.message(), u"Failed to add runtime WFP filter");
  }
  EXPECT_FALSE(manager_.IsAppFirewallOn());
  EXPECT_TRUE(ServiceFilters().empty());
  EXPECT_TRUE(manager_.TakePendingAttributions().empty());
}

TEST_F(WfpManagerTest, EmergencyStopInstallsOnceAndRetiresItsFilters) {
  manager_.Open({}, false, false);
  manager_.SetEmergencyStop(true);
  manager_.SetEmergencyStop(true);
  EXPECT_TRUE(manager_.IsEmergencyStopActive());
  const std::vector<std::uint64_t> ids = IdsOf(ServiceFilters());
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(InstalledIds(manager_.TakePendingAttributions()), ids);

  manager_.SetEmergencyStop(false);
  EXPECT_FALSE(manager_.IsEmergencyStopActive());
  EXPECT_TRUE(ServiceFilters().empty());
  const std::vector<RuntimeFilterAttribution> records = manager_.TakePendingAttributions();
  EXPECT_EQ(RetiredIds(records), ids);
  for (const RuntimeFilterAttribution& record : records) EXPECT_GT(record.retiredTime, 0);
}

TEST_F(WfpManagerTest, AFailedEmergencyStopLeavesNothing) {
  manager_.Open({}, false, false);
  {
    p::ScopedFault failing(p::wfp_fault::kAddFilter, p::ERROR_NOT_ENOUGH_MEMORY,
                           u"Quillmarrow emergency stop inbound IPv6");
    const p::HresultError error = ThrownError([&] { manager_.SetEmergencyStop(true); });
    EXPECT_EQ(error.code(), p::HresultFromWin32(p::ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(error.message(), u"Failed to add Quillmarrow emergency traffic-stop filter");
  }
  EXPECT_FALSE(manager_.IsEmergencyStopActive());
  manager_.SetEmergencyStop(false);
  EXPECT_TRUE(ServiceFilters().empty());
  EXPECT_TRUE(manager_.TakePendingAttributions().empty());
}

TEST_F(WfpManagerTest, TheServiceExemptionIsAPlainPermitOnAllFourLayers) {
  FirewallRule exemption = Rule(Program(u"quillsvc"), kFwActionAllow, kFwActionAllow);
  exemption.serviceExemption = true;
  manager_.Open({exemption}, true, false);
  const std::vector<p::WfpFilter> filters = FiltersNamed(u"Quillmarrow permit path");
  ASSERT_EQ(filters.size(), 4u);
  // The inbound direction of a rule is installed first.
  const std::size_t rows[] = {2, 3, 0, 1};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(filters[i].layerKey, AskLayers()[rows[i]].layerKey);
    EXPECT_EQ(filters[i].action.type, p::FWP_ACTION_PERMIT);
    EXPECT_EQ(filters[i].rawContext, 0u);
    EXPECT_EQ(filters[i].flags, p::FWPM_FILTER_FLAG_CLEAR_ACTION_RIGHT);
    EXPECT_EQ(filters[i].weight, p::WfpValue::Uint8(9));
  }
}

// A rule whose executable went away between the rule list and the
// installation is left out; the others are installed and the start succeeds.
TEST_F(WfpManagerTest, ARuleWithoutExecutableIsLeftOutWithAWarning) {
  ServiceLogCapture log;
  const std::vector<FirewallRule> rules = {Rule(Program(u"kept1"), kFwActionAllow, kFwActionNone, 11),
                                           Rule(Program(u"gone"), kFwActionDeny, kFwActionDeny, 12),
                                           Rule(Program(u"kept2"), kFwActionNone, kFwActionDeny, 13)};
  machine_.Remove(u"C:\\Apps\\gone.exe");
  struct Case {
    const char* label;
    std::function<void()> install;
  };
  const std::vector<Case> cases = {
      {"Open", [&] { manager_.Open(rules, true, false); }},
      {"enabling", [&] {
         manager_.Open({}, false, false);
         manager_.SetAppFirewallEnabled(true, rules);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::size_t warningsBefore = log->Count("C:\\Apps\\gone.exe");
    c.install();
    EXPECT_TRUE(manager_.IsAppFirewallOn());
    std::vector<std::int64_t> installedApps;
    for (const RuntimeFilterAttribution& record : manager_.TakePendingAttributions())
      installedApps.push_back(record.appId);
    EXPECT_EQ(installedApps, (std::vector<std::int64_t>{11, 11, 13, 13}));
    EXPECT_EQ(RuleFilters().size(), 4u);
    EXPECT_EQ(log->Count("C:\\Apps\\gone.exe"), warningsBefore + 1);
    manager_.Close();
  }
  const std::vector<LoggedLine> warnings = log->WaitFor("C:\\Apps\\gone.exe", 1);
  ASSERT_FALSE(warnings.empty());
  EXPECT_NE(warnings[0].text.find("appId=12 appIdentityId=120"), std::string::npos) << warnings[0].text;
}

TEST_F(WfpManagerTest, AFailedOpenClosesBothSessions) {
  {
    p::ScopedFault failingCommit(p::wfp_fault::kCommitTransaction, p::ERROR_DISK_FULL);
    const p::HresultError error = ThrownError([&] { manager_.Open({}, true, true); });
    EXPECT_EQ(error.message(), u"Failed to commit WFP startup transaction");
  }
  EXPECT_FALSE(manager_.IsOpen());
  EXPECT_FALSE(manager_.IsEmergencyStopActive());
  EXPECT_TRUE(manager_.TakePendingAttributions().empty());
  manager_.Open({}, true, true);
  EXPECT_EQ(ServiceFilters().size(), 12u) << "a later start succeeds";
}

struct ClassifyCase {
  const char* label;
  bool appFirewall;
  bool emergencyStop;
  std::uint32_t flags;
  std::uint32_t action;
  std::u16string decidingFilter;
};

TEST_F(WfpManagerTest, ConnectClassifyMeetsTheLoopbackPermitAndTheEmergencyStop) {
  const std::vector<ClassifyCase> cases = {
      {"loopback with the app firewall", true, true, p::FWP_CONDITION_FLAG_IS_LOOPBACK, p::FWP_ACTION_PERMIT,
       u"Quillmarrow permit loopback"},
      {"loopback under the emergency stop alone", false, true, p::FWP_CONDITION_FLAG_IS_LOOPBACK,
       p::FWP_ACTION_PERMIT, u""},
      {"non-loopback under the emergency stop", true, true, 0, p::FWP_ACTION_BLOCK,
       u"Quillmarrow emergency stop outbound IPv4"},
  };
  for (const ClassifyCase& c : cases) {
    SCOPED_TRACE(c.label);
    manager_.Open({}, c.appFirewall, c.emergencyStop);
    p::WfpClassifyRequest request;
    request.layerKey = p::FWPM_LAYER_ALE_AUTH_CONNECT_V4;
    request.values = {{p::FWPM_CONDITION_FLAGS, p::WfpValue::Uint32(c.flags)}};
    const p::WfpClassifyResult result = engine_.Classify(request);
    EXPECT_EQ(result.actionType, c.action);
    const std::vector<p::WfpFilter> deciding = FiltersNamed(c.decidingFilter);
    EXPECT_EQ(result.filterId, deciding.empty() ? 0 : deciding[0].filterId);
    manager_.Close();
  }
}

}  // namespace
}  // namespace quill::testing
