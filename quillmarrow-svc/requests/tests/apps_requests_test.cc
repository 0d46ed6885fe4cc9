// The "apps" requests on a running runtime with the firewall slots: lists,
// one application with its members, and the removal of applications whose
// executable is gone, with their identities' quota usage.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "host/tests/firewall_road_fixture.h"

namespace quill::testing {
namespace {

using ::testing::HasSubstr;

bool HeldElsewhere(std::mutex& mutex) {
  return std::async(std::launch::async, [&mutex] {
           if (!mutex.try_lock()) return true;
           mutex.unlock();
           return false;
         }).get();
}

// Notes each quota usage removal and whether the firewall's state lock and
// the statistics lock were held during it.
class QuotaRemovalRecorder final : public StatisticsComponent {
 public:
  struct Removal {
    std::vector<std::int64_t> identities;
    bool stateLocked = false;
    bool statisticsLocked = false;
  };

  QuotaUsageSummary InitializeQuota(ServiceRuntime&, std::int64_t) override { return {}; }
  void StatsLoop(ServiceRuntime& runtime) override { WaitForStop(runtime); }
  void FlushStatsOnShutdown(ServiceRuntime&) override {}
  void ReconcilePromotedApps(ServiceRuntime&, const std::vector<std::int64_t>&) override {}
  void RemoveIdentityQuotaUsage(const std::vector<std::int64_t>& appIdentityIds) override {
    removals.push_back({appIdentityIds, HeldElsewhere(*stateLock), HeldElsewhere(*statisticsLock)});
  }
  void SwitchConnectionHistory(ServiceRuntime&, bool) override {}

  std::mutex* stateLock = nullptr;
  std::mutex* statisticsLock = nullptr;
  std::vector<Removal> removals;
};

class AppRequestsTest : public FirewallRoadTest {
 protected:
  // Stores that the executable was looked for (at time 1000) and found or not.
  void StoreExecutableState(const TestApp& app, bool exists) {
    AppMetadataRecord record = runtime_->Database().GetAppMetadataByIds({app.appId}).front();
    record.metadataStatus = "resolved";
    record.executableExists = exists;
    record.executableCheckedTime = 1000;
    runtime_->Database().UpsertAppMetadata({record});
  }
};

TEST_F(AppRequestsTest, ListsAndDetails) {
  StartRoad();
  const TestApp a = RegisterApp(u"a.exe");
  const TestApp b = RegisterApp(u"b.exe");
  const auto [listed, list] = Call("apps.list", R"({"limit":0})");
  EXPECT_TRUE(listed);
  std::size_t records = 0;
  for (std::size_t at = list.find(R"("appId":)"); at != std::string::npos; at = list.find(R"("appId":)", at + 1)) ++records;
  EXPECT_EQ(records, 1u);  // a limit of 0 is raised to 1
  EXPECT_THAT(list, HasSubstr(R"("firewallPolicy":)"));
  EXPECT_EQ(Call("apps.get_many", R"({"appIds":[)" + Id(b.appId) + "]}").second.find(R"("appId":)" + Id(a.appId) + ","),
            std::string::npos);
  EXPECT_EQ(Call("apps.get_many", R"({"x":"none"})"), std::make_pair(true, std::string(R"({"apps":[]})")));
  const auto [found, detail] = Call("apps.get_detail", R"({"appId":)" + Id(a.appId) + "}");
  EXPECT_TRUE(found);
  EXPECT_THAT(detail, HasSubstr(R"("members":[{"appId":)" + Id(a.appId)));
  for (const char* bad : {R"({"appId":0})", R"({"appId":-4})", R"({"appId":"12"})"}) {
    EXPECT_EQ(Call("apps.get_detail", bad), std::make_pair(false, std::string("App id is required."))) << bad;
  }
  EXPECT_EQ(Call("apps.get_detail", R"({"appId":424242})"), std::make_pair(false, std::string("App was not found.")));
  EXPECT_EQ(Call("apps.refresh_one", R"({"appId":424242})"), std::make_pair(false, std::string("App was not found.")));
  EXPECT_TRUE(Call("apps.refresh_one", R"({"appId":)" + Id(a.appId) + "}").first);
}

TEST_F(AppRequestsTest, RemovesOnlyApplicationsFoundMissing) {
  StartRoad();
  const TestApp gone = RegisterApp(u"gone.exe", false);
  const TestApp present = RegisterApp(u"present.exe");
  const TestApp unchecked = RegisterApp(u"unchecked.exe", false);
  StoreExecutableState(gone, false);
  StoreExecutableState(present, true);
  EXPECT_EQ(Call("apps.remove_deleted", R"({"appIds":[0,-1]})"),
            std::make_pair(false, std::string("At least one app id is required.")));
  const auto [removed, reply] = Call("apps.remove_deleted", R"({"appIds":[)" + Id(unchecked.appId) + "," + Id(present.appId) +
                                                                "," + Id(gone.appId) + ",999999," + Id(gone.appId) + "]}");
  ASSERT_TRUE(removed) << reply;
  EXPECT_THAT(reply, HasSubstr(R"("removedAppIds":[)" + Id(gone.appId) + "]"));
  EXPECT_THAT(reply, HasSubstr(R"("removedAppIdentityIds":[)" + Id(gone.appIdentityId) + "]"));
  EXPECT_THAT(reply, HasSubstr(R"({"appId":999999,"appIdentityId":0,"reason":"notFound"})"));
  EXPECT_THAT(reply, HasSubstr(R"({"appId":)" + Id(present.appId) + R"(,"appIdentityId":)" + Id(present.appIdentityId) +
                               R"(,"reason":"notDeleted"})"));
  EXPECT_THAT(reply, HasSubstr(R"({"appId":)" + Id(unchecked.appId) + R"(,"appIdentityId":)" +
                               Id(unchecked.appIdentityId) + R"(,"reason":"unknownExecutableState"})"));
  EXPECT_TRUE(runtime_->Database().GetAllAppMetadata(100).size() == 2u);
}

TEST_F(AppRequestsTest, RemovedIdentitiesLeaveTheQuotaUsageUnderBothLocks) {
  auto recorder = std::make_unique<QuotaRemovalRecorder>();
  QuotaRemovalRecorder* quota = recorder.get();
  statistics_ = std::move(recorder);
  StartRoad();
  quota->stateLock = &firewall_->stateLock;
  quota->statisticsLock = &runtime_->StatisticsMutex();
  const TestApp gone = RegisterApp(u"gone.exe", false);
  const TestApp present = RegisterApp(u"present.exe");
  StoreExecutableState(gone, false);
  StoreExecutableState(present, true);

  ASSERT_TRUE(Call("apps.remove_deleted", R"({"appIds":[)" + Id(present.appId) + "]}").first);
  EXPECT_TRUE(quota->removals.empty());  // nothing removed, nothing forgotten
  ASSERT_TRUE(Call("apps.remove_deleted", R"({"appIds":[)" + Id(gone.appId) + "," + Id(present.appId) + "]}").first);

  ASSERT_EQ(quota->removals.size(), 1u);
  EXPECT_EQ(quota->removals[0].identities, std::vector<std::int64_t>{gone.appIdentityId});
  EXPECT_TRUE(quota->removals[0].stateLocked);
  EXPECT_TRUE(quota->removals[0].statisticsLocked);
}

}  // namespace
}  // namespace quill::testing
