#include "requests/firewall_approval_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/service_config.h"
#include "host/tests/firewall_road_fixture.h"
#include "platform/fault_injection.h"
#include "platform/filtering_engine.h"
#include "quilldrv/control_interface.h"

namespace quill::testing {
namespace {

namespace p = quill::platform;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr char16_t kConfigFile[] = u"C:\\ProgramData\\Tallowmere\\Quillmarrow\\quillsvc-config.yaml";
constexpr char kDefaults[] =
    R"({"enabled":true,"signedPolicy":"allSigned","autoAllowWhenClientClosed":true,"defaultAllowDuration":"always"})";
constexpr char kAskFilter[] = "Quillmarrow ASK filter";
constexpr char kEmergencyFilter[] = "Quillmarrow emergency traffic stop";

class ApprovalSettingsTest : public FirewallRoadTest {
 protected:
  ServiceConfig SavedConfig() {
    std::string text = machine_.ReadFile(kConfigFile);
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    return ServiceConfig::Parse(text);
  }
  std::size_t Filters(std::string_view description) {
    return FiltersDescribed(engine_, std::u16string(description.begin(), description.end()));
  }
  std::pair<bool, std::string> SetApprovals(const std::string& json) {
    return Call("settings.set_firewall_approvals", json);
  }
  std::vector<std::string> Topics() {
    std::vector<std::string> topics;
    for (const RecordedEvent& event : pipe_->TakeAll()) topics.push_back(event.topic + " " + event.body);
    return topics;
  }
};

// --- normalisation ----------------------------------------------------------

struct NormalisedValue {
  const char* json;
  const char* signedPolicy;
  const char* defaultAllowDuration;
};

const NormalisedValue kNormalised[] = {
    {R"({"signedPolicy":"MICROSOFT"})", "none", "1h"},
    {R"({"signedPolicy":"microsoft"})", "microsoft", "1h"},
    {R"({"signedPolicy":"allSigned"})", "allSigned", "1h"},
    {R"({"signedPolicy":"allsigned"})", "none", "1h"},
    {R"({"signedPolicy":""})", "none", "1h"},
    {R"({"defaultAllowDuration":"untilExit"})", "none", "untilExit"},
    {R"({"defaultAllowDuration":"2h"})", "none", "always"},
    {R"({"defaultAllowDuration":"5m"})", "none", "5m"},
    {R"({"defaultAllowDuration":"15m"})", "none", "15m"},
    {R"({"defaultAllowDuration":"30m"})", "none", "30m"},
    {R"({"defaultAllowDuration":"1h"})", "none", "1h"},
    {R"({"defaultAllowDuration":"3h"})", "none", "3h"},
    {R"({"defaultAllowDuration":"6h"})", "none", "6h"},
    {R"({"defaultAllowDuration":"12h"})", "none", "12h"},
    {R"({"defaultAllowDuration":"UNTILEXIT"})", "none", "always"},
    {R"({"defaultAllowDuration":"always"})", "none", "always"},
};

TEST_F(ApprovalSettingsTest, TextSettingsAreNormalisedRepliedAndSaved) {
  StartRoad("firewallDefaultAllowDuration: 1h\n");
  for (const NormalisedValue& value : kNormalised) {
    SCOPED_TRACE(value.json);
    const auto [success, reply] = SetApprovals(value.json);
    ASSERT_TRUE(success) << reply;
    EXPECT_EQ(reply, std::string(R"({"enabled":true,"signedPolicy":")") + value.signedPolicy +
                         R"(","autoAllowWhenClientClosed":true,"defaultAllowDuration":")" +
                         value.defaultAllowDuration + R"("})");
    const ServiceConfig saved = SavedConfig();
    EXPECT_EQ(saved.firewallAutoAllowSigned, value.signedPolicy);
    EXPECT_EQ(saved.firewallDefaultAllowDuration, value.defaultAllowDuration);
  }
  EXPECT_EQ(Filters(kAskFilter), 4u);
}

TEST_F(ApprovalSettingsTest, TheClosedClientRuleChangesWithoutTouchingTheEngine) {
  StartRoad();
  pipe_->TakeAll();
  const auto [success, reply] = SetApprovals(R"({"autoAllowWhenClientClosed":false})");
  ASSERT_TRUE(success) << reply;
  EXPECT_THAT(reply, HasSubstr(R"("autoAllowWhenClientClosed":false)"));
  EXPECT_FALSE(SavedConfig().firewallAutoAllowWhenClientClosed);
  EXPECT_EQ(Filters(kAskFilter), 4u);
  EXPECT_EQ((*log_)->Count("Quillmarrow firewall approval settings updated"), 1u);
  const std::vector<std::string> events = Topics();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_THAT(events[0], HasSubstr(R"("domain":"settings")"));
  EXPECT_THAT(events[1], HasSubstr(R"("domain":"apps")"));
}

// --- no change ----------------------------------------------------------------

TEST_F(ApprovalSettingsTest, NoKeysOrTheCurrentValuesChangeNothingAndPublishNothing) {
  StartRoad("appFirewallEnabled: true\n");
  const std::string fileBefore = machine_.ReadFile(kConfigFile);
  pipe_->TakeAll();
  for (const char* json : {"{}", R"({"enabled":true})", R"({"signedPolicy":"allSigned","enabled":true})"}) {
    SCOPED_TRACE(json);
    const auto [success, reply] = SetApprovals(json);
    EXPECT_TRUE(success);
    EXPECT_EQ(reply, kDefaults);
  }
  EXPECT_EQ(Call("settings.get_firewall_approvals").second, kDefaults);
  EXPECT_THAT(Topics(), IsEmpty());
  EXPECT_EQ(machine_.ReadFile(kConfigFile), fileBefore);
  EXPECT_EQ((*log_)->Count("Quillmarrow app firewall"), 0u);
}

// --- the switch ---------------------------------------------------------------

TEST_F(ApprovalSettingsTest, SwitchingOffDropsGrantsReleasesHeldConnectionsAndRemovesTheFilters) {
  StartRoad();
  const TestApp granted = RegisterApp(u"granted.exe");
  RegisterApp(u"held.exe");
  ASSERT_TRUE(Call("firewall.set_temporary_grant",
                   R"({"appIdentityId":)" + std::to_string(granted.appIdentityId) + R"(,"duration":"5m"})")
                  .first);
  ASSERT_FALSE(RuleFilterNames().empty());
  Hold(HeldRequest(7, u"held.exe"));
  Hold(HeldRequest(8, u"granted.exe", 0));
  pipe_->TakeAll();

  const auto [success, reply] = SetApprovals(R"({"enabled":false})");

  ASSERT_TRUE(success) << reply;
  EXPECT_EQ(reply, R"({"enabled":false,"signedPolicy":"allSigned","autoAllowWhenClientClosed":true,)"
                   R"("defaultAllowDuration":"always"})");
  EXPECT_FALSE(SavedConfig().appFirewallEnabled);
  EXPECT_THAT(TakeVerdicts(), ElementsAre(SentVerdict{7, QUILL_VERDICT_ALLOW}, SentVerdict{8, QUILL_VERDICT_ALLOW}));
  EXPECT_EQ(Filters(kAskFilter), 0u);
  EXPECT_THAT(RuleFilterNames(), IsEmpty());
  EXPECT_EQ((*log_)->Count("Dropping temporary app firewall grants; reason=appFirewallDisabled count=1"), 1u);
  EXPECT_EQ((*log_)->Count("Quillmarrow app firewall disabled"), 1u);
  // The release announces the empty list first; then the switch's own events.
  const std::vector<std::string> events = Topics();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], R"(firewall.pending_changed {"pendingCount":0,"added":[]})");
  EXPECT_THAT(events[1], HasSubstr(R"(state.changed {"domain":"settings")"));
  EXPECT_THAT(events[1], HasSubstr(R"(["firewallApprovals"])"));
  EXPECT_THAT(events[2], HasSubstr(R"(state.changed {"domain":"apps")"));
  EXPECT_THAT(events[2], HasSubstr(R"(["firewall"])"));
  EXPECT_EQ(events[3], R"(firewall.pending_changed {"pendingCount":0,"added":[]})");

  // The grant is gone for good: switching back on installs only the stored rules.
  ASSERT_TRUE(SetApprovals(R"({"enabled":true})").first);
  EXPECT_EQ(Filters(kAskFilter), 4u);
  EXPECT_THAT(RuleFilterNames(), IsEmpty());
}

