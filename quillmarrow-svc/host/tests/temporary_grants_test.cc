#include "host/temporary_grants.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/tests/service_data_folder.h"
#include "common/tests/service_log_file.h"
#include "host/runtime_filter_install.h"
#include "host/tests/engine_filters.h"
#include "platform/fault_injection.h"
#include "platform/filtering_engine.h"
#include "platform/manual_clock.h"
#include "platform/sync.h"
#include "platform/test_machine.h"
#include "platform/text.h"

namespace quill {
namespace {

using namespace std::chrono_literals;
using testing::kDataFolder;

constexpr char16_t kApp[] = u"C:\\Apps\\app.exe";

// An identity with its stored policy, the service's filters in an
// in-process engine, a test clock and a process list the test sets.
class GrantTest : public ::testing::Test {
 protected:
  GrantTest() {
    ServiceLog::Shutdown();  // the log file of this test's machine
    machine_.MakeFolder(u"C:\\Apps");
    database_.Open();
    firewall_.manager.Open({}, true, false);
  }
  ~GrantTest() override {
    firewall_.manager.Close();
    ServiceLog::Shutdown();
  }

  std::int64_t Register(const std::u16string& path, std::int64_t identity = 0) {
    machine_.WriteFile(path, "MZ");
    ObservedApp app;
    app.path = path;
    std::vector<ObservedApp> apps{app};
    database_.UpsertApps(apps);
    return identity == 0 ? apps.front().appIdentityId : identity;
  }

  // The names of the service's rule filters on the engine's layers.
  std::vector<std::string> RuleFilterNames() {
    std::vector<std::string> names;
    for (const std::u16string& name : testing::RuleFilterNames(engine_)) names.push_back(platform::Utf16ToUtf8(name));
    return names;
  }

  // The grant as the request handler makes it: the grant, then permits for both directions.
  void GrantAndAllow(std::int64_t identity, std::string_view duration) {
    std::lock_guard lock(firewall_.stateLock);
    GrantTemporaryAllow(firewall_, wake_, identity, duration);
    ASSERT_TRUE(InstallRuntimeFilter(firewall_, database_, database_.GetAppIdentityMembers(identity), kFwActionAllow,
                                     kFwActionAllow, "temporaryGrant"));
  }

