// Runtime rule filters: what a filter looks like, reuse of equivalent
// filters, identity checks, and replacement in one transaction.
#include <gtest/gtest.h>

#include "platform/fault_injection.h"
#include "thrown_error.h"
#include "wfp_manager_fixture.h"

namespace quill::testing {
namespace {

namespace p = platform;

class WfpRuleFiltersTest : public WfpManagerTest {
 protected:
  void SetUp() override {
    manager_.Open({}, true, false);
    manager_.TakePendingAttributions();
  }
};

struct FilterShapeCase {
  const char* label;
  AppFwRequest request;
  std::uint32_t decision;
  RuntimeFilterScope scope;
  std::u16string name;
  std::uint8_t weight;
  std::uint32_t flags;
  std::uint64_t rawContext;
  std::vector<p::Guid> conditionFields;
  std::vector<p::Guid> layers;
  std::u16string identitySid;
  std::uint32_t containerKind;
};

const std::vector<p::Guid> kConnect{p::FWPM_LAYER_ALE_AUTH_CONNECT_V4, p::FWPM_LAYER_ALE_AUTH_CONNECT_V6};
const std::vector<p::Guid> kAccept{p::FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4, p::FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6};
const std::vector<p::Guid> kAllLayers{p::FWPM_LAYER_ALE_AUTH_CONNECT_V4, p::FWPM_LAYER_ALE_AUTH_CONNECT_V6,
                                      p::FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4, p::FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6};

TEST_F(WfpRuleFiltersTest, FiltersCarryNameWeightFlagsRawContextAndConditionsOfTheirIdentity) {
  const std::u16string app = Program(u"app");
  const std::vector<FilterShapeCase> cases = {
      {"path allow both", PathRequest(app), 1, RuntimeFilterScope::Both, u"Quillmarrow permit path", 9,
       p::FWPM_FILTER_FLAG_CLEAR_ACTION_RIGHT, 0x514D520100000101, {p::FWPM_CONDITION_ALE_APP_ID}, kAllLayers, u"", 0},
      {"package block outbound", PackageRequest(app, u"S-1-15-2-1-2-3-4-5-6-7"), 2, RuntimeFilterScope::Outbound,
       u"Quillmarrow block package", 10, 0, 0x514D520100000302,
       {p::FWPM_CONDITION_ALE_APP_ID, p::FWPM_CONDITION_ALE_PACKAGE_ID}, kConnect, u"S-1-15-2-1-2-3-4-5-6-7", 1},
      {"service allow inbound", ServiceRequest(app, u"S-1-5-80-1-2-3-4-5"), 1, RuntimeFilterScope::Inbound,
       u"Quillmarrow permit service S-1-5-80-1-2-3-4-5", 9, p::FWPM_FILTER_FLAG_CLEAR_ACTION_RIGHT, 0x514D520100000201,
       {p::FWPM_CONDITION_ALE_APP_ID, p::FWPM_CONDITION_ALE_USER_ID}, kAccept, u"S-1-5-80-1-2-3-4-5", 2},
      // LocalSystem is no per-service SID: the driver cannot resolve it.
      {"system SID has scope 0", ServiceRequest(app, u"S-1-5-18"), 1, RuntimeFilterScope::Inbound,
       u"Quillmarrow permit service S-1-5-18", 9, p::FWPM_FILTER_FLAG_CLEAR_ACTION_RIGHT, 0x514D520100000001,
       {p::FWPM_CONDITION_ALE_APP_ID, p::FWPM_CONDITION_ALE_USER_ID}, kAccept, u"S-1-5-18", 2},
  };
  for (const FilterShapeCase& c : cases) {
    SCOPED_TRACE(c.label);
    manager_.AddRuntimeFilter(c.request, c.decision, c.scope);
    const std::vector<p::WfpFilter> filters = FiltersNamed(c.name);
    ASSERT_EQ(filters.size(), c.layers.size());
    for (std::size_t i = 0; i < filters.size(); ++i) {
      const p::WfpFilter& filter = filters[i];
      EXPECT_EQ(filter.layerKey, c.layers[i]);
      EXPECT_EQ(filter.subLayerKey, QUILL_SUBLAYER_KEY);
      EXPECT_EQ(filter.displayData.description, u"Quillmarrow runtime app firewall rule");
      EXPECT_EQ(filter.weight, p::WfpValue::Uint8(c.weight));
      EXPECT_EQ(filter.flags, c.flags);
      EXPECT_EQ(filter.rawContext, c.rawContext);
      EXPECT_EQ(filter.action.type, p::FWP_ACTION_CALLOUT_UNKNOWN);
      EXPECT_EQ(filter.action.calloutKey, AskLayers()[i + (c.layers == kAccept ? 2 : 0)].calloutKey);
      ASSERT_EQ(filter.conditions.size(), c.conditionFields.size());
      for (std::size_t k = 0; k < c.conditionFields.size(); ++k)
        EXPECT_EQ(filter.conditions[k].fieldKey, c.conditionFields[k]);
    }
    const std::vector<RuntimeFilterAttribution> records = manager_.TakePendingAttributions();
    ASSERT_EQ(records.size(), filters.size());
    EXPECT_EQ(InstalledIds(records), IdsOf(filters));
    for (const RuntimeFilterAttribution& record : records) {
      EXPECT_EQ(record.appId, 7);
      EXPECT_EQ(record.appIdentityId, 70);
      EXPECT_EQ(record.appPath, app);
      EXPECT_EQ(record.identitySid, c.identitySid);
      EXPECT_EQ(record.containerKind, c.containerKind);
      EXPECT_EQ(record.decision, c.decision);
      EXPECT_EQ(record.scope, static_cast<std::uint32_t>(c.scope));
      EXPECT_EQ(record.purpose, kFilterPurposeRuntimeRule);
      EXPECT_GT(record.installedTime, 0);
    }
  }
}

TEST_F(WfpRuleFiltersTest, AnEquivalentFilterIsReusedWithItsId) {
  const AppFwRequest request = PathRequest(Program(u"app"));
  manager_.AddRuntimeFilter(request, 2, RuntimeFilterScope::Outbound);
  const std::vector<std::uint64_t> first = IdsOf(RuleFilters());
  manager_.TakePendingAttributions();

  manager_.AddRuntimeFilter(request, 2, RuntimeFilterScope::Outbound);
  EXPECT_EQ(IdsOf(RuleFilters()), first) << "no new filter";
  const std::vector<RuntimeFilterAttribution> records = manager_.TakePendingAttributions();
  EXPECT_EQ(InstalledIds(records), first);
  EXPECT_TRUE(RetiredIds(records).empty());
}

// The index outlives its transaction; a filter another session deleted
// meanwhile must not be taken for the rule's filter.
TEST_F(WfpRuleFiltersTest, AFilterDeletedByAnotherSessionIsAddedAgain) {
  const AppFwRequest request = PathRequest(Program(u"app"));
  manager_.AddRuntimeFilter(request, 2, RuntimeFilterScope::Outbound);
  const std::vector<std::uint64_t> first = IdsOf(RuleFilters());
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(engine_.DeleteFilterById(reader_, first[0]), p::S_OK);

  manager_.AddRuntimeFilter(request, 2, RuntimeFilterScope::Outbound);
  const std::vector<std::uint64_t> now = IdsOf(RuleFilters());
  ASSERT_EQ(now.size(), 2u) << "the deleted filter is back";
  EXPECT_NE(std::find(now.begin(), now.end(), first[1]), now.end()) << "the one still there is reused";
}

TEST_F(WfpRuleFiltersTest, ADisabledEquivalentFilterIsDeletedAndAddedAgain) {
  const std::u16string app = Program(u"app");
  // A disabled copy of the connect v4 permit, added by another session.
  p::WfpFilter disabled = RuleFilter(AskLayers()[0], RuleIdentitiesOf(PathRequest(app), BuildAppIdBlob(app), u"")[0],
                                     1, false);
  disabled.flags |= p::FWPM_FILTER_FLAG_DISABLED;
  manager_.Close();
  for (const AskLayer& row : AskLayers()) ASSERT_EQ(engine_.AddCallout(reader_, AskCallout(row), nullptr), p::S_OK);
  std::uint64_t disabledId = 0;
  ASSERT_EQ(engine_.AddFilter(reader_, disabled, &disabledId), p::S_OK);
  manager_.Open({}, true, false);
  manager_.TakePendingAttributions();

  manager_.AddRuntimeFilter(PathRequest(app), 1, RuntimeFilterScope::Outbound);
  const std::vector<p::WfpFilter> filters = RuleFilters();
  ASSERT_EQ(filters.size(), 2u);
  for (const p::WfpFilter& filter : filters) {
    EXPECT_NE(filter.filterId, disabledId);
    EXPECT_EQ(filter.flags & p::FWPM_FILTER_FLAG_DISABLED, 0u);
  }
  const std::vector<RuntimeFilterAttribution> records = manager_.TakePendingAttributions();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].filterId, disabledId) << "the retirement comes before its replacement's install";
  EXPECT_EQ(records[0].installedTime, 0);
  EXPECT_GT(records[0].retiredTime, 0);
  EXPECT_EQ(InstalledIds(records), IdsOf(filters));
}

