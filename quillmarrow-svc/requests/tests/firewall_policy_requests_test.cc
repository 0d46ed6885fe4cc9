#include "requests/firewall_policy_requests.h"

#include <atomic>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/service_config.h"
#include "host/runtime_firewall_rules.h"
#include "host/tests/firewall_road_fixture.h"
#include "platform/fault_injection.h"
#include "platform/filtering_engine.h"
#include "platform/mutex_waiters.h"
#include "platform/own_program_drive.h"
#include "quilldrv/control_interface.h"
#include "requests/apps_record_json.h"

namespace quill::testing {
namespace {

namespace p = quill::platform;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr char16_t kRuleFilter[] = u"Quillmarrow runtime app firewall rule";

class PolicyRequestsTest : public FirewallRoadTest {
 protected:
  std::pair<bool, std::string> SetPolicy(const TestApp& app, const std::string& fields) {
    return Call("apps.set_firewall_policy", R"({"appId":)" + Id(app.appId) + fields + "}");
  }
  std::pair<bool, std::string> SetDirection(const TestApp& app, const std::string& fields) {
    return Call("realtime.set_policy", R"({"appId":)" + Id(app.appId) + fields + "}");
  }
  // A program whose record path is `path` exactly.
  TestApp RegisterPath(const std::u16string& path) {
    ObservedApp app;
    app.path = path;
    std::vector<ObservedApp> apps{app};
    runtime_->Database().UpsertApps(apps);
    return {apps.front().appId, apps.front().appIdentityId};
  }
};

// --- validation -----------------------------------------------------------

struct RejectedPolicy {
  const char* method;
  const char* json;  // "{app}" stands for a registered program's id
  const char* text;
};

const RejectedPolicy kRejectedPolicies[] = {
    {"apps.set_firewall_policy", R"({"incoming":"allow"})", "App id is required."},
    {"apps.set_firewall_policy", R"({"appId":0})", "App id is required."},
    {"apps.set_firewall_policy", R"({"appId":{app},"incoming":"block"})", "Unsupported firewall action."},
    {"apps.set_firewall_policy", R"({"appId":{app},"outgoing":"Allow"})", "Unsupported firewall action."},
    {"apps.set_firewall_policy", R"({"appId":424242})", "App was not found."},
    {"realtime.set_policy", R"({"appId":{app},"action":"deny"})", "Invalid firewall direction."},
    {"realtime.set_policy", R"({"appId":{app},"direction":2,"action":"deny"})", "Invalid firewall direction."},
    {"realtime.set_policy", R"({"appId":{app},"direction":1})", "Unsupported firewall action."},
    {"realtime.set_policy", R"({"appId":{app}})", "Unsupported firewall action."},
    {"realtime.set_policy", R"({"appId":{app},"direction":0,"action":""})", "Unsupported firewall action."},
    {"realtime.set_policy", R"({"direction":0,"action":"allow"})", "App id is required."},
};

TEST_F(PolicyRequestsTest, EveryRejectedRequestAnswersItsTextAndStoresNothing) {
  StartRoad();
  const TestApp app = RegisterApp(u"app.exe");
  for (const RejectedPolicy& rejected : kRejectedPolicies) {
    std::string json = rejected.json;
    if (const auto at = json.find("{app}"); at != std::string::npos) json.replace(at, 5, Id(app.appId));
    SCOPED_TRACE(json);
    EXPECT_EQ(Call(rejected.method, json), std::make_pair(false, std::string(rejected.text)));
  }
  EXPECT_EQ(Policy(app), std::nullopt);
  EXPECT_THAT(RuleFilterNames(), IsEmpty());
}

TEST_F(PolicyRequestsTest, TheSystemProcessAndTheServiceItselfAreRefused) {
  StartRoad();
  const TestApp system = RegisterPath(u"SYSTEM");
  EXPECT_EQ(SetPolicy(system, R"(,"incoming":"deny")"),
            std::make_pair(false, std::string("System traffic cannot be managed by per-app firewall rules.")));
  {
    // The test program stands for the service's executable while the drive lasts.
    const p::OwnProgramDrive drive;
    const TestApp service = RegisterPath(drive.ProgramPath());
    EXPECT_EQ(SetDirection(service, R"(,"direction":1,"action":"deny")"),
              std::make_pair(false, std::string("Quillmarrow service traffic is allowed automatically.")));
    EXPECT_EQ(Policy(service), std::nullopt);
  }
  EXPECT_EQ(Policy(system), std::nullopt);
  EXPECT_THAT(RuleFilterNames(), IsEmpty());
}

// --- both directions ------------------------------------------------------------

TEST_F(PolicyRequestsTest, OnlyTheAppIdAsksAgainInBothDirectionsAndRemovesTheFilters) {
  StartRoad();
  const TestApp app = RegisterApp(u"app.exe");
  ASSERT_TRUE(SetPolicy(app, R"(,"incoming":"allow","outgoing":"deny")").first);
  ASSERT_EQ(RuleFilterNames().size(), 4u);
  pipe_->TakeAll();

  const auto [success, reply] = SetPolicy(app, "");

  ASSERT_TRUE(success) << reply;
  EXPECT_EQ(Policy(app), std::make_pair(kFwActionAsk, kFwActionAsk));
  EXPECT_THAT(RuleFilterNames(), IsEmpty());
  EXPECT_THAT(reply, HasSubstr(R"("firewallPolicy":{"incoming":"ask","outgoing":"ask","hasRule":true,)"));
  EXPECT_THAT(reply, HasSubstr(R"("appId":)" + Id(app.appId) + ","));
  EXPECT_THAT(reply, HasSubstr(R"(,"members":[{"appId":)" + Id(app.appId) + ","));
  EXPECT_THAT(pipe_->Take("firewall.pending_changed"), ElementsAre(R"({"pendingCount":0,"added":[]})"));
  EXPECT_EQ(pipe_->Take("state.changed").size(), 1u);
}

TEST_F(PolicyRequestsTest, APolicyEndsTheIdentitysGrantAndAnswersItsHeldRequests) {
  StartRoad();
  const TestApp app = RegisterApp(u"app.exe");
  RegisterApp(u"other.exe");
  ASSERT_TRUE(Call("firewall.set_temporary_grant",
                   R"({"appIdentityId":)" + Id(app.appIdentityId) + R"(,"duration":"1h"})")
                  .first);
  Hold(HeldRequest(7, u"app.exe"));
  Hold(HeldRequest(8, u"app.exe", 0));
  Hold(HeldRequest(9, u"other.exe"));

  const auto [success, reply] = SetPolicy(app, R"(,"incoming":"deny","outgoing":"deny")");

  ASSERT_TRUE(success) << reply;
  EXPECT_THAT(reply, HasSubstr(R"("firewallPolicy":{"incoming":"deny","outgoing":"deny","hasRule":true,)"));
  EXPECT_THAT(reply, ::testing::Not(HasSubstr("temporary")));
  EXPECT_THAT(TakeVerdicts(), ElementsAre(SentVerdict{8, QUILL_VERDICT_BLOCK}, SentVerdict{7, QUILL_VERDICT_BLOCK}));
  EXPECT_EQ(HeldCount(), 1u);
  for (const std::u16string& name : RuleFilterNames()) EXPECT_EQ(name.find(u"permit"), std::u16string::npos);
}

// --- one direction --------------------------------------------------------------

TEST_F(PolicyRequestsTest, OneDirectionKeepsTheOtherAndAnswersOnlyWhatTheStoredDecisionsDecide) {
  StartRoad();
  const TestApp app = RegisterApp(u"app.exe");
  ASSERT_TRUE(runtime_->Database().SetAppIdentityFirewallPolicy(app.appIdentityId, kFwActionNone, kFwActionAllow));
  Hold(HeldRequest(7, u"app.exe"));
  Hold(HeldRequest(8, u"app.exe", 0));

  const auto [success, reply] = SetDirection(app, R"(,"direction":1,"action":"deny")");

  ASSERT_TRUE(success) << reply;
  EXPECT_EQ(Policy(app), std::make_pair(kFwActionNone, kFwActionDeny));
  // Outbound is blocked; inbound has no decision and stays held for the user.
  EXPECT_THAT(TakeVerdicts(), ElementsAre(SentVerdict{7, QUILL_VERDICT_BLOCK}));
  EXPECT_EQ(HeldCount(), 1u);
  EXPECT_EQ(RuleFilterNames().size(), 2u);  // outbound block, IPv4 and IPv6
}

TEST_F(PolicyRequestsTest, OneDirectionOverAnAllowedOtherDirectionAnswersBoth) {
  StartRoad();
  const TestApp app = RegisterApp(u"app.exe");
  ASSERT_TRUE(runtime_->Database().SetAppIdentityFirewallPolicy(app.appIdentityId, kFwActionAllow, kFwActionNone));
  Hold(HeldRequest(7, u"app.exe"));
  Hold(HeldRequest(8, u"app.exe", 0));

  ASSERT_TRUE(SetDirection(app, R"(,"direction":1,"action":"deny")").first);

  EXPECT_EQ(Policy(app), std::make_pair(kFwActionAllow, kFwActionDeny));
  // Each held request gets its own direction's decision: inbound the stored allow.
  EXPECT_THAT(TakeVerdicts(), ElementsAre(SentVerdict{8, QUILL_VERDICT_ALLOW}, SentVerdict{7, QUILL_VERDICT_BLOCK}));
  EXPECT_EQ(RuleFilterNames().size(), 4u);
}

// --- the firewall off -------------------------------------------------------------

TEST_F(PolicyRequestsTest, WithTheFirewallOffThePolicyIsStoredAndEveryHeldRequestReleased) {
  StartRoad("appFirewallEnabled: false\n");
  const TestApp app = RegisterApp(u"app.exe");
  RegisterApp(u"other.exe");
  Hold(HeldRequest(7, u"app.exe"));
  Hold(HeldRequest(9, u"other.exe"));
  pipe_->TakeAll();

  const auto [success, reply] = SetPolicy(app, R"(,"incoming":"deny","outgoing":"deny")");

  ASSERT_TRUE(success) << reply;
  EXPECT_EQ(Policy(app), std::make_pair(kFwActionDeny, kFwActionDeny));
  EXPECT_THAT(RuleFilterNames(), IsEmpty());
  EXPECT_EQ(FiltersDescribed(engine_, kRuleFilter), 0u);
  EXPECT_THAT(TakeVerdicts(), ElementsAre(SentVerdict{7, QUILL_VERDICT_ALLOW}, SentVerdict{9, QUILL_VERDICT_ALLOW}));
  const std::vector<RecordedEvent> events = pipe_->TakeAll();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].topic, "firewall.pending_changed");
  EXPECT_EQ(events[1].topic, "state.changed");
  EXPECT_THAT(events[1].body, HasSubstr(R"("domain":"apps")"));
}

