#include "requests/firewall_request_handlers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "common/executable_path.h"
#include "host/tests/firewall_road_fixture.h"
#include "platform/fault_injection.h"
#include "platform/filtering_engine.h"
#include "platform/own_program_drive.h"
#include "platform/text.h"
#include "quilldrv/control_interface.h"

namespace quill::testing {
namespace {

namespace p = quill::platform;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Replaces every "{id}" of `text` by the identity id.
std::string WithId(std::string text, std::int64_t id) {
  for (auto at = text.find("{id}"); at != std::string::npos; at = text.find("{id}")) text.replace(at, 4, Id(id));
  return text;
}

class RequestHandlersTest : public FirewallRoadTest {
 protected:
  // The rule filters' names in UTF-8, sorted.
  std::vector<std::string> RuleFilters() {
    std::vector<std::string> names;
    for (const std::u16string& name : RuleFilterNames()) names.push_back(p::Utf16ToUtf8(name));
    return names;
  }

  // Records a pending approval of `app` with one outbound attempt at
  // `seenAt` (Unix seconds) toward `endpoint` (none when empty).
  void AddPending(const TestApp& app, const std::u16string& name, std::int64_t seenAt = 1000,
                  const std::string& endpoint = {}) {
    PendingFirewallApproval approval;
    approval.appIdentityId = app.appIdentityId;
    approval.appId = app.appId;
    approval.appPath = std::u16string(kAppFolder) + u"\\" + name;
    approval.firstSeen = approval.lastSeen = seenAt;
    approval.outbound = true;
    approval.protocol = 6;
    approval.attemptCount = 1;
    if (!endpoint.empty()) approval.endpoints.push_back(endpoint);
    runtime_->Database().UpsertPendingFirewallApproval(approval);
  }

  std::pair<bool, std::string> Resolve(const TestApp& app, const std::string& action, const std::string& duration = {}) {
    std::string json = R"({"appIdentityId":)" + Id(app.appIdentityId) + R"(,"action":")" + action + '"';
    if (!duration.empty()) json += R"(,"duration":")" + duration + '"';
    return Call("firewall.resolve_request", json + "}");
  }

  std::pair<bool, std::string> Grant(const TestApp& app, const std::string& duration) {
    return Call("firewall.set_temporary_grant",
                R"({"appIdentityId":)" + Id(app.appIdentityId) + R"(,"duration":")" + duration + R"("})");
  }

  // Whether the intake now lets a new attempt of C:\Apps\<name> through
  // without asking, as it does while a grant lasts: the verdict it sent.
  std::vector<SentVerdict> NextAttempt(std::uint64_t requestId, const std::u16string& name) {
    TakeVerdicts();
    Hold(HeldRequest(requestId, name));
    RunIntake();
    return TakeVerdicts();
  }

  void SetExecutableExists(const TestApp& app, bool exists) {
    RunSql("UPDATE appMetadata SET executableExists = " + std::string(exists ? "1" : "0") +
        " WHERE appId = " + Id(app.appId) + ";");
  }

  // A program whose record path is `path` exactly.
  TestApp RegisterPath(const std::u16string& path) {
    ObservedApp app;
    app.path = path;
    std::vector<ObservedApp> apps{app};
    runtime_->Database().UpsertApps(apps);
    return {apps.front().appId, apps.front().appIdentityId};
  }

  std::size_t StateChanges() { return pipe_->Take("state.changed").size(); }

};

// --- validation -----------------------------------------------------------

struct RejectedRequest {
  const char* method;
  const char* json;  // "{id}" stands for a pending identity
  const char* text;
};

constexpr char kAction4[] = "action must be 'allow', 'deny', 'ignore', or 'dismiss'.";
constexpr char kAction3[] = "action must be 'allow', 'deny', or 'ignore'.";
constexpr char kIdRequired[] = "App identity id is required.";
constexpr char kDurationWithAllow[] =
    "duration is only valid with the 'allow' action and must be on the temporary duration ladder.";
constexpr char kLadder[] = "duration must be on the temporary duration ladder.";

