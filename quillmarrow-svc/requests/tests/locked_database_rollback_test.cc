// Every handler that writes the engine and then the database, called while
// another connection holds the database's write lock: the call fails after
// the busy time-out, the engine's filters are those of before, and once the
// lock ends the same call succeeds and is stored and applied.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <ostream>

#include "config/service_config.h"
#include "host/tests/firewall_road_fixture.h"
#include "platform/filtering_engine.h"
#include "platform/text.h"

namespace quill::platform {

// A failure names the filters, not their bytes.
inline void PrintTo(const WfpFilter& filter, std::ostream* out) {
  *out << "{" << Utf16ToUtf8(filter.displayData.name) << ", action " << filter.action.type << ", "
       << filter.conditions.size() << " conditions}";
}

}  // namespace quill::platform

namespace quill::testing {
namespace {

namespace p = quill::platform;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

constexpr char16_t kDatabaseFile[] = u"C:\\ProgramData\\Tallowmere\\Quillmarrow\\quill-stats.db";
constexpr char16_t kConfigFile[] = u"C:\\ProgramData\\Tallowmere\\Quillmarrow\\quillsvc-config.yaml";

// A second connection that holds the database's write lock until destroyed,
// as an external tool with BEGIN EXCLUSIVE does.
class DatabaseWriteLock {
 public:
  explicit DatabaseWriteLock(const std::string& file) {
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << file;
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
  }
  ~DatabaseWriteLock() {
    sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }
  DatabaseWriteLock(const DatabaseWriteLock&) = delete;
  DatabaseWriteLock& operator=(const DatabaseWriteLock&) = delete;

 private:
  sqlite3* db_ = nullptr;
};

// Every filter, its engine-given id and key left out: a rollback may put a
// filter back as a new object of the same content.
std::vector<p::WfpFilter> FilterContents(p::FilteringEngine& engine) {
  std::vector<p::WfpFilter> filters = AllEngineFilters(engine);
  for (p::WfpFilter& filter : filters) {
    filter.filterId = 0;
    filter.filterKey = {};
  }
  return filters;
}

class LockedDatabaseRollbackTest;

// One handler: the state it starts from, its call, and what its success
// leaves behind.
struct LockedCase {
  const char* name;
  const char* configYaml;
  // Makes the state before the call; returns the application it is about.
  TestApp (*arrange)(LockedDatabaseRollbackTest& test);
  const char* method;
  const char* json;  // "{id}" stands for the identity, "{appId}" for the application
  // The reply under the lock when the call counts the failure and succeeds;
  // nullptr: the call fails.
  const char* lockedReply;
  void (*applied)(LockedDatabaseRollbackTest& test, const TestApp& app);
};

class LockedDatabaseRollbackTest : public FirewallRoadTest, public ::testing::WithParamInterface<LockedCase> {
 public:
  // The case table's checks read these.
  using FirewallRoadTest::IsPending;
  using FirewallRoadTest::Policy;

  std::string Expand(std::string text, const TestApp& app) {
    for (const auto& [key, value] : {std::pair<std::string, std::int64_t>{"{id}", app.appIdentityId},
                                     std::pair<std::string, std::int64_t>{"{appId}", app.appId}}) {
      for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) {
        text.replace(at, key.size(), std::to_string(value));
      }
    }
    return text;
  }

  // C:\Apps\app.exe with a pending approval and held request 7.
  TestApp PendingApp() {
    const TestApp app = RegisterApp(u"app.exe");
    PendingFirewallApproval approval;
    approval.appIdentityId = app.appIdentityId;
    approval.appId = app.appId;
    approval.appPath = u"C:\\Apps\\app.exe";
    approval.firstSeen = approval.lastSeen = 1000;
    approval.outbound = true;
    approval.protocol = 6;
    approval.attemptCount = 1;
    runtime_->Database().UpsertPendingFirewallApproval(approval);
    Hold(HeldRequest(7, u"app.exe"));
    return app;
  }