  platform::TestMachine machine_;
  platform::ManualClock clock_;
  platform::ScopedClockOverride clockOverride_{clock_};
  AppDb database_{kDataFolder};
  platform::FilteringEngine engine_;
  std::vector<RunningProcess> processes_;
  RuntimeFirewall firewall_{engine_, [this] { return processes_; }};
  platform::Event wake_{platform::EventReset::Auto};
};

const std::vector<std::string> kPermitsBothWays(4, "Quillmarrow permit path");
const std::vector<std::string> kBlocksOutbound(2, "Quillmarrow block path");

TEST_F(GrantTest, AnExpiredGrantPutsTheStoredPolicyBack) {
  const std::int64_t identity = Register(kApp);
  ASSERT_TRUE(database_.SetAppIdentityFirewallPolicy(identity, kFwActionNone, kFwActionDeny));
  GrantAndAllow(identity, "5m");
  EXPECT_TRUE(wake_.IsSet()) << "the worker sets its timer at once";
  EXPECT_EQ(RuleFilterNames(), kPermitsBothWays);
  EXPECT_EQ(NextGrantWaitMs(firewall_), 300'000u);

  clock_.Advance(299'999ms);
  EXPECT_FALSE(ExpireTemporaryGrants(firewall_, database_));
  EXPECT_EQ(NextGrantWaitMs(firewall_), 1u);
  clock_.Advance(1ms);
  EXPECT_TRUE(ExpireTemporaryGrants(firewall_, database_));
  EXPECT_EQ(RuleFilterNames(), kBlocksOutbound);
  EXPECT_EQ(NextGrantWaitMs(firewall_), platform::INFINITE);
}

TEST_F(GrantTest, WaitsRunToTheNearestExpiryAtMostAnHour) {
  GrantAndAllow(Register(u"C:\\Apps\\short.exe"), "15m");
  {
    std::lock_guard lock(firewall_.stateLock);
    GrantTemporaryAllow(firewall_, wake_, Register(u"C:\\Apps\\long.exe"), "6h");
  }
  clock_.Advance(890s);
  EXPECT_EQ(NextGrantWaitMs(firewall_), 10'000u);
  clock_.Advance(10s);
  EXPECT_TRUE(ExpireTemporaryGrants(firewall_, database_));
  EXPECT_EQ(NextGrantWaitMs(firewall_), 3'600'000u);
}

TEST_F(GrantTest, AnUntilExitGrantEndsFifteenSecondsAfterItsAppIsGone) {
  const std::int64_t identity = Register(kApp);
  GrantAndAllow(identity, "untilExit");
  EXPECT_EQ(NextGrantWaitMs(firewall_), 5000u);
  const RunningProcess running{u"c:\\apps\\app.exe", std::u16string()};
  const RunningProcess other{u"c:\\apps\\other.exe", std::nullopt};

  processes_ = {other, running};
  EXPECT_FALSE(EndGrantsOfExitedApps(firewall_, database_));
  processes_ = {};  // a failed scan ends nothing
  clock_.Advance(60s);
  EXPECT_FALSE(EndGrantsOfExitedApps(firewall_, database_));

  processes_ = {other};
  EXPECT_FALSE(EndGrantsOfExitedApps(firewall_, database_));  // first seen absent
  clock_.Advance(14'999ms);
  EXPECT_FALSE(EndGrantsOfExitedApps(firewall_, database_));
  clock_.Advance(1ms);
  EXPECT_TRUE(EndGrantsOfExitedApps(firewall_, database_));
  EXPECT_TRUE(firewall_.grants.Snapshot().empty());
  EXPECT_TRUE(RuleFilterNames().empty()) << "no stored policy: the app is asked again";
  EXPECT_NE(testing::ServiceLogText(machine_).find(
                "Temporary app firewall allow ended because the app exited; appIdentityId=" + std::to_string(identity)),
            std::string::npos);
}

TEST_F(GrantTest, AnAppSeenAgainResetsItsExitWatchAndANewGrantReplacesTheOld) {
  const std::int64_t identity = Register(kApp);
  GrantAndAllow(identity, "untilExit");
  processes_ = {{u"c:\\apps\\other.exe", std::nullopt}};
  EXPECT_FALSE(EndGrantsOfExitedApps(firewall_, database_));
  clock_.Advance(10s);
  processes_ = {{u"c:\\apps\\app.exe", std::nullopt}};
  EXPECT_FALSE(EndGrantsOfExitedApps(firewall_, database_));
  processes_ = {{u"c:\\apps\\other.exe", std::nullopt}};
  clock_.Advance(10s);
  EXPECT_FALSE(EndGrantsOfExitedApps(firewall_, database_)) << "absent again only from now";

  GrantAndAllow(identity, "1h");
  EXPECT_TRUE(firewall_.exitWatch.empty());
  clock_.Advance(30s);
  EXPECT_FALSE(EndGrantsOfExitedApps(firewall_, database_));
  EXPECT_EQ(firewall_.grants.Snapshot().at(0).duration, "1h");
}

TEST_F(GrantTest, AFailedRestoreIsRetriedUntilItWorks) {
  const std::int64_t identity = Register(kApp);
  ASSERT_TRUE(database_.SetAppIdentityFirewallPolicy(identity, kFwActionNone, kFwActionDeny));
  GrantAndAllow(identity, "5m");
  clock_.Advance(5min);
  {
    platform::ScopedFault engineDown(platform::wfp_fault::kAddFilter, platform::HresultFromWin32(1722));
    EXPECT_TRUE(ExpireTemporaryGrants(firewall_, database_));
    EXPECT_EQ(firewall_.restoreRetryIdentities.count(identity), 1u);
    EXPECT_EQ(NextGrantWaitMs(firewall_), 5000u);
    RetryGrantRestores(firewall_, database_);
    EXPECT_EQ(firewall_.restoreRetryIdentities.count(identity), 1u);
  }
  // The inbound permits went (no stored inbound decision); the outbound ones
  // stay while the restore of the block is pending.
  EXPECT_EQ(RuleFilterNames(), std::vector<std::string>(2, "Quillmarrow permit path"));
  RetryGrantRestores(firewall_, database_);
  EXPECT_TRUE(firewall_.restoreRetryIdentities.empty());
  EXPECT_EQ(RuleFilterNames(), kBlocksOutbound);
  EXPECT_NE(testing::ServiceLogText(machine_).find("Restored app firewall policy after temporary grant retry"),
            std::string::npos);
}

TEST_F(GrantTest, DroppingEndsEveryGrantWithoutRestoring) {
  GrantAndAllow(Register(kApp), "untilExit");
  GrantAndAllow(Register(u"C:\\Apps\\b.exe"), "3h");
  {
    std::lock_guard lock(firewall_.stateLock);
    DropTemporaryGrants(firewall_, "appFirewallDisabled");
  }
  EXPECT_TRUE(firewall_.grants.Snapshot().empty());
  EXPECT_EQ(NextGrantWaitMs(firewall_), platform::INFINITE);
}

TEST_F(GrantTest, AMissingMemberGetsNoFilterAndLosesTheOnesItHad) {
  const std::int64_t identity = Register(kApp);
  GrantAndAllow(identity, "untilExit");
  ASSERT_EQ(RuleFilterNames(), kPermitsBothWays);

  // The program is deleted: its filters go without its file.
  machine_.Remove(kApp);
  EXPECT_TRUE(InstallRuntimeFilter(firewall_, database_, database_.GetAppIdentityMembers(identity), kFwActionAllow,
                                   kFwActionAllow, "approvalResolve"));
  EXPECT_TRUE(RuleFilterNames().empty());
  EXPECT_NE(testing::ServiceLogText(machine_).find("Skipping runtime firewall filter for missing app path; "
                                                   "reason=approvalResolve"),
            std::string::npos);
  // A program put there later has no filter of the old one: it is asked.
  machine_.WriteFile(kApp, "MZ again");
  EXPECT_TRUE(RuleFilterNames().empty());
}

TEST_F(GrantTest, NothingIsInstalledWhileTheEngineSessionsAreClosed) {
  const std::int64_t identity = Register(kApp);
  firewall_.manager.Close();
  EXPECT_FALSE(InstallRuntimeFilter(firewall_, database_, database_.GetAppIdentityMembers(identity), kFwActionAllow,
                                    kFwActionAllow, "uiPolicyUpdate"));
  firewall_.manager.Open({}, true, false);
  EXPECT_TRUE(RuleFilterNames().empty());
}

}  // namespace
}  // namespace quill