const RejectedRequest kRejectedRequests[] = {
    {"firewall.resolve_request", R"({"appIdentityId":{id},"action":"permit"})", kAction4},
    {"firewall.resolve_request", R"({"appIdentityId":{id},"action":"Allow"})", kAction4},
    {"firewall.resolve_request", R"({"appIdentityId":{id}})", kAction4},
    {"firewall.resolve_request", R"({"appIdentityId":{id},"action":1})", kAction4},
    {"firewall.resolve_request", R"({"action":"allow"})", kIdRequired},
    {"firewall.resolve_request", R"({"appIdentityId":0,"action":"deny"})", kIdRequired},
    {"firewall.resolve_request", R"({"appIdentityId":-4,"action":"allow"})", kIdRequired},
    {"firewall.resolve_request", R"({"appIdentityId":99999999999999999999,"action":"allow"})", kIdRequired},
    {"firewall.resolve_request", R"({"appIdentityId":"{id}","action":"allow"})", kIdRequired},
    {"firewall.resolve_request", R"({"appIdentityId":{id},"action":"deny","duration":"5m"})", kDurationWithAllow},
    {"firewall.resolve_request", R"({"appIdentityId":{id},"action":"ignore","duration":"1h"})", kDurationWithAllow},
    {"firewall.resolve_request", R"({"appIdentityId":{id},"action":"dismiss","duration":"untilExit"})",
     kDurationWithAllow},
    {"firewall.resolve_request", R"({"appIdentityId":{id},"action":"allow","duration":"10m"})", kDurationWithAllow},
    {"firewall.resolve_request", R"({"appIdentityId":{id},"action":"allow","duration":"5M"})", kDurationWithAllow},
    {"firewall.resolve_request", R"({"appIdentityId":424242,"action":"allow"})",
     "The connection request is no longer pending."},
    {"firewall.resolve_request", R"({"appIdentityId":424242,"action":"ignore"})",
     "The connection request is no longer pending."},
    {"firewall.resolve_requests", R"({"appIdentityIds":[],"action":"allow"})",
     "At least one app identity id is required."},
    {"firewall.resolve_requests", R"({"action":"allow"})", "At least one app identity id is required."},
    {"firewall.resolve_requests", R"({"appIdentityIds":"{id}","action":"allow"})",
     "At least one app identity id is required."},
    {"firewall.resolve_requests", R"({"appIdentityIds":[{id}],"action":"dismiss"})", kAction3},
    {"firewall.resolve_requests", R"({"appIdentityIds":[{id}]})", kAction3},
    {"firewall.set_temporary_grant", R"({"duration":"5m"})", kIdRequired},
    {"firewall.set_temporary_grant", R"({"appIdentityId":-1,"duration":"5m"})", kIdRequired},
    {"firewall.set_temporary_grant", R"({"appIdentityId":{id},"duration":"2m"})", kLadder},
    {"firewall.set_temporary_grant", R"({"appIdentityId":{id},"duration":"always"})", kLadder},
    {"firewall.set_temporary_grant", R"({"appIdentityId":424242,"duration":"5m"})", "App identity was not found."},
};

TEST_F(RequestHandlersTest, EveryRejectedRequestAnswersItsTextAndChangesNothing) {
  StartRoad();
  const TestApp app = RegisterApp(u"app.exe");
  AddPending(app, u"app.exe");
  Hold(HeldRequest(7, u"app.exe"));
  pipe_->Take("state.changed");
  pipe_->Take("firewall.pending_changed");
  for (const RejectedRequest& rejected : kRejectedRequests) {
    const std::string json = WithId(rejected.json, app.appIdentityId);
    EXPECT_EQ(Call(rejected.method, json), std::make_pair(false, std::string(rejected.text)))
        << rejected.method << " " << json;
  }
  EXPECT_TRUE(IsPending(app));
  EXPECT_EQ(Policy(app), std::nullopt);
  EXPECT_THAT(RuleFilterNames(), IsEmpty());
  EXPECT_THAT(TakeVerdicts(), IsEmpty());
  EXPECT_EQ(HeldCount(), 1u);
  EXPECT_EQ(StateChanges(), 0u);
  EXPECT_THAT(pipe_->Take("firewall.pending_changed"), IsEmpty());
}

// --- what each answer leaves behind -----------------------------------------

struct PermanentCase {
  const char* action;
  const char* duration;
  std::int32_t stored;
  const char* filterVerb;
};

class PermanentDecisionTest : public RequestHandlersTest, public ::testing::WithParamInterface<PermanentCase> {};

TEST_P(PermanentDecisionTest, StoresThePolicyReplacesTheFiltersAnswersTheHeldAndEndsTheGrant) {
  const PermanentCase& decision = GetParam();
  StartRoad();
  const TestApp app = RegisterApp(u"app.exe");
  RegisterApp(u"other.exe");
  AddPending(app, u"app.exe");
  ASSERT_TRUE(Grant(app, "1h").first);
  Hold(HeldRequest(8, u"app.exe"));
  Hold(HeldRequest(9, u"other.exe"));
  pipe_->Take("state.changed");
  pipe_->Take("firewall.pending_changed");

  EXPECT_EQ(Resolve(app, decision.action, decision.duration), std::make_pair(true, std::string(R"({"resolved":1,"pendingCount":0})")));

  EXPECT_EQ(Policy(app), std::make_pair(decision.stored, decision.stored));
  EXPECT_FALSE(IsPending(app));
  const std::vector<std::string> filters = RuleFilters();
  ASSERT_EQ(filters.size(), 4u) << "two layers (IPv4, IPv6) each way";
  for (const std::string& name : filters) EXPECT_THAT(name, HasSubstr(decision.filterVerb));
  EXPECT_THAT(TakeVerdicts(), ElementsAre(SentVerdict{8, static_cast<std::uint32_t>(decision.stored)}));
  EXPECT_EQ(HeldCount(), 1u) << "the other program's request stays held";
  EXPECT_EQ(StateChanges(), 1u);
  EXPECT_THAT(pipe_->Take("firewall.pending_changed"), ElementsAre(R"({"pendingCount":0,"added":[]})"));
  // Without the grant, the stored decision answers the next attempt.
  EXPECT_THAT(NextAttempt(10, u"app.exe"), ElementsAre(SentVerdict{10, static_cast<std::uint32_t>(decision.stored)}));
}