// --- rollback ---------------------------------------------------------------------

TEST_F(PolicyRequestsTest, AnEngineFailurePutsTheGrantsPermitsBackAndStoresNothing) {
  StartRoad();
  const TestApp app = RegisterApp(u"app.exe");
  ASSERT_TRUE(Call("firewall.set_temporary_grant",
                   R"({"appIdentityId":)" + Id(app.appIdentityId) + R"(,"duration":"1h"})")
                  .first);
  const std::vector<std::u16string> before = RuleFilterNames();
  ASSERT_EQ(before.size(), 4u);
  Hold(HeldRequest(7, u"app.exe"));
  {
    p::ScopedFault failing(p::wfp_fault::kAddFilter, p::ERROR_NOT_ENOUGH_MEMORY, {}, 1);
    EXPECT_EQ(SetPolicy(app, R"(,"incoming":"deny","outgoing":"deny")"),
              std::make_pair(false, std::string("Quillmarrow could not apply the firewall policy.")));
    EXPECT_EQ(failing.Failures(), 1u);
  }
  EXPECT_EQ(RuleFilterNames(), before);
  EXPECT_EQ(Policy(app), std::nullopt);
  EXPECT_THAT(TakeVerdicts(), IsEmpty());
}

TEST_F(PolicyRequestsTest, ADatabaseFailurePutsTheStoredPolicysFiltersBack) {
  StartRoad();
  const TestApp app = RegisterApp(u"app.exe");
  ASSERT_TRUE(SetPolicy(app, R"(,"incoming":"allow","outgoing":"allow")").first);
  const std::vector<std::u16string> before = RuleFilterNames();
  ASSERT_EQ(before.size(), 4u);
  Hold(HeldRequest(7, u"app.exe"));
  RunSql("CREATE TRIGGER refusePolicy BEFORE UPDATE ON appIdentityFirewallPolicy "
         "BEGIN SELECT RAISE(ABORT, 'policy write refused'); END;");

  const auto [success, message] = SetPolicy(app, R"(,"incoming":"deny","outgoing":"deny")");

  EXPECT_FALSE(success);
  EXPECT_THAT(message, HasSubstr("policy write refused"));
  EXPECT_EQ(RuleFilterNames(), before);
  EXPECT_EQ(Policy(app), std::make_pair(kFwActionAllow, kFwActionAllow));
  EXPECT_THAT(TakeVerdicts(), IsEmpty());
}

