// Stored firewall decisions and pending approvals: the decision clears the
// directions it answers, the guard keeps answered requests out, endpoints
// stay the five newest, and reconciliation counts what it changed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "database/tests/store_test_support.h"

namespace quill {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ErrorOf;

class FirewallPolicyTest : public testing::StoreTest {
 protected:
  PendingFirewallApproval Request(std::int64_t id, bool inbound, bool outbound, std::int64_t seen = 100,
                                  std::vector<std::string> endpoints = {}) {
    PendingFirewallApproval request;
    request.appIdentityId = id;
    request.appId = 7;
    request.appPath = u"C:\\Tools\\tool.exe";
    request.firstSeen = seen;
    request.lastSeen = seen;
    request.inbound = inbound;
    request.outbound = outbound;
    request.protocol = 6;
    request.attemptCount = 1;
    request.endpoints = std::move(endpoints);
    return request;
  }

  std::optional<PendingFirewallApproval> Approval(std::int64_t id) {
    for (PendingFirewallApproval& approval : db_.GetPendingFirewallApprovals()) {
      if (approval.appIdentityId == id) return approval;
    }
    return std::nullopt;
  }

  std::int64_t id_ = 0;
  void SetUp() override {
    StoreTest::SetUp();
    id_ = NewIdentity(u"C:\\Tools\\tool.exe");
  }
};

TEST_F(FirewallPolicyTest, ClearingBothDirectionsDeletesThePolicyAndLeavesPendingDirections) {
  ASSERT_TRUE(db_.UpsertPendingFirewallApproval(Request(id_, true, true)));
  EXPECT_FALSE(db_.SetAppIdentityFirewallPolicy(id_, 0, 0));  // nothing stored yet

  EXPECT_TRUE(db_.SetAppIdentityFirewallPolicy(id_, 1, 2));
  EXPECT_FALSE(Approval(id_).has_value());  // both directions answered
  EXPECT_FALSE(db_.UpsertPendingFirewallApproval(Request(id_, true, true)));

  EXPECT_TRUE(db_.SetAppIdentityFirewallPolicy(id_, 0, 0));
  EXPECT_FALSE(db_.GetAppIdentityFirewallPolicy(id_).has_value());
  EXPECT_THAT(db_.GetAppIdentityFirewallPolicies(), IsEmpty());

  ASSERT_TRUE(db_.UpsertPendingFirewallApproval(Request(id_, true, true)));
  EXPECT_TRUE(db_.SetAppIdentityFirewallPolicy(id_, 2, 0));
  EXPECT_TRUE(db_.SetAppIdentityFirewallPolicy(id_, 0, 0));
  const auto approval = Approval(id_);
  ASSERT_TRUE(approval.has_value());
  EXPECT_FALSE(approval->inbound);
  EXPECT_TRUE(approval->outbound);  // a deleted decision answers nothing
}

TEST_F(FirewallPolicyTest, ADecisionOfOneDirectionClearsOnlyThatDirection) {
  ASSERT_TRUE(db_.UpsertPendingFirewallApproval(Request(id_, true, true)));
  clock_.Advance(std::chrono::seconds(5));
  EXPECT_TRUE(db_.SetAppIdentityFirewallPolicy(id_, 1, 0));

  const auto policy = db_.GetAppIdentityFirewallPolicy(id_);
  ASSERT_TRUE(policy.has_value());
  EXPECT_EQ(policy->fwActionIn, 1);
  EXPECT_EQ(policy->fwActionOut, 0);
  EXPECT_EQ(policy->updatedTime, kNow + 5);
  const auto approval = Approval(id_);
  ASSERT_TRUE(approval.has_value());
  EXPECT_FALSE(approval->inbound);
  EXPECT_TRUE(approval->outbound);
  EXPECT_FALSE(db_.GetAppIdentityFirewallPolicy(0).has_value());
  EXPECT_FALSE(db_.SetAppIdentityFirewallPolicy(0, 1, 1));
}

TEST_F(FirewallPolicyTest, TheGuardDropsRequestsThatAStoredDecisionAnswers) {
  ASSERT_TRUE(db_.SetAppIdentityFirewallPolicy(id_, 2, 0));
  EXPECT_FALSE(db_.UpsertPendingFirewallApproval(Request(id_, true, false, 100, {"10.0.0.1:80"})));
  EXPECT_EQ(db_.CountPendingFirewallApprovals(), 0);
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM pendingFirewallApprovalEndpoints;"), "0\n");

  EXPECT_TRUE(db_.UpsertPendingFirewallApproval(Request(id_, true, true)));
  const auto approval = Approval(id_);
  ASSERT_TRUE(approval.has_value());
  EXPECT_FALSE(approval->inbound);
  EXPECT_TRUE(approval->outbound);
  EXPECT_FALSE(db_.UpsertPendingFirewallApproval(Request(id_, false, false)));
  EXPECT_FALSE(db_.UpsertPendingFirewallApproval(Request(0, true, true)));
}

TEST_F(FirewallPolicyTest, SevenEndpointsLeaveTheFiveNewestWithTiesToTheSmallerText) {
  const struct {
    const char* name;
    bool sameTime;
    std::vector<std::string> kept;
  } cases[] = {
      {"distinct times", false, {"e7:1", "e6:1", "e5:1", "e4:1", "e3:1"}},
      {"equal times", true, {"e1:1", "e2:1", "e3:1", "e4:1", "e5:1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t id = NewIdentity(u"C:\\Tools\\" + platform::Utf8ToUtf16(c.name) + u".exe");
    for (int i = 1; i <= 7; ++i) {
      const std::int64_t seen = c.sameTime ? 500 : 500 + i;
      db_.UpsertPendingFirewallApproval(Request(id, true, false, seen, {"e" + std::to_string(i) + ":1", ""}));
    }
    const auto approval = Approval(id);
    ASSERT_TRUE(approval.has_value());
    EXPECT_EQ(approval->endpoints, c.kept);
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM pendingFirewallApprovalEndpoints WHERE appIdentityId = " +
                  std::to_string(id) + ";"),
              "5\n");
  }
}

TEST_F(FirewallPolicyTest, ASecondRequestMergesIntoTheApproval) {
  PendingFirewallApproval first = Request(id_, true, false, 100, {"10.0.0.1:443"});
  first.attemptCount = 0;  // counts as one
  ASSERT_TRUE(db_.UpsertPendingFirewallApproval(first));
  EXPECT_EQ(Approval(id_)->attemptCount, 1);

  PendingFirewallApproval second = Request(id_, false, true, 90, {"10.0.0.1:443"});
  second.appPath.clear();
  second.appId = 0;
  second.protocol = 17;
  second.attemptCount = 3;
  second.firstSeen = 50;
  EXPECT_FALSE(db_.UpsertPendingFirewallApproval(second));

  const auto approval = Approval(id_);
  ASSERT_TRUE(approval.has_value());
  EXPECT_EQ(approval->attemptCount, 4);
  EXPECT_EQ(approval->firstSeen, 100);
  EXPECT_EQ(approval->lastSeen, 100);  // the larger stays
  EXPECT_EQ(approval->appPath, u"C:\\Tools\\tool.exe");
  EXPECT_EQ(approval->appId, 7);
  EXPECT_EQ(approval->protocol, 17);
  EXPECT_TRUE(approval->inbound);  // a direction once asked stays asked
  EXPECT_TRUE(approval->outbound);
  EXPECT_THAT(approval->endpoints, ElementsAre("10.0.0.1:443"));
}

TEST_F(FirewallPolicyTest, ApprovalsListNewestFirstAndDeleteTakesTheirEndpoints) {
  const std::int64_t other = NewIdentity(u"C:\\Tools\\other.exe");
  const std::int64_t third = NewIdentity(u"C:\\Tools\\third.exe");
  db_.UpsertPendingFirewallApproval(Request(third, true, false, 200));
  db_.UpsertPendingFirewallApproval(Request(other, true, false, 300, {"a:1"}));
  db_.UpsertPendingFirewallApproval(Request(id_, true, false, 200));
  std::vector<std::int64_t> order;
  for (const auto& approval : db_.GetPendingFirewallApprovals()) order.push_back(approval.appIdentityId);
  EXPECT_THAT(order, ElementsAre(other, id_, third));
  EXPECT_EQ(db_.CountPendingFirewallApprovals(), 3);

  EXPECT_TRUE(db_.DeletePendingFirewallApproval(other));
  EXPECT_FALSE(db_.DeletePendingFirewallApproval(other));
  EXPECT_FALSE(db_.DeletePendingFirewallApproval(-1));
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM pendingFirewallApprovalEndpoints;"), "0\n");
  EXPECT_EQ(db_.CountPendingFirewallApprovals(), 2);
}

TEST_F(FirewallPolicyTest, ReconciliationClearsAnsweredDirectionsAndCountsChangedPlusDeleted) {
  const std::int64_t both = id_;
  const std::int64_t blocked = NewIdentity(u"C:\\b.exe");
  const std::int64_t undecided = NewIdentity(u"C:\\c.exe");
  const std::int64_t otherWay = NewIdentity(u"C:\\d.exe");
  db_.UpsertPendingFirewallApproval(Request(both, true, true));
  db_.UpsertPendingFirewallApproval(Request(blocked, true, false));
  db_.UpsertPendingFirewallApproval(Request(undecided, false, true));
  db_.UpsertPendingFirewallApproval(Request(otherWay, true, false));
  // Decisions written while the service was not running.
  Sql("INSERT INTO appIdentityFirewallPolicy VALUES(" + std::to_string(both) + ", 1, 0, 1), (" +
      std::to_string(blocked) + ", 2, 2, 1), (" + std::to_string(otherWay) + ", 0, 1, 1);");

  EXPECT_EQ(db_.ReconcilePendingFirewallApprovals(), 3);  // two changed, one deleted
  EXPECT_FALSE(Approval(blocked).has_value());
  EXPECT_FALSE(Approval(both)->inbound);
  EXPECT_TRUE(Approval(both)->outbound);
  EXPECT_TRUE(Approval(undecided)->outbound);
  EXPECT_TRUE(Approval(otherWay)->inbound);
  EXPECT_EQ(db_.ReconcilePendingFirewallApprovals(), 0);

  // A row left resolved by hand is deleted and counted too.
  Sql("UPDATE pendingFirewallApprovals SET outbound = 0 WHERE appIdentityId = " + std::to_string(undecided) + ";");
  EXPECT_EQ(db_.ReconcilePendingFirewallApprovals(), 1);
  EXPECT_EQ(db_.CountPendingFirewallApprovals(), 2);
}

TEST_F(FirewallPolicyTest, AFailedApprovalWriteLeavesNothing) {
  EXPECT_EQ(ErrorOf([&] { db_.UpsertPendingFirewallApproval(Request(9999, true, false, 1, {"x:1"})); }),
            "Failed to upsert pending firewall approval: FOREIGN KEY constraint failed");
  EXPECT_EQ(ErrorOf([&] { db_.SetAppIdentityFirewallPolicy(9999, 1, 1); }),
            "Failed to set app identity firewall policy: FOREIGN KEY constraint failed");
  EXPECT_EQ(Sql("SELECT (SELECT COUNT(*) FROM pendingFirewallApprovals) + "
                "(SELECT COUNT(*) FROM pendingFirewallApprovalEndpoints) + "
                "(SELECT COUNT(*) FROM appIdentityFirewallPolicy);"),
            "0\n");
  // The transaction was rolled back, so the next write works.
  EXPECT_TRUE(db_.SetAppIdentityFirewallPolicy(id_, 1, 1));
}

TEST_F(FirewallPolicyTest, AClosedDatabaseAnswersEmpty) {
  db_.Close();
  EXPECT_THAT(db_.GetAppIdentityFirewallPolicies(), IsEmpty());
  EXPECT_FALSE(db_.GetAppIdentityFirewallPolicy(id_).has_value());
  EXPECT_FALSE(db_.SetAppIdentityFirewallPolicy(id_, 1, 1));
  EXPECT_FALSE(db_.UpsertPendingFirewallApproval(Request(id_, true, true)));
  EXPECT_THAT(db_.GetPendingFirewallApprovals(), IsEmpty());
  EXPECT_FALSE(db_.DeletePendingFirewallApproval(id_));
  EXPECT_EQ(db_.CountPendingFirewallApprovals(), 0);
  EXPECT_EQ(db_.ReconcilePendingFirewallApprovals(), 0);
}

}  // namespace
}  // namespace quill