INSTANTIATE_TEST_SUITE_P(Actions, PermanentDecisionTest,
                         ::testing::Values(PermanentCase{"allow", "", 1, "permit"},
                                           PermanentCase{"allow", "always", 1, "permit"},
                                           PermanentCase{"deny", "", 2, "block"}));

TEST_F(RequestHandlersTest, ATemporaryAllowGrantsPermitsAndDeletesTheApprovalWithoutStoringAPolicy) {
  StartRoad();
  const TestApp app = RegisterApp(u"app.exe");
  AddPending(app, u"app.exe");
  Hold(HeldRequest(7, u"app.exe"));
  Hold(HeldRequest(8, u"app.exe"));

  EXPECT_EQ(Resolve(app, "allow", "5m"), std::make_pair(true, std::string(R"({"resolved":2,"pendingCount":0})")));

  EXPECT_EQ(Policy(app), std::nullopt);
  EXPECT_FALSE(IsPending(app));
  const std::vector<std::string> filters = RuleFilters();
  ASSERT_EQ(filters.size(), 4u);
  for (const std::string& name : filters) EXPECT_THAT(name, HasSubstr("permit"));
  EXPECT_THAT(TakeVerdicts(), ElementsAre(SentVerdict{7, 1}, SentVerdict{8, 1}));
  EXPECT_THAT(NextAttempt(9, u"app.exe"), ElementsAre(SentVerdict{9, 1}));
  EXPECT_FALSE(IsPending(app)) << "the grant answered the attempt";
}

TEST_F(RequestHandlersTest, IgnoreBlocksEveryHeldConnectionAndTheNextAttemptAsksAgain) {
  StartRoad();
  const TestApp app = RegisterApp(u"app.exe");
  AddPending(app, u"app.exe");
  Hold(HeldRequest(7, u"app.exe"));
  Hold(HeldRequest(8, u"app.exe"));
  pipe_->Take("state.changed");

  EXPECT_EQ(Resolve(app, "ignore"), std::make_pair(true, std::string(R"({"resolved":1,"pendingCount":0})")));

  EXPECT_THAT(TakeVerdicts(), ElementsAre(SentVerdict{7, 2}, SentVerdict{8, 2}));
  EXPECT_FALSE(IsPending(app));
  EXPECT_EQ(Policy(app), std::nullopt);
  EXPECT_THAT(RuleFilterNames(), IsEmpty());
  EXPECT_EQ(StateChanges(), 0u);
  EXPECT_THAT(NextAttempt(9, u"app.exe"), IsEmpty());
  EXPECT_TRUE(IsPending(app));
}

TEST_F(RequestHandlersTest, DismissRemovesTheApprovalOfAProgramThatIsGone) {
  StartRoad();
  const TestApp app = RegisterApp(u"gone.exe", false);
  AddPending(app, u"gone.exe");

  EXPECT_EQ(Resolve(app, "dismiss"), std::make_pair(true, std::string(R"({"resolved":1,"pendingCount":0})")));

  EXPECT_FALSE(IsPending(app));
  EXPECT_THAT(resolver_->Calls(), ElementsAre(std::make_pair(app.appId, false)));
  EXPECT_EQ(StateChanges(), 0u);
}

TEST_F(RequestHandlersTest, DismissRefusesAProgramWithAHeldConnectionOrAFileThatExists) {
  StartRoad();
  const TestApp live = RegisterApp(u"live.exe", false);
  const TestApp present = RegisterApp(u"present.exe");
  AddPending(live, u"live.exe");
  AddPending(present, u"present.exe");
  SetExecutableExists(present, true);
  Hold(HeldRequest(7, u"live.exe"));

  EXPECT_EQ(Resolve(live, "dismiss"),
            std::make_pair(false, std::string("An app with a live firewall request cannot be dismissed.")));
  EXPECT_EQ(Resolve(present, "dismiss"),
            std::make_pair(false, std::string("An app that still exists must be allowed or denied.")));

  EXPECT_TRUE(IsPending(live));
  EXPECT_TRUE(IsPending(present));
  EXPECT_THAT(TakeVerdicts(), IsEmpty());
}

// --- rollback ---------------------------------------------------------------