// --- a policy update racing the switch of the firewall ------------------------------

// The handler used to read the firewall switch before it took the state
// lock. A switch-on that ran between that read and the lock left the
// handler acting on "off": it installed no filters and released the held
// requests of every program. Reading under the lock sees the switch whole.
TEST_F(PolicyRequestsTest, APolicyUpdateWaitingBehindASwitchOnActsOnTheFirewallBeingOn) {
  StartRoad("appFirewallEnabled: false\n");
  DetachedFirewall detached;
  detached.firewall.manager.Open({}, false, false);
  FirewallControl control{detached.firewall, *runtime_};
  const TestApp app = RegisterApp(u"app.exe");
  RegisterApp(u"other.exe");
  Hold(HeldRequest(7, u"app.exe"));
  Hold(HeldRequest(9, u"other.exe"));

  std::unique_lock switchLock(detached.firewall.stateLock);  // the switch-on's, held for its whole run
  std::string reply;
  std::thread update([&] {
    reply = HandleSetFirewallPolicy(control, R"({"appId":)" + Id(app.appId) + R"(,"incoming":"allow","outgoing":"deny"})",
                                    FirewallPolicyMode::BothDirections);
  });
  p::AwaitMutexWaiter(detached.firewall.stateLock);
  {
    // What the switch-on does under the state lock.
    std::lock_guard settings(runtime_->SettingsMutex());
    ServiceConfig on = runtime_->ConfigLocked();
    on.appFirewallEnabled = true;
    ServiceConfig::Save(on);
    detached.firewall.manager.SetAppFirewallEnabled(true, CollectRuntimeFirewallRules(runtime_->Database()));
    runtime_->StoreConfigLocked(std::move(on));
  }
  switchLock.unlock();
  update.join();

  EXPECT_TRUE(runtime_->AppFirewallEnabled());
  EXPECT_TRUE(detached.firewall.manager.IsAppFirewallOn());
  EXPECT_EQ(FiltersDescribed(detached.engine, kRuleFilter), 4u);
  EXPECT_THAT(TakeVerdicts(), ElementsAre(SentVerdict{7, QUILL_VERDICT_BLOCK}));
  EXPECT_EQ(HeldCount(), 1u);  // the other program's request waits for its user
  EXPECT_THAT(reply, HasSubstr(R"("incoming":"allow","outgoing":"deny")"));
}