TEST_F(WfpRuleFiltersTest, RequestsWithoutOneIdentityDecisionOrScopeAreRefused) {
  const std::u16string app = Program(u"app");
  AppFwRequest twoServices = ServiceRequest(app, u"S-1-5-80-1-2-3-4-5");
  twoServices.serviceSids.push_back(u"S-1-5-80-6-7-8-9-10");
  AppFwRequest packageWithoutSid = PackageRequest(app, u"");
  AppFwRequest unknownKind = PathRequest(app);
  unknownKind.identityKind = static_cast<RequestIdentityKind>(3);
  struct Case {
    const char* label;
    AppFwRequest request;
    std::uint32_t decision;
    RuntimeFilterScope scope;
    std::u16string text;
  };
  const std::vector<Case> cases = {
      {"two service SIDs", twoServices, 1, RuntimeFilterScope::Outbound,
       u"The firewall rule must have one resolved identity scope"},
      {"package without SID", packageWithoutSid, 1, RuntimeFilterScope::Outbound,
       u"The firewall rule must have one resolved identity scope"},
      {"kind 3", unknownKind, 1, RuntimeFilterScope::Outbound, u"The firewall rule must have one resolved identity scope"},
      {"decision 3", PathRequest(app), 3, RuntimeFilterScope::Outbound, u"Unsupported firewall decision"},
      {"scope 0", PathRequest(app), 1, static_cast<RuntimeFilterScope>(0), u"Unsupported runtime filter scope"},
      {"scope 4", PathRequest(app), 1, static_cast<RuntimeFilterScope>(4), u"Unsupported runtime filter scope"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const p::HresultError error = ThrownError([&] { manager_.AddRuntimeFilter(c.request, c.decision, c.scope); });
    EXPECT_EQ(error.code(), p::E_INVALIDARG);
    EXPECT_EQ(error.message(), c.text);
    EXPECT_TRUE(RuleFilters().empty());
    EXPECT_TRUE(manager_.TakePendingAttributions().empty());
  }
}

TEST_F(WfpRuleFiltersTest, ReplaceSwapsTheDecisionAndDecisionZeroOnlyRemoves) {
  const AppFwRequest request = PathRequest(Program(u"app"));
  manager_.AddRuntimeFilter(request, 1, RuntimeFilterScope::Outbound);
  const std::vector<std::uint64_t> permits = IdsOf(FiltersNamed(u"Quillmarrow permit path"));
  manager_.TakePendingAttributions();

  manager_.ReplaceRuntimeFilter(request, 2, RuntimeFilterScope::Outbound, permits);
  EXPECT_TRUE(FiltersNamed(u"Quillmarrow permit path").empty());
  const std::vector<std::uint64_t> blocks = IdsOf(FiltersNamed(u"Quillmarrow block path"));
  ASSERT_EQ(blocks.size(), 2u);
  std::vector<RuntimeFilterAttribution> records = manager_.TakePendingAttributions();
  EXPECT_EQ(Sorted(RetiredIds(records)), Sorted(permits));
  EXPECT_EQ(InstalledIds(records), blocks);

  manager_.ReplaceRuntimeFilter(request, 0, RuntimeFilterScope::Outbound, blocks);
  EXPECT_TRUE(RuleFilters().empty());
  records = manager_.TakePendingAttributions();
  EXPECT_EQ(Sorted(RetiredIds(records)), Sorted(blocks));
  EXPECT_TRUE(InstalledIds(records).empty());
}

// The removal and the installation share one transaction: the installation
// must not take the filters just deleted for equivalents.
TEST_F(WfpRuleFiltersTest, ReplaceWithTheSameDecisionInstallsFreshFilters) {
  const AppFwRequest request = PathRequest(Program(u"app"));
  manager_.AddRuntimeFilter(request, 1, RuntimeFilterScope::Outbound);
  const std::vector<std::uint64_t> before = IdsOf(RuleFilters());
  manager_.TakePendingAttributions();

  manager_.ReplaceRuntimeFilter(request, 1, RuntimeFilterScope::Outbound, before);
  const std::vector<std::uint64_t> after = IdsOf(FiltersNamed(u"Quillmarrow permit path"));
  ASSERT_EQ(after.size(), 2u);
  const std::vector<RuntimeFilterAttribution> records = manager_.TakePendingAttributions();
  EXPECT_EQ(Sorted(RetiredIds(records)), Sorted(before));
  EXPECT_EQ(InstalledIds(records), after);
}

// Filters added earlier in the same transaction count as equivalents.
TEST_F(WfpRuleFiltersTest, IdenticalStoredRulesShareTheirFilters) {
  manager_.Close();
  const FirewallRule rule = Rule(Program(u"app"), kFwActionNone, kFwActionDeny, 5);
  manager_.Open({rule, rule}, true, false);
  const std::vector<std::uint64_t> filters = IdsOf(RuleFilters());
  ASSERT_EQ(filters.size(), 2u);
  const std::vector<RuntimeFilterAttribution> records = manager_.TakePendingAttributions();
  EXPECT_EQ(InstalledIds(records), (std::vector<std::uint64_t>{filters[0], filters[1], filters[0], filters[1]}));
}

TEST_F(WfpRuleFiltersTest, AFailedReplacementKeepsThePreviousFilters) {
  const AppFwRequest request = PathRequest(Program(u"app"));
  manager_.AddRuntimeFilter(request, 1, RuntimeFilterScope::Outbound);
  const std::vector<p::WfpFilter> before = RuleFilters();
  ASSERT_EQ(before.size(), 2u);
  manager_.TakePendingAttributions();

  {
    p::ScopedFault failingBlock(p::wfp_fault::kAddFilter, static_cast<p::Win32Error>(p::FWP_E_IN_USE),
                                u"Quillmarrow block path", 2);
    const p::HresultError error = ThrownError(
        [&] { manager_.ReplaceRuntimeFilter(request, 2, RuntimeFilterScope::Outbound, IdsOf(before)); });
    EXPECT_EQ(error.code(), p::FWP_E_IN_USE);
    EXPECT_EQ(error.message(), u"Failed to add runtime WFP filter");
    EXPECT_EQ(failingBlock.Failures(), 1u);
  }
  EXPECT_EQ(RuleFilters(), before) << "the permits stay, no block was added";
  EXPECT_TRUE(manager_.TakePendingAttributions().empty());
}

// Removal goes by the filter ids the caller knows, not by the executable.
TEST_F(WfpRuleFiltersTest, RemovalNeedsNoExecutableAndTouchesOnlyRuleFiltersOfTheScope) {
  const std::u16string app = Program(u"app");
  const AppFwRequest request = PathRequest(app);
  manager_.AddRuntimeFilter(request, 1, RuntimeFilterScope::Both);
  std::vector<std::uint64_t> known = InstalledIds(manager_.TakePendingAttributions());
  ASSERT_EQ(known.size(), 4u);
  // Ids that are no rule filter of the service (an ask filter) or no filter at all are left alone.
  const std::vector<std::uint64_t> asks = IdsOf(FiltersNamed(u"Quillmarrow ASK connect v4"));
  ASSERT_EQ(asks.size(), 1u);
  known.push_back(asks[0]);
  known.push_back(999999);
  machine_.Remove(app);

  manager_.ReplaceRuntimeFilter(request, 0, RuntimeFilterScope::Outbound, known);
  EXPECT_EQ(FiltersNamed(u"Quillmarrow permit path").size(), 2u) << "the inbound ones stay";
  EXPECT_EQ(FiltersNamed(u"Quillmarrow ASK connect v4").size(), 1u);
  EXPECT_EQ(RetiredIds(manager_.TakePendingAttributions()).size(), 2u);
  manager_.ReplaceRuntimeFilter(request, 0, RuntimeFilterScope::Inbound, known);
  EXPECT_TRUE(RuleFilters().empty());
}

TEST_F(WfpRuleFiltersTest, NothingIsInstalledWhileTheAppFirewallIsOff) {
  const AppFwRequest request = PathRequest(Program(u"app"));
  manager_.SetAppFirewallEnabled(false, {});
  manager_.TakePendingAttributions();
  manager_.AddRuntimeFilter(request, 1, RuntimeFilterScope::Both);
  manager_.ReplaceRuntimeFilter(request, 2, RuntimeFilterScope::Both, {});
  EXPECT_TRUE(ServiceFilters().empty());
  EXPECT_TRUE(manager_.TakePendingAttributions().empty());
}

TEST_F(WfpRuleFiltersTest, AFailedCommitLeavesTheAttributionQueueAsItWas) {
  manager_.AddRuntimeFilter(PathRequest(Program(u"first")), 1, RuntimeFilterScope::Outbound);
  const std::vector<p::WfpFilter> before = RuleFilters();
  {
    p::ScopedFault failingCommit(p::wfp_fault::kCommitTransaction, p::ERROR_DISK_FULL);
    const p::HresultError error = ThrownError(
        [&] { manager_.AddRuntimeFilter(PathRequest(Program(u"second")), 2, RuntimeFilterScope::Both); });
    EXPECT_EQ(error.code(), p::HresultFromWin32(p::ERROR_DISK_FULL));
    EXPECT_EQ(error.message(), u"Failed to commit runtime firewall transaction");
  }
  EXPECT_EQ(RuleFilters(), before);
  const std::vector<RuntimeFilterAttribution> records = manager_.TakePendingAttributions();
  EXPECT_EQ(InstalledIds(records), IdsOf(before)) << "only the first call's installs";
  EXPECT_EQ(records.size(), 2u);
}

TEST_F(WfpRuleFiltersTest, AMissingExecutableFailsTheRuntimeFilter) {
  const p::HresultError error = ThrownError(
      [&] { manager_.AddRuntimeFilter(PathRequest(u"C:\\Apps\\missing.exe"), 1, RuntimeFilterScope::Outbound); });
  EXPECT_EQ(error.code(), p::HresultFromWin32(p::ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(error.message(), u"Failed to build WFP app id blob from file name");
  EXPECT_TRUE(manager_.TakePendingAttributions().empty());
}

}  // namespace
}  // namespace quill::testing