TEST_F(ApprovalSettingsTest, SwitchingOnInstallsTheAskFiltersAndTheStoredRulesAndCountsThePending) {
  StartRoad("appFirewallEnabled: false\n");
  const TestApp app = RegisterApp(u"app.exe");
  ASSERT_TRUE(runtime_->Database().SetAppIdentityFirewallPolicy(app.appIdentityId, kFwActionAllow, kFwActionDeny));
  PendingFirewallApproval approval;
  approval.appIdentityId = RegisterApp(u"other.exe").appIdentityId;
  approval.appPath = u"C:\\Apps\\other.exe";
  approval.outbound = true;
  approval.attemptCount = 1;
  ASSERT_TRUE(runtime_->Database().UpsertPendingFirewallApproval(approval));
  ASSERT_EQ(Filters(kAskFilter), 0u);
  pipe_->TakeAll();

  const auto [success, reply] = SetApprovals(R"({"enabled":true})");

  ASSERT_TRUE(success) << reply;
  EXPECT_EQ(reply, kDefaults);
  EXPECT_EQ(Filters(kAskFilter), 4u);
  EXPECT_EQ(RuleFilterNames().size(), 4u);  // inbound allow and outbound block, IPv4 and IPv6
  EXPECT_TRUE(SavedConfig().appFirewallEnabled);
  EXPECT_EQ((*log_)->Count("Quillmarrow app firewall enabled"), 1u);
  EXPECT_EQ(pipe_->Take("firewall.pending_changed"), std::vector<std::string>{R"({"pendingCount":1,"added":[]})"});
  EXPECT_EQ(pipe_->Take("state.changed").size(), 2u);
}