// --- the application record -----------------------------------------------------

AppMetadataRecord FullRecord() {
  AppMetadataRecord record;
  record.appId = 11;
  record.appIdentityId = 22;
  record.identityKind = "path";
  record.identityKey = "c:\\apps\\a.exe";
  record.memberCount = 2;
  record.sid = u"S-1-5-21-1";
  record.sidType = "user";
  record.path = u"C:\\Apps\\a\"b.exe";
  record.displayName = "";
  record.companyName = "Co";
  record.productName = "Prod";
  record.description = "Desc";
  record.fileVersion = "1.2";
  record.originalFileName = "a.exe";
  record.packageFamilyName = "";
  record.packageFullName = "";
  record.publisherName = "Pub";
  record.aumid = "Au";
  record.serviceDisplayName = "Svc";
  record.iconToken = "";
  record.metadataStatus = "";
  record.metadataRevision = 3;
  record.iconRevision = 4;
  record.metadataUpdatedTime = 5;
  record.iconUpdatedTime = 6;
  record.createdTime = 7;
  record.updatedTime = 8;
  record.executableExists = true;
  record.executableCheckedTime = 9;
  record.containingFolder = u"C:\\Apps";
  record.signatureStatus = "";
  record.signatureSigner = "Signer";
  record.signatureMessage = "Msg";
  record.signatureCheckedTime = 10;
  return record;
}

