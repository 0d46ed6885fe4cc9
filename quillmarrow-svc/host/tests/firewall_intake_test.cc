#include "host/firewall_intake.h"

#include <gtest/gtest.h>

#include "host/tests/firewall_road_fixture.h"
#include "platform/manual_clock.h"

namespace quill::testing {
namespace {

class IntakeTest : public FirewallRoadTest {
 protected:
  std::vector<PendingFirewallApproval> Pending() { return runtime_->Database().GetPendingFirewallApprovals(); }

  static std::string Added(const TestApp& app, const std::string& name) {
    return R"({"appIdentityId":)" + std::to_string(app.appIdentityId) + R"(,"name":")" + name + R"("})";
  }
};

TEST_F(IntakeTest, AHeldRequestReadInThreePassesIsRecordedAnnouncedAndLoggedOnce) {
  StartRoad();
  const TestApp app = RegisterApp(u"app.exe");
  Hold(HeldRequest(7, u"app.exe"));
  pipe_->Take("firewall.pending_changed");
  for (int pass = 0; pass < 3; ++pass) RunIntake();
  EXPECT_TRUE(TakeVerdicts().empty());
  const std::vector<PendingFirewallApproval> pending = Pending();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].appIdentityId, app.appIdentityId);
  EXPECT_EQ(pending[0].attemptCount, 1);
  EXPECT_TRUE(pending[0].outbound);
  EXPECT_FALSE(pending[0].inbound);
  EXPECT_EQ(pending[0].endpoints, std::vector<std::string>{"93.184.216.34:443"});
  EXPECT_EQ(pipe_->Take("firewall.pending_changed"),
            (std::vector<std::string>{R"({"pendingCount":1,"added":[)" + Added(app, "app.exe") + "]}",
                                      R"({"pendingCount":1,"added":[]})", R"({"pendingCount":1,"added":[]})"}));
  EXPECT_EQ((*log_)->Count("AppFwRequest id=7 pid=1234 dir=1 proto=6 app=C:\\Apps\\app.exe"), 1u);
  EXPECT_EQ((*log_)->Count("Announcing 1 newly pending firewall identities"), 1u);
}

TEST_F(IntakeTest, OfTwoPendingIdentitiesOnlyTheNewOneIsAdded) {
  StartRoad();
  const TestApp first = RegisterApp(u"first.exe");
  const TestApp second = RegisterApp(u"second.exe");
  Hold(HeldRequest(1, u"first.exe"));
  RunIntake();
  pipe_->Take("firewall.pending_changed");
  Hold(HeldRequest(2, u"second.exe"));
  RunIntake();
  EXPECT_EQ(pipe_->Take("firewall.pending_changed"),
            std::vector<std::string>{R"({"pendingCount":2,"added":[)" + Added(second, "second.exe") + "]}"});
  (void)first;
}

// Without a record nothing can be stored: the program is let through once
// only while no desktop program could ask the user.
struct UnrecordedCase {
  bool clients;
  std::string config;
  bool allowed;
};

class UnrecordedProgramTest : public IntakeTest, public ::testing::WithParamInterface<UnrecordedCase> {};