class RollbackTest : public RequestHandlersTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RollbackTest, AnEngineFailurePutsTheEarlierFiltersBackAndStoresNothing) {
  const bool withGrant = GetParam();
  StartRoad();
  const TestApp app = RegisterApp(u"app.exe");
  AddPending(app, u"app.exe");
  if (withGrant) {
    ASSERT_TRUE(Grant(app, "1h").first);
  }
  const std::vector<std::u16string> before = RuleFilterNames();
  Hold(HeldRequest(7, u"app.exe"));
  pipe_->Take("state.changed");
  {
    // Only the first filter addition fails: the other direction takes the
    // new decision, and the rollback itself succeeds.
    p::ScopedFault failing(p::wfp_fault::kAddFilter, p::ERROR_NOT_ENOUGH_MEMORY, {}, 1);
    EXPECT_EQ(Resolve(app, "deny"), std::make_pair(false, std::string("Quillmarrow could not apply the firewall decision.")));
    EXPECT_EQ(failing.Failures(), 1u);
  }
  EXPECT_EQ(RuleFilterNames(), before);
  EXPECT_EQ(Policy(app), std::nullopt);
  EXPECT_TRUE(IsPending(app));
  EXPECT_THAT(TakeVerdicts(), IsEmpty());
  EXPECT_EQ(HeldCount(), 1u);
  EXPECT_EQ(StateChanges(), 0u);
  if (withGrant) {
    EXPECT_THAT(NextAttempt(8, u"app.exe"), ElementsAre(SentVerdict{7, 1}, SentVerdict{8, 1})) << "the grant stays";
  }
}

TEST_P(RollbackTest, ATemporaryAllowThatTheEngineRefusesLeavesTheApprovalAndNoGrant) {
  const bool withGrant = GetParam();
  StartRoad();
  const TestApp app = RegisterApp(u"app.exe");
  AddPending(app, u"app.exe");
  if (withGrant) {
    ASSERT_TRUE(Grant(app, "1h").first);
  }
  const std::vector<std::u16string> before = RuleFilterNames();
  {
    p::ScopedFault failing(p::wfp_fault::kAddFilter, p::ERROR_NOT_ENOUGH_MEMORY, {}, 1);
    EXPECT_EQ(Resolve(app, "allow", "untilExit"),
              std::make_pair(false, std::string("Quillmarrow could not apply the temporary firewall permission.")));
  }
  EXPECT_EQ(RuleFilterNames(), before);
  EXPECT_TRUE(IsPending(app));
  if (withGrant) {
    EXPECT_THAT(NextAttempt(8, u"app.exe"), ElementsAre(SentVerdict{8, 1})) << "the grant stays";
  } else {
    EXPECT_THAT(NextAttempt(8, u"app.exe"), IsEmpty()) << "no grant was left behind";
  }
}

INSTANTIATE_TEST_SUITE_P(GrantBefore, RollbackTest, ::testing::Bool());

TEST_F(RequestHandlersTest, ADatabaseFailureOfThePolicyWriteTakesTheNewFiltersBackOut) {
  StartRoad();
  const TestApp app = RegisterApp(u"app.exe");
  AddPending(app, u"app.exe");
  Hold(HeldRequest(7, u"app.exe"));
  RunSql("CREATE TRIGGER refusePolicy BEFORE INSERT ON appIdentityFirewallPolicy "
      "BEGIN SELECT RAISE(ABORT, 'policy write refused'); END;");

  const auto [success, message] = Resolve(app, "allow");

  EXPECT_FALSE(success);
  EXPECT_THAT(message, HasSubstr("policy write refused"));
  EXPECT_THAT(RuleFilterNames(), IsEmpty());
  EXPECT_EQ(Policy(app), std::nullopt);
  EXPECT_TRUE(IsPending(app));
  EXPECT_THAT(TakeVerdicts(), IsEmpty());
}

// --- batches ----------------------------------------------------------------

TEST_F(RequestHandlersTest, ABatchCountsTheIdentityThatIsNoLongerPendingAsFailedAndGoesOn) {
  StartRoad();
  const TestApp first = RegisterApp(u"first.exe");
  const TestApp gone = RegisterApp(u"gone.exe");
  const TestApp third = RegisterApp(u"third.exe");
  AddPending(first, u"first.exe");
  AddPending(third, u"third.exe");
  Hold(HeldRequest(7, u"first.exe"));
  Hold(HeldRequest(8, u"third.exe"));
  Hold(HeldRequest(9, u"third.exe"));
  pipe_->Take("state.changed");

  const std::string ids = Id(first.appIdentityId) + "," + Id(gone.appIdentityId) + "," + Id(third.appIdentityId);
  EXPECT_EQ(Call("firewall.resolve_requests", R"({"appIdentityIds":[)" + ids + R"(],"action":"deny"})"),
            std::make_pair(true, std::string(R"({"resolved":3,"failed":1,"pendingCount":0})")));

  EXPECT_EQ((*log_)->Count("Batch firewall 'deny' failed"), 1u);
  EXPECT_EQ((*log_)->Count("Batch firewall 'deny' failed for identity " + Id(gone.appIdentityId) +
                           ": The connection request is no longer pending."),
            1u);
  EXPECT_EQ(Policy(first), std::make_pair(2, 2));
  EXPECT_EQ(Policy(third), std::make_pair(2, 2));
  EXPECT_THAT(TakeVerdicts(), ElementsAre(SentVerdict{7, 2}, SentVerdict{8, 2}, SentVerdict{9, 2}));
  EXPECT_EQ(StateChanges(), 1u);
  EXPECT_THAT(pipe_->Take("firewall.pending_changed"), ElementsAre(R"({"pendingCount":0,"added":[]})"));
}