constexpr char kFullRecordFields[] =
    R"("appId":11,"appIdentityId":22,"identityKind":"path","identityKey":"c:\\apps\\a.exe","memberCount":2,)"
    R"("sid":"S-1-5-21-1","sidType":"user","appType":"win32","name":"Prod","path":"C:\\Apps\\a\"b.exe",)"
    R"("displayName":"","companyName":"Co","productName":"Prod","description":"Desc","fileVersion":"1.2",)"
    R"("originalFileName":"a.exe","packageFamilyName":"","packageFullName":"","publisherName":"Pub","aumid":"Au",)"
    R"("serviceDisplayName":"Svc","iconToken":"default:unknown","metadataStatus":"pending","metadataRevision":3,)"
    R"("iconRevision":4,"metadataUpdatedTime":5,"iconUpdatedTime":6,"firstSeenTime":7,"lastSeenTime":8,)"
    R"("executableExists":true,"executableCheckedTime":9,"containingFolder":"C:\\Apps",)"
    R"("signatureStatus":"notChecked","signatureSigner":"Signer","signatureMessage":"Msg","signatureCheckedTime":10)";

TEST(AppRecordJsonTest, TheRecordKeepsItsKeyOrderAndFillsEmptyDefaults) {
  EXPECT_EQ(AppRecordToJson(FullRecord()), std::string("{") + kFullRecordFields + "}");
}

TEST(AppRecordJsonTest, TheViewAndTheMembersFollowTheFields) {
  FirewallPolicyView view;
  view.incoming = kFwActionAllow;
  view.hasRule = true;
  const std::string viewJson = FirewallPolicyViewToJson(view);
  EXPECT_EQ(AppRecordToJson(FullRecord(), view, std::vector<AppMetadataRecord>{}),
            std::string("{") + kFullRecordFields + R"(,"firewallPolicy":)" + viewJson + R"(,"members":[]})");
  EXPECT_EQ(AppRecordToJson(FullRecord(), std::nullopt, std::vector<AppMetadataRecord>{FullRecord(), FullRecord()}),
            std::string("{") + kFullRecordFields + R"(,"members":[{)" + kFullRecordFields + "},{" +
                kFullRecordFields + "}]}");
}

struct AppTypeCase {
  const char16_t* path;
  const char* sidType;
  const char* source;
  const char* packageFamilyName;
  const char* expected;
};

const AppTypeCase kAppTypes[] = {
    {u"SYSTEM", "service", "service-scm", "", "system"},
    {u"system", "", "", "", "win32"},
    {u"C:\\a.exe", "service", "", "", "service"},
    {u"C:\\a.exe", "", "service-scm", "Fam", "service"},
    {u"C:\\a.exe", "package", "", "", "store"},
    {u"C:\\a.exe", "", "package", "", "store"},
    {u"C:\\a.exe", "", "package-path", "", "store"},
    {u"C:\\a.exe", "user", "", "Fam", "store"},
    {u"C:\\a.exe", "user", "file", "", "win32"},
    {u"", "user", "", "", "unknown"},
};

TEST(AppRecordJsonTest, TheAppTypeIsTheFirstRuleThatHolds) {
  for (const AppTypeCase& type : kAppTypes) {
    AppMetadataRecord record;
    record.path = type.path;
    record.sidType = type.sidType;
    record.source = type.source;
    record.packageFamilyName = type.packageFamilyName;
    EXPECT_EQ(AppTypeOf(record), type.expected) << type.sidType << "/" << type.source;
  }
  AppMetadataRecord fullName;
  fullName.path = u"C:\\a.exe";
  fullName.packageFullName = "Full";
  EXPECT_EQ(AppTypeOf(fullName), "store");
}

}  // namespace
}  // namespace quill::testing