TEST_F(ApprovalSettingsTest, AFailedSaveRollsTheEngineBackAndKeepsTheLiveSettings) {
  StartRoad();
  RegisterApp(u"held.exe");
  Hold(HeldRequest(7, u"held.exe"));
  const std::string fileBefore = machine_.ReadFile(kConfigFile);
  pipe_->TakeAll();
  {
    p::ScopedFault refused(p::fault::kFileRename, p::ERROR_ACCESS_DENIED, kConfigFile);
    const auto [success, message] = SetApprovals(R"({"enabled":false,"signedPolicy":"none"})");
    EXPECT_FALSE(success);
    EXPECT_FALSE(message.empty());
    EXPECT_GE(refused.Failures(), 1u);
  }
  EXPECT_EQ(Filters(kAskFilter), 4u);
  EXPECT_EQ(Call("settings.get_firewall_approvals").second, kDefaults);
  EXPECT_EQ(machine_.ReadFile(kConfigFile), fileBefore);
  EXPECT_THAT(TakeVerdicts(), IsEmpty());
  EXPECT_EQ(HeldCount(), 1u);
  EXPECT_THAT(Topics(), IsEmpty());
  EXPECT_EQ((*log_)->Count("Failed to roll back app firewall filters"), 0u);
}

TEST_F(ApprovalSettingsTest, WithTheEngineSessionsClosedTheSwitchFailsAndNothingIsSaved) {
  StartRoad();
  const std::string fileBefore = machine_.ReadFile(kConfigFile);
  DetachedFirewall closed;  // never opened
  FirewallControl control{closed.firewall, *runtime_};
  try {
    HandleSetFirewallApprovals(control, R"({"enabled":false})");
    ADD_FAILURE() << "the switch succeeded without engine sessions";
  } catch (const p::HresultError& error) {
    EXPECT_EQ(static_cast<std::uint32_t>(error.code()), 0x8007139Fu);
    EXPECT_STREQ(error.what(), "Quillmarrow traffic filtering is unavailable");
  }
  EXPECT_EQ(machine_.ReadFile(kConfigFile), fileBefore);
  EXPECT_TRUE(runtime_->AppFirewallEnabled());
  // A setting that needs no engine still goes through.
  EXPECT_THAT(HandleSetFirewallApprovals(control, R"({"signedPolicy":"microsoft"})"),
              HasSubstr(R"("signedPolicy":"microsoft")"));
}

// --- emergency stop -----------------------------------------------------------

TEST_F(ApprovalSettingsTest, TheEmergencyStopNeedsItsState) {
  StartRoad();
  const auto [success, message] = Call("firewall.set_emergency_stop", "{}");
  EXPECT_FALSE(success);
  EXPECT_EQ(message, "0x80070057: Missing emergency traffic-stop state");
  EXPECT_EQ(Filters(kEmergencyFilter), 0u);
}

