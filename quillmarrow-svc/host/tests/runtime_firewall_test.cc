#include "host/runtime_firewall.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>

#include "common/tests/service_data_folder.h"
#include "host/runtime_firewall_rules.h"
#include "platform/filtering_engine.h"
#include "platform/test_machine.h"

namespace quill {
namespace {

using testing::kDataFolder;

class RuntimeFirewallTest : public ::testing::Test {
 protected:
  RuntimeFirewallTest() {
    machine_.MakeFolder(u"C:\\Apps");
    database_.Open();
  }

  // Registers a program (its file made when `exists`) and returns its identity id.
  std::int64_t Register(const std::u16string& path, bool exists = true) {
    if (exists) machine_.WriteFile(path, "MZ");
    ObservedApp app;
    app.path = path;
    std::vector<ObservedApp> apps{app};
    database_.UpsertApps(apps);
    return apps.front().appIdentityId;
  }

  // Runs SQL on the database file through a connection of its own.
  void RunSql(const char* statement) {
    const std::string file = machine_.HostPath(std::u16string(kDataFolder) + u"\\quill-stats.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << file;
    EXPECT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

  platform::TestMachine machine_;
  AppDb database_{kDataFolder};
};

TEST(FirewallRuleFromAppIdentityTest, TheSidTypeGivesTheContainer) {
  struct Case {
    std::string sidType;
    std::int32_t containerKind;
    bool servicesSid;
    bool packageSid;
  };
  for (const Case& c : {Case{"service", kContainerKindService, true, false},
                        Case{"package", kContainerKindPackage, false, true},
                        Case{"user", kContainerKindApp, false, false}, Case{"", kContainerKindApp, false, false}}) {
    AppMetadataRecord member;
    member.appId = 7;
    member.appIdentityId = 9;
    member.path = u"C:\\Apps\\a.exe";
    member.sid = u"S-1-5-80-1-2-3-4-5";
    member.sidType = c.sidType;
    const FirewallRule rule = FirewallRuleFromAppIdentity(member);
    EXPECT_EQ(rule.containerKind, c.containerKind) << c.sidType;
    EXPECT_EQ(rule.serviceSid.empty(), !c.servicesSid) << c.sidType;
    EXPECT_EQ(rule.packageSid.empty(), !c.packageSid) << c.sidType;
    EXPECT_EQ(std::tie(rule.appId, rule.appIdentityId, rule.appPath, rule.fwActionIn, rule.fwActionOut),
              std::make_tuple(std::int64_t{7}, std::int64_t{9}, member.path, 0, 0));
    EXPECT_FALSE(rule.serviceExemption);
  }
}

TEST_F(RuntimeFirewallTest, CollectsTheMembersOfDecidingPoliciesWithTheirActions) {
  const std::int64_t blocked = Register(u"C:\\Apps\\blocked.exe");
  const std::int64_t asked = Register(u"C:\\Apps\\asked.exe");
  const std::int64_t gone = Register(u"C:\\Apps\\gone.exe", false);
  const std::int64_t system = Register(u"SYSTEM", false);
  Register(u"C:\\Apps\\undecided.exe");
  ASSERT_TRUE(database_.SetAppIdentityFirewallPolicy(blocked, kFwActionAllow, kFwActionDeny));
  ASSERT_TRUE(database_.SetAppIdentityFirewallPolicy(asked, kFwActionAsk, kFwActionAsk));
  ASSERT_TRUE(database_.SetAppIdentityFirewallPolicy(gone, kFwActionNone, kFwActionDeny));
  ASSERT_TRUE(database_.SetAppIdentityFirewallPolicy(system, kFwActionAllow, kFwActionAllow));

  // The test program's own image is on no drive: no exemption rule here.
  const std::vector<FirewallRule> rules = CollectRuntimeFirewallRules(database_);
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].appPath, u"C:\\Apps\\blocked.exe");
  EXPECT_EQ(rules[0].appIdentityId, blocked);
  EXPECT_EQ(std::tie(rules[0].fwActionIn, rules[0].fwActionOut), std::make_tuple(kFwActionAllow, kFwActionDeny));
}

TEST_F(RuntimeFirewallTest, PublishedAttributionsReachTheDatabaseTheHistoryAndTheCatalog) {
  platform::FilteringEngine engine(machine_.HostPath(u"C:\\bfe"));
  RuntimeFirewall firewall(engine);
  RuntimeFilterAttribution old;
  old.filterId = 999;
  old.appPath = u"C:\\Old\\old.exe";
  old.installedTime = 10;
  database_.RecordRuntimeFilterAttribution({old});
  LoadRuntimeFilterAttributions(firewall, database_, 500);
  ASSERT_EQ(firewall.attributions.HistoryOf(999).size(), 1u);
  EXPECT_EQ(firewall.attributions.HistoryOf(999)[0].retiredTime, 500) << "a previous run's filter is retired";

  std::vector<FilterSnapshot> saved;
  firewall.catalog.Start(3, [&](const std::vector<FilterSnapshot>& batch) {
    saved.insert(saved.end(), batch.begin(), batch.end());
  });
  FirewallRule rule;
  rule.appIdentityId = Register(u"C:\\Apps\\blocked.exe");
  rule.appPath = u"C:\\Apps\\blocked.exe";
  rule.fwActionOut = kFwActionDeny;
  firewall.manager.Open({rule}, true, false);
  PublishRuntimeFilterAttributions(firewall, database_);

  const std::vector<RuntimeFilterAttribution> stored = database_.GetRuntimeFilterAttributions();
  const auto installs = std::count_if(stored.begin(), stored.end(), [&](const RuntimeFilterAttribution& row) {
    return row.appIdentityId == rule.appIdentityId && row.decision == 2 && row.retiredTime == 0;
  });
  EXPECT_EQ(installs, 2) << "one block filter per connect layer";
  for (const RuntimeFilterAttribution& row : stored) {
    if (row.filterId == 999) continue;
    EXPECT_EQ(firewall.attributions.HistoryOf(row.filterId).size(), 1u);
    EXPECT_EQ(firewall.catalog.LookupFilter(row.filterId, 0).filterId, row.filterId);
    EXPECT_NE(firewall.catalog.LookupFilter(row.filterId, 0).status, "unavailable") << "the catalog knows it";
  }
  EXPECT_TRUE(firewall.manager.TakePendingAttributions().empty()) << "taken once";
  PublishRuntimeFilterAttributions(firewall, database_);
  EXPECT_EQ(database_.GetRuntimeFilterAttributions().size(), stored.size());
  firewall.catalog.Stop();
  firewall.manager.Close();
}

// A rollback removes the filters a change installed by the history: it must
// know them even when the database refused their records.
TEST_F(RuntimeFirewallTest, RecordsTheDatabaseRefusesReachTheHistoryAndAreStoredByTheNextPublication) {
  platform::FilteringEngine engine(machine_.HostPath(u"C:\\bfe"));
  RuntimeFirewall firewall(engine);
  FirewallRule rule;
  rule.appIdentityId = Register(u"C:\\Apps\\blocked.exe");
  rule.appPath = u"C:\\Apps\\blocked.exe";
  rule.fwActionOut = kFwActionDeny;
  RunSql("CREATE TRIGGER refuseAttribution BEFORE INSERT ON appFirewallFilterAttribution "
         "BEGIN SELECT RAISE(ABORT, 'attribution refused'); END;");
  firewall.manager.Open({rule}, true, false);

  EXPECT_THROW(PublishRuntimeFilterAttributions(firewall, database_), std::exception);
  const std::vector<std::uint64_t> active = firewall.attributions.ActiveFilterIds(rule.appPath, u"");
  EXPECT_EQ(active.size(), 2u) << "one block filter per connect layer, known without the database";
  EXPECT_TRUE(database_.GetRuntimeFilterAttributions().empty());

  RunSql("DROP TRIGGER refuseAttribution;");
  PublishRuntimeFilterAttributions(firewall, database_);
  std::vector<std::uint64_t> stored;
  for (const RuntimeFilterAttribution& row : database_.GetRuntimeFilterAttributions()) {
    if (row.retiredTime == 0) stored.push_back(row.filterId);
  }
  std::sort(stored.begin(), stored.end());
  std::vector<std::uint64_t> expected = active;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(stored, expected);
  EXPECT_EQ(firewall.attributions.HistoryOf(active.front()).size(), 1u) << "applied to the history once";
  firewall.manager.Close();
}

}  // namespace
}  // namespace quill