TEST_F(RequestHandlersTest, AnIdentityTwiceInABatchIsResolvedOnceAndFailsOnce) {
  StartRoad();
  const TestApp app = RegisterApp(u"app.exe");
  AddPending(app, u"app.exe");
  Hold(HeldRequest(7, u"app.exe"));
  pipe_->Take("state.changed");

  const std::string ids = Id(app.appIdentityId) + "," + Id(app.appIdentityId);
  EXPECT_EQ(Call("firewall.resolve_requests", R"({"appIdentityIds":[)" + ids + R"(],"action":"ignore"})"),
            std::make_pair(true, std::string(R"({"resolved":1,"failed":1,"pendingCount":0})")));
  EXPECT_THAT(TakeVerdicts(), ElementsAre(SentVerdict{7, 2}));
  EXPECT_EQ(StateChanges(), 0u) << "ignore changes no application state";
}

TEST_F(RequestHandlersTest, ADatabaseFailureEndsTheBatchAndTheRequestFailsWithIt) {
  StartRoad();
  const TestApp first = RegisterApp(u"first.exe");
  const TestApp second = RegisterApp(u"second.exe");
  AddPending(first, u"first.exe", 2000);
  AddPending(second, u"second.exe", 1000);
  Hold(HeldRequest(8, u"second.exe"));
  RunSql("CREATE TRIGGER refuseDelete BEFORE DELETE ON pendingFirewallApprovals "
      "BEGIN SELECT RAISE(ABORT, 'approval delete refused'); END;");
  pipe_->Take("firewall.pending_changed");

  const std::string ids = Id(first.appIdentityId) + "," + Id(second.appIdentityId);
  const auto [success, message] =
      Call("firewall.resolve_requests", R"({"appIdentityIds":[)" + ids + R"(],"action":"ignore"})");

  EXPECT_FALSE(success);
  EXPECT_THAT(message, HasSubstr("approval delete refused"));
  EXPECT_EQ((*log_)->Count("Batch firewall"), 0u);
  EXPECT_THAT(TakeVerdicts(), IsEmpty()) << "the second identity was never reached";
  EXPECT_TRUE(IsPending(second));
  EXPECT_THAT(pipe_->Take("firewall.pending_changed"), IsEmpty());
}

// --- the application firewall switched off ----------------------------------

TEST_F(RequestHandlersTest, WithTheFirewallOffAnAllowReleasesEveryHeldRequestAndKeepsTheApproval) {
  StartRoad("appFirewallEnabled: false\n");
  const TestApp app = RegisterApp(u"app.exe");
  RegisterApp(u"other.exe");
  AddPending(app, u"app.exe");
  Hold(HeldRequest(7, u"app.exe"));
  Hold(HeldRequest(8, u"other.exe"));

  EXPECT_EQ(Resolve(app, "allow"), std::make_pair(true, std::string(R"({"resolved":2,"pendingCount":1})")));

  EXPECT_THAT(TakeVerdicts(), ElementsAre(SentVerdict{7, 1}, SentVerdict{8, 1}));
  EXPECT_TRUE(IsPending(app));
  EXPECT_EQ(Policy(app), std::nullopt);
  EXPECT_THAT(RuleFilterNames(), IsEmpty());
}

TEST_F(RequestHandlersTest, WithTheFirewallOffTheListIsEmptyAndTheHeldRequestsAreReleased) {
  StartRoad("appFirewallEnabled: false\n");
  const TestApp app = RegisterApp(u"app.exe");
  AddPending(app, u"app.exe");
  Hold(HeldRequest(7, u"app.exe"));

  EXPECT_EQ(Call("firewall.list_pending_requests"), std::make_pair(true, std::string(R"({"requests":[]})")));
  EXPECT_THAT(TakeVerdicts(), ElementsAre(SentVerdict{7, 1}));
  EXPECT_TRUE(IsPending(app));
}

TEST_F(RequestHandlersTest, WithTheFirewallOffNoGrantIsSetButOneCanStillBeRevoked) {
  StartRoad("appFirewallEnabled: false\n");
  const TestApp app = RegisterApp(u"app.exe");

  EXPECT_EQ(Grant(app, "1h"), std::make_pair(false, std::string("The Quillmarrow app firewall is disabled.")));
  EXPECT_EQ(Grant(app, ""), std::make_pair(true, std::string(R"({"temporary":false})")));
  EXPECT_THAT(RuleFilterNames(), IsEmpty());
}

// --- set_temporary_grant -----------------------------------------------------

struct GrantCase {
  const char* duration;
  const char* reply;
};

class TemporaryGrantTest : public RequestHandlersTest, public ::testing::WithParamInterface<GrantCase> {};