TEST_P(UnrecordedProgramTest, IsAllowedOnceOnlyWithoutADesktopProgram) {
  const UnrecordedCase& c = GetParam();
  StartRoad(c.config);
  pipe_->SetClients(c.clients);
  Hold(HeldRequest(5, u"unknown.exe"));
  RunIntake();
  const std::vector<SentVerdict> allowed{{5, QUILL_VERDICT_ALLOW}};
  EXPECT_EQ(TakeVerdicts(), c.allowed ? allowed : std::vector<SentVerdict>{});
  EXPECT_TRUE(Pending().empty());
  EXPECT_EQ(HeldCount(), c.allowed ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnrecordedProgramTest,
                         ::testing::Values(UnrecordedCase{false, "", true}, UnrecordedCase{true, "", false},
                                           UnrecordedCase{false, "firewallAutoAllowWhenClientClosed: false\n",
                                                          false}));

TEST_F(IntakeTest, AnAllowedInboundIsAnsweredAndTheAskedOutboundSkipsTheSignedRule) {
  StartRoad();
  const TestApp app = RegisterApp(u"app.exe");
  ASSERT_TRUE(runtime_->Database().SetAppIdentityFirewallPolicy(app.appIdentityId, kFwActionAllow, kFwActionAsk));
  resolver_->SetSignature(app.appId, {"valid", "Contoso"});
  Hold(HeldRequest(1, u"app.exe", 0));
  Hold(HeldRequest(2, u"app.exe", 1));
  RunIntake();
  EXPECT_EQ(TakeVerdicts(), (std::vector<SentVerdict>{{1, QUILL_VERDICT_ALLOW}}));
  const std::vector<PendingFirewallApproval> pending = Pending();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_TRUE(pending[0].outbound);
  EXPECT_TRUE(resolver_->Calls().empty()) << "no signature check under an ask policy";
}

struct SignerCase {
  std::string signer;
  bool allowed;
};

class MicrosoftPolicyTest : public IntakeTest, public ::testing::WithParamInterface<SignerCase> {};

TEST_P(MicrosoftPolicyTest, AllowsAndRemembersOnlyTheMicrosoftSignerNames) {
  const SignerCase& c = GetParam();
  StartRoad("firewallAutoAllowSigned: microsoft\n");
  const TestApp app = RegisterApp(u"signed.exe");
  resolver_->SetSignature(app.appId, {"valid", c.signer});
  Hold(HeldRequest(3, u"signed.exe"));
  RunIntake();
  EXPECT_EQ(resolver_->Calls(), (std::vector<std::pair<std::int64_t, bool>>{{app.appId, true}}));
  const std::optional<AppIdentityFirewallPolicy> policy =
      runtime_->Database().GetAppIdentityFirewallPolicy(app.appIdentityId);
  if (c.allowed) {
    EXPECT_EQ(TakeVerdicts(), (std::vector<SentVerdict>{{3, QUILL_VERDICT_ALLOW}}));
    ASSERT_TRUE(policy.has_value());
    EXPECT_EQ(std::tie(policy->fwActionIn, policy->fwActionOut), std::make_tuple(kFwActionAllow, kFwActionAllow));
    EXPECT_FALSE(RuleFilterNames().empty());
    EXPECT_TRUE(Pending().empty());
  } else {
    EXPECT_TRUE(TakeVerdicts().empty());
    EXPECT_FALSE(policy.has_value());
    EXPECT_EQ(Pending().size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signers, MicrosoftPolicyTest,
    ::testing::Values(SignerCase{"microsoft corporation", true},
                      SignerCase{"cn=microsoft windows, o=microsoft corporation, l=redmond, s=washington, c=us", true},
                      SignerCase{"Microsoft Corporation ", false}, SignerCase{"Contoso Ltd", false}));

TEST(MicrosoftSignerTest, LettersFoldButNothingElseDoes) {
  EXPECT_TRUE(IsMicrosoftSigner("MICROSOFT WINDOWS PUBLISHER"));
  EXPECT_TRUE(IsMicrosoftSigner("Microsoft Windows"));
  EXPECT_FALSE(IsMicrosoftSigner("Microsoft  Windows"));
  EXPECT_FALSE(IsMicrosoftSigner("Microsoft"));
  EXPECT_FALSE(IsMicrosoftSigner(""));
}

TEST_F(IntakeTest, AGrantWhoseTimeRanOutCountsAsNoGrant) {
  StartRoad();
  const TestApp app = RegisterApp(u"app.exe");
  ASSERT_TRUE(runtime_->Database().SetAppIdentityFirewallPolicy(app.appIdentityId, kFwActionDeny, kFwActionDeny));
  platform::ManualClock clock;
  // Granted ten minutes ago for five; the grant worker has not ended it yet.
  ASSERT_TRUE(firewall_->grants.Grant(app.appIdentityId, "5m", 0, clock.TickCount() - 600000).has_value());
  Hold(HeldRequest(4, u"app.exe"));
  {
    platform::ScopedClockOverride now(clock);
    RunIntake();
  }
  EXPECT_EQ(TakeVerdicts(), (std::vector<SentVerdict>{{4, QUILL_VERDICT_BLOCK}}));

  ASSERT_TRUE(firewall_->grants.Grant(app.appIdentityId, "5m", 0, clock.TickCount() - 60000).has_value());
  Hold(HeldRequest(5, u"app.exe"));
  {
    platform::ScopedClockOverride now(clock);
    RunIntake();
  }
  EXPECT_EQ(TakeVerdicts(), (std::vector<SentVerdict>{{5, QUILL_VERDICT_ALLOW}}));
}

TEST_F(IntakeTest, TheFirewallSwitchedOffDuringAPassReleasesEveryHeldRequestInsteadOfAnnouncing) {
  StartRoad();
  RegisterApp(u"app.exe");
  Hold(HeldRequest(1, u"app.exe"));
  Hold(HeldRequest(2, u"app.exe"));
  resolver_->OnRefresh([this] {
    std::lock_guard lock(runtime_->SettingsMutex());
    ServiceConfig config = runtime_->ConfigLocked();
    config.appFirewallEnabled = false;
    runtime_->StoreConfigLocked(config);
  });
  pipe_->Take("firewall.pending_changed");
  RunIntake();
  EXPECT_EQ(resolver_->Calls().size(), 2u) << "every request is handled before the release";
  EXPECT_EQ(TakeVerdicts(), (std::vector<SentVerdict>{{1, QUILL_VERDICT_ALLOW}, {2, QUILL_VERDICT_ALLOW}}));
  EXPECT_EQ(Pending().size(), 1u) << "the approval stays for the next switch-on";
  EXPECT_EQ(pipe_->Take("firewall.pending_changed"), std::vector<std::string>{R"({"pendingCount":0,"added":[]})"});
  EXPECT_EQ((*log_)->Count("Released held app firewall requests; reason=appFirewallDisabled released=2 remaining=0"),
            1u);
}

TEST_F(IntakeTest, TheDriversNewApplicationsAreRegisteredOnceAndKnownOnesNeedNoSync) {
  StartRoad();
  DriverKnows(u"\\Device\\HarddiskVolume3\\Apps\\new.exe");
  machine_.WriteFile(u"C:\\Apps\\new.exe", "MZ");
  const std::size_t callsAtStart = NodeDataCalls();
  Hold(HeldRequest(9, u"new.exe"));
  RunIntake();
  EXPECT_EQ(NodeDataCalls(), callsAtStart + 1);
  const std::vector<PendingFirewallApproval> pending = Pending();
  ASSERT_EQ(pending.size(), 1u) << "the registered application matched its request";
  EXPECT_EQ(pending[0].appPath, u"C:\\Apps\\new.exe");
  RunIntake();
  RunIntake();
  EXPECT_EQ(NodeDataCalls(), callsAtStart + 1);
}

}  // namespace
}  // namespace quill::testing
