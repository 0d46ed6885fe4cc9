// The firewall requests on a machine that knows more applications than any
// list of the most recently updated ones holds.
#include <gtest/gtest.h>

#include "host/tests/firewall_road_fixture.h"
#include "quilldrv/control_interface.h"

namespace quill::testing {
namespace {

class ManyAppsTest : public FirewallRoadTest {};

TEST_F(ManyAppsTest, TheOldestOf12000KnownApplicationsIsListedWithItsHeldRequestAndDecided) {
  StartRoad();
  const TestApp oldest = RegisterApp(u"oldest.exe");
  SeedNewerApplications(12000, oldest);
  Hold(HeldRequest(21, u"OLDEST.exe"));
  RunIntake();
  const std::string identity = std::to_string(oldest.appIdentityId);

  const auto [listed, list] = Call("firewall.list_pending_requests");
  ASSERT_TRUE(listed) << list;
  EXPECT_NE(list.find(R"("appIdentityId":)" + identity + R"(,"name":"oldest.exe")"), std::string::npos) << list;
  EXPECT_NE(list.find(R"("pendingCount":1,)"), std::string::npos) << "its held request counts: " << list;

  const auto [resolved, reply] =
      Call("firewall.resolve_request", R"({"appIdentityId":)" + identity + R"(,"action":"allow"})");
  ASSERT_TRUE(resolved) << reply;
  EXPECT_EQ(reply, R"({"resolved":1,"pendingCount":0})");
  EXPECT_EQ(TakeVerdicts(), (std::vector<SentVerdict>{{21, QUILL_VERDICT_ALLOW}}));
}

}  // namespace
}  // namespace quill::testing
