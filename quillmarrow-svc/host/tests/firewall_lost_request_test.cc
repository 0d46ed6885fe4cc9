// Held requests that must reach the person: one that met a database locked
// by another process, and one whose application is the oldest of many.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "host/firewall_intake.h"
#include "host/tests/firewall_road_fixture.h"

namespace quill::testing {
namespace {

constexpr char16_t kDatabaseFile[] = u"C:\\ProgramData\\Tallowmere\\Quillmarrow\\quill-stats.db";
constexpr char kRegistrationFailed[] = "Failed to refresh app identities before handling app firewall requests";

// Another process's write lock on the database file, from construction
// until Release.
class WriteLock {
 public:
  explicit WriteLock(const std::string& file) {
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << file;
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  ~WriteLock() {
    Release();
    sqlite3_close(db_);
  }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;
  void Release() {
    if (!held_) return;
    held_ = false;
    EXPECT_EQ(sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
  }

 private:
  sqlite3* db_ = nullptr;
  bool held_ = true;
};

class LostRequestTest : public FirewallRoadTest {
 protected:
  std::vector<PendingFirewallApproval> Pending() { return runtime_->Database().GetPendingFirewallApprovals(); }

  static std::string Added(std::int64_t appIdentityId, const std::string& name) {
    return R"({"pendingCount":1,"added":[{"appIdentityId":)" + std::to_string(appIdentityId) + R"(,"name":")" +
           name + R"("}]})";
  }
};

TEST_F(LostRequestTest, AFirstRequestThatMetALockLongerThanTheBusyTimeOutIsAnnouncedOnceTheLockEnds) {
  StartRoad();
  DriverKnows(u"\\Device\\HarddiskVolume3\\Apps\\late.exe");
  machine_.WriteFile(u"C:\\Apps\\late.exe", "MZ");
  Hold(HeldRequest(11, u"late.exe"));
  pipe_->Take("firewall.pending_changed");
  WriteLock lock(machine_.HostPath(kDatabaseFile));
  std::chrono::steady_clock::time_point released;
  std::thread releaser([&] {
    // The pass's registration waited out the busy time-out and failed.
    EXPECT_EQ((*log_)->WaitFor(kRegistrationFailed, 1, std::chrono::seconds(60)).size(), 1u);
    released = std::chrono::steady_clock::now();
    lock.Release();
  });
  RunIntake();
  releaser.join();

  const std::vector<PendingFirewallApproval> pending = Pending();
  ASSERT_EQ(pending.size(), 1u) << "recorded by the pass after the lock";
  EXPECT_EQ(pending[0].appPath, u"C:\\Apps\\late.exe");
  EXPECT_EQ(pipe_->Take("firewall.pending_changed"),
            (std::vector<std::string>{R"({"pendingCount":0,"added":[]})", Added(pending[0].appIdentityId,
                                                                                 "late.exe")}));
  EXPECT_LT(std::chrono::steady_clock::now() - released, std::chrono::seconds(2));
  EXPECT_EQ(HeldCount(), 1u) << "the connection stays held for the person";
  EXPECT_TRUE(TakeVerdicts().empty());
}

TEST_F(LostRequestTest, AFailureWhileTheDatabaseIsWritableLeavesTheRetryToTheNextNotification) {
  StartRoad();
  const TestApp app = RegisterApp(u"app.exe");
  // Every write of a pending approval fails, with no lock held.
  RunSql("CREATE TRIGGER refuse_approvals BEFORE INSERT ON pendingFirewallApprovals "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  Hold(HeldRequest(12, u"app.exe"));
  RunIntake();
  EXPECT_EQ((*log_)->Count("Failed to process app firewall request 12"), 2u) << "the pass and one retry";
  EXPECT_TRUE(Pending().empty());

  RunSql("DROP TRIGGER refuse_approvals;");
  RunIntake();
  const std::vector<PendingFirewallApproval> pending = Pending();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].appIdentityId, app.appIdentityId);
}

TEST_F(LostRequestTest, TheOldestOf12000KnownApplicationsIsAsked) {
  StartRoad();
  const TestApp oldest = RegisterApp(u"oldest.exe");
  SeedNewerApplications(12000, oldest);
  for (const AppMetadataRecord& record : runtime_->Database().GetAllAppMetadata(5000)) {
    ASSERT_NE(record.appId, oldest.appId) << "not among the 5,000 most recently updated";
  }
  Hold(HeldRequest(21, u"OLDEST.exe"));
  pipe_->Take("firewall.pending_changed");

  RunIntake();
  const std::vector<PendingFirewallApproval> pending = Pending();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].appIdentityId, oldest.appIdentityId);
  EXPECT_EQ(pipe_->Take("firewall.pending_changed"),
            std::vector<std::string>{Added(oldest.appIdentityId, "oldest.exe")});
}

}  // namespace
}  // namespace quill::testing