TEST_F(ApprovalSettingsTest, TheEmergencyStopGoesOnAndOffInTheEngineAndTheFile) {
  StartRoad();
  EXPECT_EQ(Call("firewall.get_emergency_stop").second, R"({"active":false,"configured":false,"available":true})");
  pipe_->TakeAll();

  const auto [onSuccess, onReply] = Call("firewall.set_emergency_stop", R"({"enabled":true})");
  ASSERT_TRUE(onSuccess) << onReply;
  EXPECT_EQ(onReply, R"({"active":true,"configured":true,"available":true})");
  EXPECT_EQ(Filters(kEmergencyFilter), 4u);
  EXPECT_TRUE(SavedConfig().emergencyTrafficStopEnabled);
  EXPECT_EQ((*log_)->Count("Emergency traffic stop enabled"), 1u);
  const std::vector<std::string> onEvents = pipe_->Take("state.changed");
  ASSERT_EQ(onEvents.size(), 1u);
  EXPECT_THAT(onEvents[0], HasSubstr(R"("domain":"firewall")"));
  EXPECT_THAT(onEvents[0], HasSubstr(R"(["emergencyStop"])"));

  // Again: nothing left to change.
  EXPECT_EQ(Call("firewall.set_emergency_stop", R"({"enabled":true})").second,
            R"({"active":true,"configured":true,"available":true})");
  EXPECT_THAT(pipe_->Take("state.changed"), IsEmpty());

  const auto [offSuccess, offReply] = Call("firewall.set_emergency_stop", R"({"enabled":false})");
  ASSERT_TRUE(offSuccess) << offReply;
  EXPECT_EQ(offReply, R"({"active":false,"configured":false,"available":true})");
  EXPECT_EQ(Filters(kEmergencyFilter), 0u);
  EXPECT_FALSE(SavedConfig().emergencyTrafficStopEnabled);
  EXPECT_EQ((*log_)->Count("Emergency traffic stop disabled"), 1u);
  EXPECT_EQ(pipe_->Take("state.changed").size(), 1u);
}

TEST_F(ApprovalSettingsTest, AFailedSaveTakesTheEmergencyFiltersBackOut) {
  StartRoad();
  {
    p::ScopedFault refused(p::fault::kFileRename, p::ERROR_ACCESS_DENIED, kConfigFile);
    EXPECT_FALSE(Call("firewall.set_emergency_stop", R"({"enabled":true})").first);
  }
  EXPECT_EQ(Filters(kEmergencyFilter), 0u);
  EXPECT_EQ(Call("firewall.get_emergency_stop").second, R"({"active":false,"configured":false,"available":true})");
  EXPECT_FALSE(SavedConfig().emergencyTrafficStopEnabled);
}

TEST_F(ApprovalSettingsTest, AnActiveStopWithoutItsSettingIsRepairedBySavingOnly) {
  StartRoad();
  DetachedFirewall detached;
  detached.firewall.manager.Open({}, true, true);
  ASSERT_EQ(FiltersDescribed(detached.engine, u"Quillmarrow emergency traffic stop"), 4u);
  FirewallControl control{detached.firewall, *runtime_};
  EXPECT_EQ(HandleFirewallGetEmergencyStop(control), R"({"active":true,"configured":false,"available":true})");
  pipe_->TakeAll();

  p::ScopedFault noTransaction(p::wfp_fault::kBeginTransaction, p::ERROR_ACCESS_DENIED);

  EXPECT_EQ(HandleFirewallSetEmergencyStop(control, R"({"enabled":true})"),
            R"({"active":true,"configured":true,"available":true})");

  EXPECT_EQ(noTransaction.MatchingCalls(), 0u);
  EXPECT_EQ(FiltersDescribed(detached.engine, u"Quillmarrow emergency traffic stop"), 4u);
  EXPECT_TRUE(SavedConfig().emergencyTrafficStopEnabled);
  const std::vector<std::string> events = pipe_->Take("state.changed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_THAT(events[0], HasSubstr(R"("domain":"firewall")"));
}

TEST_F(ApprovalSettingsTest, WithoutEngineSessionsTheEmergencyStopIsUnavailable) {
  StartRoad();
  DetachedFirewall closed;
  FirewallControl control{closed.firewall, *runtime_};
  EXPECT_EQ(HandleFirewallGetEmergencyStop(control), R"({"active":false,"configured":false,"available":false})");
  try {
    HandleFirewallSetEmergencyStop(control, R"({"enabled":true})");
    ADD_FAILURE() << "the stop succeeded without engine sessions";
  } catch (const p::HresultError& error) {
    EXPECT_EQ(static_cast<std::uint32_t>(error.code()), 0x8007139Fu);
    EXPECT_STREQ(error.what(), "Quillmarrow traffic filtering is unavailable");
  }
  EXPECT_FALSE(SavedConfig().emergencyTrafficStopEnabled);
}

}  // namespace
}  // namespace quill::testing