TEST_P(TemporaryGrantTest, PermitsBothDirectionsAnswersTheHeldAndLeavesTheApproval) {
  StartRoad();
  const TestApp app = RegisterApp(u"app.exe");
  AddPending(app, u"app.exe");
  Hold(HeldRequest(7, u"app.exe"));
  pipe_->Take("state.changed");

  EXPECT_EQ(Grant(app, GetParam().duration), std::make_pair(true, std::string(GetParam().reply)));

  const std::vector<std::string> filters = RuleFilters();
  ASSERT_EQ(filters.size(), 4u);
  for (const std::string& name : filters) EXPECT_THAT(name, HasSubstr("permit"));
  EXPECT_THAT(TakeVerdicts(), ElementsAre(SentVerdict{7, 1}));
  EXPECT_TRUE(IsPending(app));
  EXPECT_EQ(Policy(app), std::nullopt);
  EXPECT_EQ(StateChanges(), 1u);
  EXPECT_THAT(NextAttempt(8, u"app.exe"), ElementsAre(SentVerdict{8, 1}));
}

INSTANTIATE_TEST_SUITE_P(
    Durations, TemporaryGrantTest,
    ::testing::Values(GrantCase{"5m", R"({"temporary":true,"duration":"5m","remainingSeconds":300})"},
                      GrantCase{"12h", R"({"temporary":true,"duration":"12h","remainingSeconds":43200})"},
                      GrantCase{"untilExit", R"({"temporary":true,"duration":"untilExit","remainingSeconds":0})"}));

TEST_F(RequestHandlersTest, RevokingAGrantRestoresTheStoredPolicysFilters) {
  StartRoad();
  const TestApp app = RegisterApp(u"app.exe");
  AddPending(app, u"app.exe");
  ASSERT_TRUE(Resolve(app, "deny").first);
  const std::vector<std::u16string> denied = RuleFilterNames();
  ASSERT_TRUE(Grant(app, "30m").first);
  ASSERT_NE(RuleFilterNames(), denied);
  pipe_->Take("state.changed");

  EXPECT_EQ(Grant(app, "none"), std::make_pair(true, std::string(R"({"temporary":false})")));

  EXPECT_EQ(RuleFilterNames(), denied);
  EXPECT_EQ(StateChanges(), 1u);
  EXPECT_THAT(NextAttempt(8, u"app.exe"), ElementsAre(SentVerdict{8, 2}));
}

TEST_F(RequestHandlersTest, RevokingWithoutAGrantChangesNothingAndPublishesNothing) {
  StartRoad();
  const TestApp app = RegisterApp(u"app.exe");
  pipe_->Take("state.changed");

  EXPECT_EQ(Grant(app, ""), std::make_pair(true, std::string(R"({"temporary":false})")));
  EXPECT_EQ(Call("firewall.set_temporary_grant", R"({"appIdentityId":424242})"),
            std::make_pair(true, std::string(R"({"temporary":false})")));

  EXPECT_EQ(StateChanges(), 0u);
  EXPECT_THAT(RuleFilterNames(), IsEmpty());
}

TEST_F(RequestHandlersTest, NoGrantForTheServiceItselfOrTheSystemProcess) {
  StartRoad();
  const TestApp system = RegisterPath(u"SYSTEM");
  {
    // The test program stands for the service's executable while the drive lasts.
    const p::OwnProgramDrive drive;
    const TestApp service = RegisterPath(drive.ProgramPath());
    EXPECT_EQ(Grant(service, "5m"),
              std::make_pair(false, std::string("Quillmarrow service traffic is allowed automatically.")));
  }
  EXPECT_EQ(Grant(system, "5m"),
            std::make_pair(false, std::string("System traffic cannot be managed by per-app firewall rules.")));
  EXPECT_THAT(RuleFilterNames(), IsEmpty());
}

TEST_F(RequestHandlersTest, ADecisionForTheSystemProcessIsRefused) {
  StartRoad();
  const TestApp system = RegisterPath(u"SYSTEM");
  PendingFirewallApproval approval;
  approval.appIdentityId = system.appIdentityId;
  approval.appId = system.appId;
  approval.appPath = u"SYSTEM";
  approval.firstSeen = approval.lastSeen = 1000;
  approval.outbound = true;
  ASSERT_TRUE(runtime_->Database().UpsertPendingFirewallApproval(approval));

  EXPECT_EQ(Resolve(system, "deny"),
            std::make_pair(false, std::string("System traffic cannot be managed by per-app firewall rules.")));
  EXPECT_TRUE(IsPending(system));
  EXPECT_EQ(Policy(system), std::nullopt);
}

// --- list_pending_requests ---------------------------------------------------