  // C:\Apps\app.exe with a stored block and its filters in the engine.
  TestApp BlockedApp() {
    const TestApp app = RegisterApp(u"app.exe");
    const auto [success, message] =
        Call("apps.set_firewall_policy", Expand(R"({"appId":{appId},"incoming":"deny","outgoing":"deny"})", app));
    EXPECT_TRUE(success) << message;
    return app;
  }

  ServiceConfig SavedConfig() {
    std::string text = machine_.ReadFile(kConfigFile);
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    return ServiceConfig::Parse(text);
  }

  std::size_t RuleFilterCount() { return RuleFilterNames().size(); }
  std::size_t EmergencyFilterCount() { return FiltersDescribed(engine_, u"Quillmarrow emergency traffic stop"); }
  std::string DatabaseHostPath() { return machine_.HostPath(kDatabaseFile); }

  using FirewallRoadTest::Call;
  using FirewallRoadTest::TakeVerdicts;
};

// What each handler leaves once it succeeds.
void AllowedAndAnswered(LockedDatabaseRollbackTest& test, const TestApp& app) {
  EXPECT_EQ(test.Policy(app), std::make_pair(1, 1));
  EXPECT_FALSE(test.IsPending(app));
  EXPECT_THAT(test.TakeVerdicts(), ElementsAre(SentVerdict{7, 1}));
  EXPECT_GT(test.RuleFilterCount(), 0u);
}
void DeniedAndAnswered(LockedDatabaseRollbackTest& test, const TestApp& app) {
  EXPECT_EQ(test.Policy(app), std::make_pair(2, 2));
  EXPECT_FALSE(test.IsPending(app));
  EXPECT_THAT(test.TakeVerdicts(), ElementsAre(SentVerdict{7, 2}));
  EXPECT_GT(test.RuleFilterCount(), 0u);
}
void GrantedAndAnswered(LockedDatabaseRollbackTest& test, const TestApp& app) {
  EXPECT_EQ(test.Policy(app), std::nullopt) << "a grant stores no policy";
  EXPECT_THAT(test.TakeVerdicts(), ElementsAre(SentVerdict{7, 1}));
  EXPECT_GT(test.RuleFilterCount(), 0u);
}
void GrantEnded(LockedDatabaseRollbackTest& test, const TestApp&) {
  EXPECT_EQ(test.RuleFilterCount(), 0u) << "the grant's permits are gone, no policy stands";
}
void OutgoingAllowed(LockedDatabaseRollbackTest& test, const TestApp& app) {
  EXPECT_EQ(test.Policy(app), std::make_pair(2, 1));
}
void BothAllowed(LockedDatabaseRollbackTest& test, const TestApp& app) {
  EXPECT_EQ(test.Policy(app), std::make_pair(1, 1));
}
void FirewallSwitchedOff(LockedDatabaseRollbackTest& test, const TestApp&) {
  EXPECT_FALSE(test.SavedConfig().appFirewallEnabled);
  EXPECT_EQ(test.RuleFilterCount(), 0u);
}
void FirewallSwitchedOn(LockedDatabaseRollbackTest& test, const TestApp&) {
  EXPECT_TRUE(test.SavedConfig().appFirewallEnabled);
  EXPECT_GT(test.RuleFilterCount(), 0u);
}
void EmergencyStopOn(LockedDatabaseRollbackTest& test, const TestApp&) {
  EXPECT_TRUE(test.SavedConfig().emergencyTrafficStopEnabled);
  EXPECT_EQ(test.EmergencyFilterCount(), 4u);
}

TestApp Pending(LockedDatabaseRollbackTest& test) { return test.PendingApp(); }
TestApp Blocked(LockedDatabaseRollbackTest& test) { return test.BlockedApp(); }
TestApp Granted(LockedDatabaseRollbackTest& test) {
  const TestApp app = test.PendingApp();
  const auto [success, message] =
      test.Call("firewall.set_temporary_grant", test.Expand(R"({"appIdentityId":{id},"duration":"1h"})", app));
  EXPECT_TRUE(success) << message;
  EXPECT_GT(test.RuleFilterCount(), 0u);
  return app;
}

const LockedCase kLockedCases[] = {
    {"ResolveAllow", "", Pending, "firewall.resolve_request", R"({"appIdentityId":{id},"action":"allow"})", nullptr,
     AllowedAndAnswered},
    {"ResolveDeny", "", Pending, "firewall.resolve_request", R"({"appIdentityId":{id},"action":"deny"})", nullptr,
     DeniedAndAnswered},
    {"ResolveTemporaryAllow", "", Pending, "firewall.resolve_request",
     R"({"appIdentityId":{id},"action":"allow","duration":"1h"})", nullptr, GrantedAndAnswered},
    {"ResolveBatchAllow", "", Pending, "firewall.resolve_requests", R"({"appIdentityIds":[{id}],"action":"allow"})",
     R"({"resolved":0,"failed":1,"pendingCount":1})", AllowedAndAnswered},
    {"TemporaryGrant", "", Pending, "firewall.set_temporary_grant", R"({"appIdentityId":{id},"duration":"1h"})",
     nullptr, GrantedAndAnswered},
    {"RevokeGrant", "", Granted, "firewall.set_temporary_grant", R"({"appIdentityId":{id},"duration":"none"})",
     nullptr, GrantEnded},
    {"AppsPolicyOverABlock", "", Blocked, "apps.set_firewall_policy",
     R"({"appId":{appId},"incoming":"allow","outgoing":"allow"})", nullptr, BothAllowed},
    {"RealtimePolicyOverABlock", "", Blocked, "realtime.set_policy",
     R"({"appId":{appId},"direction":1,"action":"allow"})", nullptr, OutgoingAllowed},
    {"ApprovalsSwitchOff", "", Blocked, "settings.set_firewall_approvals", R"({"enabled":false})", nullptr,
     FirewallSwitchedOff},
    {"ApprovalsSwitchOn", "appFirewallEnabled: false\n", Blocked, "settings.set_firewall_approvals",
     R"({"enabled":true})", nullptr, FirewallSwitchedOn},
    {"EmergencyStop", "", Pending, "firewall.set_emergency_stop", R"({"enabled":true})", nullptr, EmergencyStopOn},
};

TEST_P(LockedDatabaseRollbackTest, AFailedWriteLeavesTheEngineAsBeforeAndTheCallSucceedsOnceTheLockEnds) {
  const LockedCase& testCase = GetParam();
  StartRoad(testCase.configYaml);
  const TestApp app = testCase.arrange(*this);
  const bool pendingBefore = IsPending(app);
  const std::size_t heldBefore = HeldCount();
  const std::string json = Expand(testCase.json, app);
  const std::vector<p::WfpFilter> before = FilterContents(engine_);
  TakeVerdicts();

  {
    DatabaseWriteLock lock(DatabaseHostPath());
    const std::pair<bool, std::string> reply = Call(testCase.method, json);
    if (testCase.lockedReply == nullptr) {
      EXPECT_FALSE(reply.first) << reply.second;
    } else {
      EXPECT_EQ(reply, std::make_pair(true, std::string(testCase.lockedReply)));
    }
    EXPECT_THAT(FilterContents(engine_), UnorderedElementsAreArray(before));
    EXPECT_THAT(TakeVerdicts(), IsEmpty()) << "no held connection was let through";
  }
  EXPECT_EQ(IsPending(app), pendingBefore);
  EXPECT_EQ(HeldCount(), heldBefore);

  const auto [success, message] = Call(testCase.method, json);
  ASSERT_TRUE(success) << message;
  testCase.applied(*this, app);
}

INSTANTIATE_TEST_SUITE_P(EveryHandler, LockedDatabaseRollbackTest, ::testing::ValuesIn(kLockedCases),
                         [](const ::testing::TestParamInfo<LockedCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quill::testing
