// Identity promotion and the later statistics sweep, checked through the
// metadata store and, for what they leave in the file, the sqlite3 CLI.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/tests/store_test_support.h"

namespace quill {
namespace {

class PromotionTest : public testing::StoreTest {
 protected:
  static constexpr std::u16string_view kPackageSid = u"S-1-15-2-42";

  AppMetadataRecord Record(const ObservedApp& app) {
    std::vector<AppMetadataRecord> records = db_.GetAppMetadataByIds({app.appId});
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? AppMetadataRecord{} : records[0];
  }

  // Stores metadata that gives the package application its family
  // identity; returns the identity it now has.
  std::int64_t PromoteToFamily(const ObservedApp& app, const std::string& family = "Contoso.App_1") {
    AppMetadataRecord record = Record(app);
    record.packageFamilyName = family;
    db_.UpsertAppMetadata({record});
    return Record(app).appIdentityId;
  }

  static std::string Id(std::int64_t id) { return std::to_string(id); }
  std::string Policies() { return Sql("SELECT appIdentityId, fwActionIn, fwActionOut FROM appIdentityFirewallPolicy "
                                      "ORDER BY appIdentityId;"); }
  void SetPolicy(std::int64_t identity, int in, int out) {
    Sql("INSERT INTO appIdentityFirewallPolicy VALUES(" + Id(identity) + ", " + std::to_string(in) + ", " +
        std::to_string(out) + ", 5);");
  }
  // appIdentityId, appId, appPath, firstSeen, lastSeen, inbound, outbound,
  // protocol, attemptCount.
  void SetApproval(std::int64_t identity, const ObservedApp& app, const std::string& rest) {
    Sql("INSERT INTO pendingFirewallApprovals VALUES(" + Id(identity) + ", " + Id(app.appId) + ", " + rest + ");");
  }
  void AddStats(std::int64_t identity, std::int64_t bucket, int inbound) {
    Sql("INSERT INTO appStats VALUES(" + std::to_string(bucket) + ", " + Id(identity) + ", 1, " +
        std::to_string(inbound) + ", 0);");
  }
  std::string StatsOf(std::int64_t identity) {
    return Sql("SELECT bucketStart, inboundBytes FROM appStats WHERE appIdentityId = " + Id(identity) +
               " ORDER BY bucketStart;");
  }
};

TEST_F(PromotionTest, PromotedKeyFollowsTheFirstRuleThatApplies) {
  struct Case {
    std::u16string path;
    std::u16string sid;
    std::string family;
    std::string signature;
    std::string expectedKind;
    std::string expectedKey;
  };
  const std::vector<Case> cases = {
      {u"SYSTEM", u"", "", "", "system", "SYSTEM"},
      {u"C:\\Windows\\svchost.exe", u"S-1-5-80-AB", "", "valid", "service", "serviceSid:s-1-5-80-ab"},
      {u"C:\\Apps\\P_1.0\\Tool.exe", u"S-1-15-2-9", "Con.Toso_X", "", "package",
       "packageFamily:con.toso_x|exe:tool.exe"},
      {u"C:\\Apps\\P_1.0\\Tool.exe", u"S-1-15-2-8", "", "", "package", "packageSid:s-1-15-2-8|exe:tool.exe"},
      {u"C:\\Tools\\Zed\\2.0.1\\zed.exe", u"S-1-5-21-1", "", "valid", "win32Signed",
       "publisher:zed co|product:zed|original:|familyPath:c:\\tools\\zed\\*\\zed.exe"},
      // Unsigned, or signed outside a versioned folder: the path identity.
      {u"C:\\Tools\\Zed\\2.0.2\\zed.exe", u"S-1-5-21-1", "", "invalid", "path",
       "sid:s-1-5-21-1|path:c:\\tools\\zed\\2.0.2\\zed.exe"},
      {u"C:\\Tools\\Zed\\zed.exe", u"S-1-5-21-1", "", "valid", "path", "sid:s-1-5-21-1|path:c:\\tools\\zed\\zed.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.path) + " " + c.family + c.signature);
    const ObservedApp app = Register(c.path, c.sid);
    AppMetadataRecord record = Record(app);
    record.packageFamilyName = c.family;
    record.signatureStatus = c.signature;
    record.signatureSigner = c.signature.empty() ? "" : "Zed Co";
    record.productName = "Zed";
    db_.UpsertAppMetadata({record});
    const AppMetadataRecord promoted = Record(app);
    EXPECT_EQ(promoted.identityKind, c.expectedKind);
    EXPECT_EQ(promoted.identityKey, c.expectedKey);
  }
}

TEST_F(PromotionTest, OnePackageFamilySharesOneIdentityAcrossSids) {
  const ObservedApp first = Register(u"C:\\WindowsApps\\P_1.0\\App.exe", u"S-1-15-2-1");
  const ObservedApp second = Register(u"D:\\WindowsApps\\P_1.0\\app.EXE", u"S-1-15-2-2");
  const std::int64_t family = PromoteToFamily(first);
  EXPECT_EQ(PromoteToFamily(second), family);
  EXPECT_EQ(Record(first).memberCount, 2);
  // The provisional identities stay, without members.
  EXPECT_EQ(Sql("SELECT memberCount FROM appIdentities WHERE id IN (" + Id(first.appIdentityId) + ", " +
                Id(second.appIdentityId) + ");"),
            "0\n0\n");
}

TEST_F(PromotionTest, ARecordThatKeepsTheIdentityMovesNothing) {
  const ObservedApp app = Register(u"C:\\Tools\\plain.exe");
  SetPolicy(app.appIdentityId, 1, 2);
  AddStats(app.appIdentityId, 3600, 7);
  db_.UpsertAppMetadata({Record(app)});
  EXPECT_EQ(Record(app).appIdentityId, app.appIdentityId);
  EXPECT_EQ(Policies(), Id(app.appIdentityId) + "|1|2\n");
  EXPECT_EQ(StatsOf(app.appIdentityId), "3600|7\n");
}

// Only the identities the application joined or left are counted again:
// the count of an unrelated identity is not touched (here one made wrong
// on purpose, which a count of every identity would have rewritten).
TEST_F(PromotionTest, AnUpsertRecountsOnlyTheIdentitiesItsApplicationJoinedOrLeft) {
  const ObservedApp other = Register(u"C:\\Tools\\other.exe");
  Sql("UPDATE appIdentities SET memberCount = 7 WHERE id = " + Id(other.appIdentityId) + ";");
  const ObservedApp moving = Register(u"C:\\WindowsApps\\P_1.0\\App.exe", std::u16string(kPackageSid));
  const std::int64_t promoted = PromoteToFamily(moving);
  ASSERT_NE(promoted, moving.appIdentityId);
  EXPECT_EQ(Sql("SELECT id, memberCount FROM appIdentities WHERE id IN (" + Id(other.appIdentityId) + ", " +
                Id(moving.appIdentityId) + ", " + Id(promoted) + ") ORDER BY id;"),
            Id(other.appIdentityId) + "|7\n" + Id(moving.appIdentityId) + "|0\n" + Id(promoted) + "|1\n");
}

// Two builds of one package under one provisional identity; the first is
// promoted, the second stays.
TEST_F(PromotionTest, PromotingOneOfTwoMembersKeepsTheDecisionOfTheMemberLeftBehind) {
  const ObservedApp moving = Register(u"C:\\WindowsApps\\P_1.0\\App.exe", std::u16string(kPackageSid));
  const ObservedApp staying = Register(u"C:\\WindowsApps\\P_1.1\\App.exe", std::u16string(kPackageSid));
  const std::int64_t old = moving.appIdentityId;
  ASSERT_EQ(staying.appIdentityId, old);
  SetPolicy(old, 2, 1);
  SetApproval(old, staying, "'p11', 10, 20, 1, 1, 6, 3");
  AddStats(old, 3600, 10);

  const std::int64_t promoted = PromoteToFamily(moving);
  ASSERT_NE(promoted, old);
  // The decision is copied, and the member left behind still has it.
  EXPECT_EQ(Policies(), Id(old) + "|2|1\n" + Id(promoted) + "|2|1\n");
  // The approval was raised by the other member and stays; so do the
  // statistics of an identity that keeps a member.
  EXPECT_EQ(Sql("SELECT appIdentityId, appId FROM pendingFirewallApprovals;"),
            Id(old) + "|" + Id(staying.appId) + "\n");
  EXPECT_EQ(StatsOf(old), "3600|10\n");
  EXPECT_EQ(StatsOf(promoted), "");

  // The last member takes the decision with it.
  EXPECT_EQ(PromoteToFamily(staying), promoted);
  EXPECT_EQ(Policies(), Id(promoted) + "|2|1\n");
}

TEST_F(PromotionTest, OneOfTwoMembersTakesOnlyItsOwnApprovalAndNeverOverwritesADecision) {
  const ObservedApp other = Register(u"C:\\WindowsApps\\Q_1.0\\App.exe", u"S-1-15-2-5");
  const std::int64_t promoted = PromoteToFamily(other);
  SetPolicy(promoted, 1, 0);

  const ObservedApp moving = Register(u"C:\\WindowsApps\\P_1.0\\App.exe", std::u16string(kPackageSid));
  const ObservedApp staying = Register(u"C:\\WindowsApps\\P_1.1\\App.exe", std::u16string(kPackageSid));
  const std::int64_t old = moving.appIdentityId;
  SetPolicy(old, 2, 2);
  SetApproval(old, moving, "'p10', 10, 20, 0, 1, 6, 3");
  AddStats(old, 3600, 10);

  EXPECT_EQ(PromoteToFamily(moving), promoted);
  EXPECT_EQ(Policies(), Id(promoted) + "|1|0\n" + Id(old) + "|2|2\n");
  EXPECT_EQ(Sql("SELECT appIdentityId, appId, outbound, attemptCount FROM pendingFirewallApprovals;"),
            Id(promoted) + "|" + Id(moving.appId) + "|1|3\n");
  EXPECT_EQ(StatsOf(old), "3600|10\n");
  EXPECT_EQ(Record(staying).appIdentityId, old);
}

TEST_F(PromotionTest, ApprovalMergeKeepsTheNewerRequestAndSumsTheAttempts) {
  const ObservedApp resident = Register(u"C:\\WindowsApps\\Q_1.0\\App.exe", u"S-1-15-2-5");
  const std::int64_t promoted = PromoteToFamily(resident);
  SetApproval(promoted, resident, "'resident', 30, 50, 1, 0, 17, 2");
  Sql("INSERT INTO pendingFirewallApprovalEndpoints VALUES(" + Id(promoted) + ", 'a:1', 40);"
      "INSERT INTO pendingFirewallApprovalEndpoints VALUES(" + Id(promoted) + ", 'b:1', 45);");

  const ObservedApp incoming = Register(u"C:\\WindowsApps\\P_1.0\\App.exe", std::u16string(kPackageSid));
  SetApproval(incoming.appIdentityId, incoming, "'incoming', 10, 20, 0, 1, 6, 3");
  Sql("INSERT INTO pendingFirewallApprovalEndpoints VALUES(" + Id(incoming.appIdentityId) + ", 'a:1', 60);"
      "INSERT INTO pendingFirewallApprovalEndpoints VALUES(" + Id(incoming.appIdentityId) + ", 'c:1', 20);");

  EXPECT_EQ(PromoteToFamily(incoming), promoted);
  EXPECT_EQ(Sql("SELECT appIdentityId, appId, appPath, firstSeen, lastSeen, inbound, outbound, protocol, attemptCount "
                "FROM pendingFirewallApprovals;"),
            Id(promoted) + "|" + Id(resident.appId) + "|resident|10|50|1|1|17|5\n");
  EXPECT_EQ(Sql("SELECT appIdentityId, endpoint, lastSeen FROM pendingFirewallApprovalEndpoints "
                "ORDER BY appIdentityId, endpoint;"),
            Id(promoted) + "|a:1|60\n" + Id(promoted) + "|b:1|45\n" + Id(promoted) + "|c:1|20\n");
}

TEST_F(PromotionTest, ApprovalMergeTieGoesToTheIncomingRequest) {
  const ObservedApp resident = Register(u"C:\\WindowsApps\\Q_1.0\\App.exe", u"S-1-15-2-5");
  const std::int64_t promoted = PromoteToFamily(resident);
  SetApproval(promoted, resident, "'resident', 30, 50, 1, 0, 17, 2");
  const ObservedApp incoming = Register(u"C:\\WindowsApps\\P_1.0\\App.exe", std::u16string(kPackageSid));
  SetApproval(incoming.appIdentityId, incoming, "'incoming', 40, 50, 0, 1, 6, 0");

  PromoteToFamily(incoming);
  EXPECT_EQ(Sql("SELECT appId, appPath, firstSeen, protocol, attemptCount FROM pendingFirewallApprovals;"),
            Id(incoming.appId) + "|incoming|30|6|2\n");
}

TEST_F(PromotionTest, MergedApprovalThatTheNewDecisionSettlesIsDeleted) {
  const ObservedApp resident = Register(u"C:\\WindowsApps\\Q_1.0\\App.exe", u"S-1-15-2-5");
  const std::int64_t promoted = PromoteToFamily(resident);
  SetPolicy(promoted, 1, 2);  // allow inbound, block outbound
  const ObservedApp incoming = Register(u"C:\\WindowsApps\\P_1.0\\App.exe", std::u16string(kPackageSid));
  SetApproval(incoming.appIdentityId, incoming, "'incoming', 10, 20, 1, 1, 6, 3");
  Sql("INSERT INTO pendingFirewallApprovalEndpoints VALUES(" + Id(incoming.appIdentityId) + ", 'a:1', 20);");

  PromoteToFamily(incoming);
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM pendingFirewallApprovals;"
                "SELECT COUNT(*) FROM pendingFirewallApprovalEndpoints;"),
            "0\n0\n");
  EXPECT_EQ(db_.CountPendingFirewallApprovals(), 0);
}

TEST_F(PromotionTest, SoleMemberCarriesItsStatisticsIntoTheNewIdentitysBuckets) {
  const ObservedApp resident = Register(u"C:\\WindowsApps\\Q_1.0\\App.exe", u"S-1-15-2-5");
  const std::int64_t promoted = PromoteToFamily(resident);
  AddStats(promoted, 3600, 5);
  const ObservedApp incoming = Register(u"C:\\WindowsApps\\P_1.0\\App.exe", std::u16string(kPackageSid));
  AddStats(incoming.appIdentityId, 3600, 10);
  AddStats(incoming.appIdentityId, 7200, 1);

  PromoteToFamily(incoming);
  EXPECT_EQ(StatsOf(promoted), "3600|15\n7200|1\n");
  EXPECT_EQ(StatsOf(incoming.appIdentityId), "");
}

TEST_F(PromotionTest, SweepMovesStatisticsLeftOnAProvisionalIdentityWithoutMembers) {
  EXPECT_EQ(db_.ReconcilePromotedAppStatistics(), 0);
  const ObservedApp app = Register(u"C:\\WindowsApps\\P_1.0\\App.exe", std::u16string(kPackageSid));
  const std::int64_t promoted = PromoteToFamily(app);
  EXPECT_EQ(db_.ReconcilePromotedAppStatistics(), 0);  // nothing was left behind

  // Late rows from a worker that still held the provisional id.
  AddStats(promoted, 3600, 5);
  AddStats(app.appIdentityId, 3600, 10);
  Sql("INSERT INTO cnnStats(appIdentityId, appId, direction, zone, kind, addressFamily, protocol, localAddr, "
      "remoteAddr, localPort, remotePort, flags, createTime, updatedTime, bucketStart, bucketEnd) VALUES(" +
      Id(app.appIdentityId) + ", " + Id(app.appId) +
      ", 1, 1, 0, 4, 6, X'0A000002', X'0A000001', 5000, 443, 0, 1, 1, 3600, 3660);");
  Sql("INSERT INTO appIdentityFirewallPolicy VALUES(" + Id(app.appIdentityId) + ", 1, 1, 5);");

  EXPECT_EQ(db_.ReconcilePromotedAppStatistics(), 1);
  EXPECT_EQ(StatsOf(promoted), "3600|15\n");
  EXPECT_EQ(StatsOf(app.appIdentityId), "");
  EXPECT_EQ(Sql("SELECT appIdentityId FROM cnnStats;"), Id(promoted) + "\n");
  // Decisions are not the sweep's business.
  EXPECT_EQ(Policies(), Id(app.appIdentityId) + "|1|1\n");
  EXPECT_EQ(db_.ReconcilePromotedAppStatistics(), 0);
}

TEST_F(PromotionTest, SweepSkipsAmbiguousAndStillInhabitedProvisionalIdentities) {
  // Two builds under one provisional identity, promoted to different
  // families: the left-over statistics have no single home.
  const ObservedApp a = Register(u"C:\\WindowsApps\\P_1.0\\App.exe", std::u16string(kPackageSid));
  const ObservedApp b = Register(u"C:\\WindowsApps\\P_1.1\\App.exe", std::u16string(kPackageSid));
  PromoteToFamily(a, "Family.A_1");
  PromoteToFamily(b, "Family.B_1");
  AddStats(a.appIdentityId, 3600, 10);

  // A provisional identity whose remaining member was removed still counts
  // that member.
  const ObservedApp c = Register(u"C:\\WindowsApps\\R_1.0\\App.exe", u"S-1-15-2-6");
  const ObservedApp d = Register(u"C:\\WindowsApps\\R_1.1\\App.exe", u"S-1-15-2-6");
  PromoteToFamily(c, "Family.C_1");
  Sql("UPDATE apps SET removedTime = 9 WHERE id = " + Id(d.appId) + ";");
  AddStats(c.appIdentityId, 3600, 20);

  EXPECT_EQ(db_.ReconcilePromotedAppStatistics(), 0);
  EXPECT_EQ(StatsOf(a.appIdentityId), "3600|10\n");
  EXPECT_EQ(StatsOf(c.appIdentityId), "3600|20\n");
}

TEST_F(PromotionTest, SweepOnAClosedDatabaseDoesNothing) {
  db_.Close();
  EXPECT_EQ(db_.ReconcilePromotedAppStatistics(), 0);
}

}  // namespace
}  // namespace quill