TEST_F(RequestHandlersTest, TheListNamesEachApprovalsProgramNewestFirst) {
  StartRoad();
  const TestApp older = RegisterApp(u"older.exe");
  const TestApp newer = RegisterApp(u"newer.exe");
  AddPending(older, u"older.exe", 1000, "10.1.2.3:443");
  AddPending(newer, u"newer.exe", 2000);
  SetExecutableExists(newer, true);
  Hold(HeldRequest(7, u"newer.exe"));
  Hold(HeldRequest(8, u"newer.exe"));
  Hold(HeldRequest(9, u"older.exe"));

  const auto [success, reply] = Call("firewall.list_pending_requests");

  ASSERT_TRUE(success) << reply;
  EXPECT_EQ(reply, R"({"requests":[)"
                   R"({"appId":)" + Id(newer.appId) + R"(,"appIdentityId":)" + Id(newer.appIdentityId) +
                       R"(,"name":"newer.exe","path":"C:\\Apps\\newer.exe","iconToken":"default:win32",)"
                       R"("iconRevision":0,"signatureStatus":"notChecked","inbound":false,"outbound":true,)"
                       R"("protocol":6,"pendingCount":2,"attemptCount":1,"firstSeen":2000,"lastSeen":2000,)"
                       R"("appExists":true,"remoteEndpoints":[],"remoteNames":[]},)"
                   R"({"appId":)" + Id(older.appId) + R"(,"appIdentityId":)" + Id(older.appIdentityId) +
                       R"(,"name":"older.exe","path":"C:\\Apps\\older.exe","iconToken":"default:win32",)"
                       R"("iconRevision":0,"signatureStatus":"notChecked","inbound":false,"outbound":true,)"
                       R"("protocol":6,"pendingCount":1,"attemptCount":1,"firstSeen":1000,"lastSeen":1000,)"
                       R"("appExists":false,"remoteEndpoints":["10.1.2.3:443"],"remoteNames":[""]}]})");
  EXPECT_THAT(TakeVerdicts(), IsEmpty());
}

TEST_F(RequestHandlersTest, TheListDescribesAnApprovalWhoseProgramsAreGoneFromItsStoredPath) {
  StartRoad();
  const TestApp app = RegisterApp(u"gone.exe", false);
  AddPending(app, u"gone.exe");
  RunSql("DELETE FROM appMetadata WHERE appId = " + Id(app.appId) + "; DELETE FROM apps WHERE id = " + Id(app.appId) +
      ";");

  EXPECT_EQ(Call("firewall.list_pending_requests"),
            std::make_pair(true, R"({"requests":[{"appId":)" + Id(app.appId) + R"(,"appIdentityId":)" +
                                     Id(app.appIdentityId) +
                                     R"(,"name":"gone.exe","path":"C:\\Apps\\gone.exe","iconToken":"default:win32",)"
                                     R"("iconRevision":0,"signatureStatus":"","inbound":false,"outbound":true,)"
                                     R"("protocol":6,"pendingCount":0,"attemptCount":1,"firstSeen":1000,)"
                                     R"("lastSeen":1000,"appExists":false,"remoteEndpoints":[],"remoteNames":[]}]})"));
}

IpMetadataRecord NameOf(std::int32_t family, std::array<std::uint8_t, 16> address, const std::string& name,
                        std::int32_t confidence, std::int64_t firstSeen, std::int64_t lastSeen,
                        std::int64_t expiresAt = 0) {
  IpMetadataRecord record;
  record.addressFamily = family;
  record.address = address;
  record.name = record.normalizedName = name;
  record.source = "dnsQuery";
  record.recordType = family == 4 ? "A" : "AAAA";
  record.confidence = confidence;
  record.firstSeen = firstSeen;
  record.lastSeen = lastSeen;
  record.expiresAt = expiresAt;
  return record;
}

TEST_F(RequestHandlersTest, RemoteNamesAreTheBestNamesSeenWithinFiveMinutesOfTheAttempts) {
  StartRoad();
  const TestApp app = RegisterApp(u"app.exe");
  // Attempts from 10000 to 10600; names count from 9700 to 10900.
  AddPending(app, u"app.exe", 10000, "10.1.2.3:443");
  AddPending(app, u"app.exe", 10200, "198.51.100.7:80");
  AddPending(app, u"app.exe", 10400, "fe80::1:53");
  AddPending(app, u"app.exe", 10600, "203.0.113.9:25");
  const std::array<std::uint8_t, 16> v4a{10, 1, 2, 3};
  const std::array<std::uint8_t, 16> v4b{198, 51, 100, 7};
  const std::array<std::uint8_t, 16> v4c{203, 0, 113, 9};
  const std::array<std::uint8_t, 16> v6{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  ASSERT_TRUE(runtime_->Database().UpsertIpMetadata({
      NameOf(4, v4a, "too-early.example", 90, 9000, 9699),  // best, but before the window
      NameOf(4, v4a, "inside.example", 50, 9650, 9700),     // its last sighting touches the window
      NameOf(4, v4a, "weaker.example", 10, 10000, 10100),
      NameOf(4, v4b, "after.example", 50, 10901, 11000),    // after the window
      NameOf(6, v6, "cached.example", 50, 9000, 9100, 9800),  // its expiry reaches into the window
      NameOf(4, v4c, "last.example", 50, 10900, 10900),
  }));

  const auto [success, reply] = Call("firewall.list_pending_requests");

  ASSERT_TRUE(success) << reply;
  EXPECT_THAT(reply, HasSubstr(R"("remoteEndpoints":["203.0.113.9:25","fe80::1:53","198.51.100.7:80","10.1.2.3:443"],)"
                               R"("remoteNames":["last.example","cached.example","","inside.example"]})"));
}

TEST_F(RequestHandlersTest, TheListRefreshesTheMetadataOfProgramsThatNeedIt) {
  StartRoad();
  const TestApp app = RegisterApp(u"app.exe");
  AddPending(app, u"app.exe");

  ASSERT_TRUE(Call("firewall.list_pending_requests").first);

  EXPECT_THAT(resolver_->Calls(), ElementsAre(std::make_pair(app.appId, false)));
}

// --- helpers ---------------------------------------------------------------

struct EndpointCase {
  const char* endpoint;
  std::int32_t family;  // 0: no address
  std::array<std::uint8_t, 16> address;
};

TEST(ParseEndpointAddress, ReadsTheTextBeforeTheLastColonAsAnIpv4ElseAnIpv6Address) {
  const EndpointCase cases[] = {
      {"10.1.2.3:443", 4, {10, 1, 2, 3}},
      {"fe80::1:53", 6, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"::1:0", 6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"example:80", 0, {}},
      {"10.1.2.3", 0, {}},
      {"10.1.2.3:", 4, {10, 1, 2, 3}},
      {"[::1]:80", 0, {}},
      {"", 0, {}},
      {":80", 0, {}},
  };
  for (const EndpointCase& c : cases) {
    const std::optional<IpAddressKey> key = ParseEndpointAddress(c.endpoint);
    if (c.family == 0) {
      EXPECT_FALSE(key.has_value()) << c.endpoint;
      continue;
    }
    ASSERT_TRUE(key.has_value()) << c.endpoint;
    EXPECT_EQ(key->addressFamily, c.family) << c.endpoint;
    EXPECT_EQ(key->address, c.address) << c.endpoint;
  }
}

class ExecutablePathTest : public RuntimeTest {
 protected:
  void SetUp() override {
    machine_.MakeFolder(u"C:\\Apps");
    machine_.WriteFile(u"C:\\Apps\\tool.exe", "MZ");
    machine_.MakeFolder(u"C:\\Apps\\My Tools");
    machine_.WriteFile(u"C:\\Apps\\My Tools\\run.exe", "MZ");
  }
};

TEST_F(ExecutablePathTest, FindsTheExecutableThatACommandLineOrImagePathNames) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"", u""},
      {u"   \t", u""},
      {u"C:\\Apps\\tool.exe", u"C:\\Apps\\tool.exe"},
      {u"  C:\\Apps\\tool.exe", u"C:\\Apps\\tool.exe"},
      {u"C:\\Apps\\tool.exe --service", u"C:\\Apps\\tool.exe"},
      {u"\"C:\\Apps\\My Tools\\run.exe\" -k netsvcs", u"C:\\Apps\\My Tools\\run.exe"},
      {u"\"C:\\Apps\\My Tools\\run.exe", u""},  // no closing quote, and the text up to ".exe" keeps it
      {u"\\\\?\\C:\\Apps\\tool.exe", u"C:\\Apps\\tool.exe"},
      {u"\\??\\C:\\Apps\\tool.exe", u"C:\\Apps\\tool.exe"},
      // This machine's file status accepts the device form itself.
      {u"\\Device\\HarddiskVolume3\\Apps\\tool.exe", u"\\Device\\HarddiskVolume3\\Apps\\tool.exe"},
      {u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\Apps\\tool.exe", u"\\Device\\HarddiskVolume3\\Apps\\tool.exe"},
      {u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\Apps\\missing.exe", u""},
      {u"C:\\Apps\\missing.exe", u""},
      {u"C:\\Apps", u"C:\\Apps"},
  };
  for (const auto& [commandLine, expected] : cases) {
    EXPECT_EQ(ExecutablePathFromCommandLine(commandLine), expected) << p::Utf16ToUtf8(commandLine);
  }
}

TEST_F(ExecutablePathTest, AProgramNeedsAMetadataRefreshWhenItsRecordIsIncompleteOrStale) {
  struct Case {
    const char* status;
    const char* displayName;
    const char16_t* path;
    bool executableExists;
    bool needsRefresh;
  };
  const Case cases[] = {
      {"ready", "Tool", u"C:\\Apps\\tool.exe", true, false},
      {"ready", "Gone", u"C:\\Apps\\gone.exe", false, false},
      {"", "Tool", u"C:\\Apps\\tool.exe", true, true},
      {"pending", "Tool", u"C:\\Apps\\tool.exe", true, true},
      {"failed", "Tool", u"C:\\Apps\\tool.exe", true, true},
      {"ready", "", u"C:\\Apps\\tool.exe", true, true},
      {"ready", "Tool", u"C:\\Apps\\tool.exe", false, true},
      {"ready", "Gone", u"C:\\Apps\\gone.exe", true, true},
  };
  for (const Case& c : cases) {
    AppMetadataRecord record;
    record.metadataStatus = c.status;
    record.displayName = c.displayName;
    record.path = c.path;
    record.executableExists = c.executableExists;
    EXPECT_EQ(AppNeedsMetadataRefresh(record), c.needsRefresh)
        << c.status << " " << c.displayName << " " << p::Utf16ToUtf8(c.path) << " " << c.executableExists;
  }
}

}  // namespace
}  // namespace quill::testing
