// The application registry and the metadata store, checked through their
// own operations and, for what they leave in the file, the sqlite3 CLI.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "database/tests/app_db_fixture.h"
#include "platform/error.h"
#include "platform/text.h"

namespace quill {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

class RegistryTest : public AppDbTest {
 protected:
  void SetUp() override { db_.Open(); }

  // Registers one program and returns it with its ids filled.
  ObservedApp Register(std::u16string path, std::u16string sid = u"S-1-5-21-1-2-3-1001",
                       std::u16string devicePath = u"") {
    std::vector<ObservedApp> apps{ObservedApp{7, 0, 0, std::move(devicePath), std::move(path), std::move(sid)}};
    db_.UpsertApps(apps);
    return apps[0];
  }

  AppMetadataRecord Record(const ObservedApp& app) {
    std::vector<AppMetadataRecord> records = db_.GetAppMetadataByIds({app.appId});
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? AppMetadataRecord{} : records[0];
  }

  // Stores a resolved metadata row saying whether the executable exists.
  void StoreExecutableState(const ObservedApp& app, bool exists, std::int64_t checkedTime = 1000) {
    AppMetadataRecord record = Record(app);
    record.metadataStatus = "resolved";
    record.executableExists = exists;
    record.executableCheckedTime = checkedTime;
    db_.UpsertAppMetadata({record});
  }

  std::string Identity(std::int64_t id) {
    return Sql("SELECT identityKind, identityKey, removedTime > 0, memberCount FROM appIdentities WHERE id = " +
               std::to_string(id) + ";");
  }
};

TEST_F(RegistryTest, ProvisionalIdentityAndIconFollowTheSidAndPath) {
  const struct {
    std::u16string path, sid;
    std::string sidType, kind, key, icon;
  } cases[] = {
      {u"SYSTEM", u"", "none", "system", "SYSTEM", "default:system"},
      {u"C:\\Windows\\svc.exe", u"S-1-5-80-11-22", "service", "service", "serviceSid:s-1-5-80-11-22",
       "default:service"},
      {u"C:\\Windows\\svc2.exe", u"s-1-5-80-11-22", "none", "path", "sid:s-1-5-80-11-22|path:c:\\windows\\svc2.exe",
       "default:win32"},
      {u"C:\\short.exe", u"S-1-5-8", "none", "path", "sid:s-1-5-8|path:c:\\short.exe", "default:win32"},
      {u"C:\\Program Files\\WindowsApps\\App\\App.EXE", u"S-1-15-2-99", "package", "package",
       "packageSid:s-1-15-2-99|exe:app.exe", "default:store"},
      {u"C:\\Tools\\\u00C4pp.exe", u"S-1-5-21-1", "none", "path", "sid:s-1-5-21-1|path:c:\\tools\\\xC3\x84pp.exe",
       "default:win32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const ObservedApp app = Register(c.path, c.sid);
    ASSERT_GT(app.appId, 0);
    const AppMetadataRecord record = Record(app);
    EXPECT_EQ(record.sidType, c.sidType);
    EXPECT_EQ(record.identityKind, c.kind);
    EXPECT_EQ(record.identityKey, c.key);
    EXPECT_EQ(record.iconToken, c.icon);
    EXPECT_EQ(record.appIdentityId, app.appIdentityId);
    EXPECT_EQ(record.metadataStatus, "pending");
    EXPECT_EQ(record.signatureStatus, c.path == u"SYSTEM" ? "notApplicable" : "notChecked");
    EXPECT_EQ(record.memberCount, 1);
  }
}

TEST_F(RegistryTest, DevicePathStandsInForAMissingPath) {
  const ObservedApp app = Register(u"", u"", u"\\Device\\HarddiskVolume3\\a.exe");
  EXPECT_EQ(Record(app).path, u"\\Device\\HarddiskVolume3\\a.exe");
}

// An application reported without any image path still gets ids, one
// identity per SID, and stays in the same rows when it comes again.
TEST_F(RegistryTest, AnAppWithoutAnyPathIsRegisteredUnderThePlaceholderPath) {
  std::vector<ObservedApp> apps{ObservedApp{1, 0, 0, u"\\Device\\HarddiskVolume3\\a.exe", u"", u""},
                                ObservedApp{2, -4, -5, u"", u"", u"S-1-5-21-1-2-3-1001"},
                                ObservedApp{3, 0, 0, u"", u"", u"S-1-5-21-1-2-3-1002"}};
  db_.UpsertApps(apps);
  ASSERT_GT(apps[1].appId, 0);
  ASSERT_GT(apps[2].appId, 0);
  EXPECT_NE(apps[1].appIdentityId, apps[2].appIdentityId);
  const AppMetadataRecord record = Record(apps[1]);
  EXPECT_EQ(record.path, u"Unknown application");
  EXPECT_EQ(record.identityKey, "sid:s-1-5-21-1-2-3-1001|path:unknown application");
  EXPECT_EQ(record.appIdentityId, apps[1].appIdentityId);
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM apps;"), "3\n");

  const ObservedApp again = Register(u"", u"S-1-5-21-1-2-3-1001");
  EXPECT_EQ(again.appId, apps[1].appId);
  EXPECT_EQ(again.appIdentityId, apps[1].appIdentityId);
}

TEST_F(RegistryTest, PathsThatDifferInCaseAreTwoAppsOfOneIdentity) {
  const ObservedApp a = Register(u"C:\\Tools\\A.exe");
  const ObservedApp b = Register(u"c:\\tools\\a.exe");
  EXPECT_NE(a.appId, b.appId);
  EXPECT_EQ(a.appIdentityId, b.appIdentityId);
  EXPECT_EQ(Record(a).memberCount, 2);
  EXPECT_EQ(Register(u"C:\\Tools\\A.exe").appId, a.appId);
}

TEST_F(RegistryTest, RemovedAppComesBackWithItsIdIdentityAndMetadata) {
  const ObservedApp app = Register(u"C:\\Tools\\gone.exe");
  db_.AcknowledgeApp({app.appId});
  Sql("INSERT INTO appIdentityFirewallPolicy VALUES(" + std::to_string(app.appIdentityId) + ", 1, 2, 5);"
      "INSERT INTO pendingFirewallApprovals(appIdentityId, firstSeen, lastSeen, inbound) VALUES(" +
      std::to_string(app.appIdentityId) + ", 1, 1, 1);");
  StoreExecutableState(app, false);
  const std::string createdBefore = Sql("SELECT createdTime FROM apps;");

  const RemoveDeletedAppsResult removed = db_.RemoveDeletedApps({app.appId});
  EXPECT_THAT(removed.removedAppIds, ElementsAre(app.appId));
  EXPECT_THAT(removed.removedAppIdentityIds, ElementsAre(app.appIdentityId));
  EXPECT_EQ(Identity(app.appIdentityId), "path|sid:s-1-5-21-1-2-3-1001|path:c:\\tools\\gone.exe|1|1\n");
  // Only the decision goes; acknowledgement and pending approval stay.
  EXPECT_EQ(Sql("SELECT (SELECT COUNT(*) FROM appIdentityFirewallPolicy), "
                "(SELECT COUNT(*) FROM appIdentityAcknowledgements), (SELECT COUNT(*) FROM pendingFirewallApprovals);"),
            "0|1|1\n");
  EXPECT_THAT(db_.GetAllAppMetadata(10), IsEmpty());
  EXPECT_EQ(db_.GetAppMetadataByIds({app.appId}).size(), 1u);
  EXPECT_EQ(db_.GetAppIdentityMembers(app.appIdentityId).size(), 1u);
  EXPECT_EQ(db_.GetAppsNeedingMetadata(10, 0, "", "").size(), 0u);  // resolved and fresh, but offered when stale:
  EXPECT_EQ(db_.GetAppsNeedingMetadata(10, 2000, "", "").size(), 1u);

  const ObservedApp again = Register(u"C:\\Tools\\gone.exe");
  EXPECT_EQ(again.appId, app.appId);
  EXPECT_EQ(again.appIdentityId, app.appIdentityId);
  EXPECT_EQ(Sql("SELECT createdTime FROM apps;"), createdBefore);
  EXPECT_EQ(Sql("SELECT removedTime FROM apps; SELECT removedTime FROM appIdentities;"), "0\n0\n");
  EXPECT_EQ(Record(again).metadataStatus, "resolved");
  EXPECT_EQ(db_.GetAllAppMetadata(10).size(), 1u);
}

TEST_F(RegistryTest, RemoveDeletedAppsSkipsWhatWasNeverCheckedOrStillExists) {
  const ObservedApp neverChecked = Register(u"C:\\a.exe");
  const ObservedApp exists = Register(u"C:\\b.exe");
  const ObservedApp gone = Register(u"C:\\c.exe");
  StoreExecutableState(neverChecked, false, 0);
  StoreExecutableState(exists, true);
  StoreExecutableState(gone, false);
  const RemoveDeletedAppsResult result =
      db_.RemoveDeletedApps({gone.appId, gone.appId, neverChecked.appId, 0, -3, exists.appId, 999});
  EXPECT_THAT(result.removedAppIds, ElementsAre(gone.appId));
  EXPECT_THAT(db_.RemoveDeletedApps({0, -1}).removedAppIds, IsEmpty());
  // Already removed: nothing more happens.
  EXPECT_THAT(db_.RemoveDeletedApps({gone.appId}).removedAppIds, IsEmpty());
}

TEST_F(RegistryTest, RemovingOneOfTwoMembersArchivesNothing) {
  const ObservedApp a = Register(u"C:\\Tools\\x.exe");
  const ObservedApp b = Register(u"C:\\TOOLS\\X.EXE");
  Sql("INSERT INTO appIdentityFirewallPolicy VALUES(" + std::to_string(a.appIdentityId) + ", 1, 1, 5);");
  StoreExecutableState(a, false);
  const RemoveDeletedAppsResult result = db_.RemoveDeletedApps({a.appId});
  EXPECT_THAT(result.removedAppIds, ElementsAre(a.appId));
  EXPECT_THAT(result.removedAppIdentityIds, IsEmpty());
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM appIdentityFirewallPolicy;"), "1\n");
  EXPECT_EQ(Record(b).memberCount, 2);
}

TEST_F(RegistryTest, AcknowledgementCoversTheIdentityAndIgnoresBadIds) {
  const ObservedApp a = Register(u"C:\\Tools\\y.exe");
  const ObservedApp b = Register(u"C:\\TOOLS\\Y.EXE");
  const ObservedApp other = Register(u"C:\\other.exe");
  EXPECT_THAT(db_.GetNewAppIds(), ElementsAre(other.appId, b.appId, a.appId));
  db_.AcknowledgeApp({0, -5});
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM appIdentityAcknowledgements;"), "0\n");
  db_.AcknowledgeApp({b.appId});
  EXPECT_THAT(db_.GetNewAppIds(), ElementsAre(other.appId));
  const std::string time = Sql("SELECT acknowledgedTime FROM appIdentityAcknowledgements;");
  db_.AcknowledgeApp({a.appId});
  EXPECT_EQ(Sql("SELECT acknowledgedTime FROM appIdentityAcknowledgements;"), time);

  StoreExecutableState(other, false);
  db_.RemoveDeletedApps({other.appId});
  db_.AcknowledgeApp({other.appId});
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM appIdentityAcknowledgements;"), "1\n");
  EXPECT_THAT(db_.GetNewAppIds(), IsEmpty());
}

TEST_F(RegistryTest, PromotedIdentityIsKeptByLaterRegistrations) {
  const ObservedApp app = Register(u"C:\\Program Files\\WindowsApps\\P_1.0\\App.exe", u"S-1-15-2-42");
  db_.AcknowledgeApp({app.appId});
  AppMetadataRecord record = Record(app);
  record.packageFamilyName = "Contoso.App_8wekyb3d8bbwe";
  db_.UpsertAppMetadata({record});
  const AppMetadataRecord promoted = Record(app);
  EXPECT_EQ(promoted.identityKey, "packageFamily:contoso.app_8wekyb3d8bbwe|exe:app.exe");
  EXPECT_NE(promoted.appIdentityId, app.appIdentityId);
  // The acknowledgement went along; the provisional identity keeps its own.
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM appIdentityAcknowledgements;"), "2\n");
  Sql("UPDATE appIdentities SET updatedTime = 1 WHERE id = " + std::to_string(app.appIdentityId) + ";");

  const ObservedApp again = Register(u"C:\\Program Files\\WindowsApps\\P_1.0\\App.exe", u"S-1-15-2-42");
  EXPECT_EQ(again.appIdentityId, promoted.appIdentityId);
  EXPECT_EQ(Identity(app.appIdentityId), "package|packageSid:s-1-15-2-42|exe:app.exe|0|0\n");
  EXPECT_NE(Sql("SELECT updatedTime FROM appIdentities WHERE id = " + std::to_string(app.appIdentityId) + ";"),
            "1\n");
}

TEST_F(RegistryTest, PromotingTheOnlyMemberTakesItsDecisionApprovalAndStatistics) {
  const ObservedApp app = Register(u"C:\\Program Files\\WindowsApps\\Q_2\\q.exe", u"S-1-15-2-77");
  const std::string old = std::to_string(app.appIdentityId);
  const std::string appId = std::to_string(app.appId);
  std::string endpoints;
  for (int i = 1; i <= 7; ++i) {
    endpoints += "INSERT INTO pendingFirewallApprovalEndpoints VALUES(" + old + ", '10.0.0." + std::to_string(i) +
                 ":443', " + std::to_string(100 + i) + ");";
  }
  Sql("PRAGMA foreign_keys = ON;"
      "INSERT INTO appIdentityFirewallPolicy VALUES(" + old + ", 0, 1, 5);"
      "INSERT INTO pendingFirewallApprovals VALUES(" + old + ", " + appId + ", 'q.exe', 10, 20, 1, 1, 6, 3);" +
      endpoints +
      "INSERT INTO appStats VALUES(3600, " + old + ", 1, 10, 20);"
      "INSERT INTO cnnStats(appIdentityId, appId, direction, zone, kind, addressFamily, protocol, localAddr, "
      "remoteAddr, localPort, remotePort, flags, createTime, updatedTime, bucketStart, bucketEnd) VALUES(" +
      old + ", " + appId + ", 1, 1, 0, 4, 6, X'0A000002', X'0A000001', 5000, 443, 0, 1, 1, 3600, 3660);");
  AppMetadataRecord record = Record(app);
  record.packageFamilyName = "Q.Fam_1";
  db_.UpsertAppMetadata({record});
  const std::string promoted = std::to_string(Record(app).appIdentityId);
  ASSERT_NE(promoted, old);
  EXPECT_EQ(Sql("SELECT appIdentityId, fwActionIn, fwActionOut FROM appIdentityFirewallPolicy;"),
            promoted + "|0|1\n");
  // Outbound is answered by the decision, inbound stays pending.
  EXPECT_EQ(Sql("SELECT appIdentityId, inbound, outbound, attemptCount FROM pendingFirewallApprovals;"),
            promoted + "|1|0|3\n");
  EXPECT_EQ(Sql("SELECT group_concat(endpoint, ' ') FROM (SELECT endpoint FROM pendingFirewallApprovalEndpoints "
                "WHERE appIdentityId = " + promoted + " ORDER BY lastSeen DESC);"),
            "10.0.0.7:443 10.0.0.6:443 10.0.0.5:443 10.0.0.4:443 10.0.0.3:443\n");
  EXPECT_EQ(Sql("SELECT appIdentityId, inboundBytes FROM appStats; SELECT appIdentityId FROM cnnStats;"),
            promoted + "|10\n" + promoted + "\n");
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM pendingFirewallApprovalEndpoints WHERE appIdentityId = " + old + ";"), "0\n");
}

TEST_F(RegistryTest, SignedVersionedProgramsShareOneFamilyIdentity) {
  const ObservedApp v1 = Register(u"C:\\Tools\\Zed\\1.4.2\\zed.exe");
  const ObservedApp v2 = Register(u"C:\\Tools\\Zed\\1.5.0\\zed.exe");
  std::vector<AppMetadataRecord> records;
  for (const ObservedApp& app : {v1, v2}) {
    AppMetadataRecord record = Record(app);
    record.signatureStatus = "valid";
    record.signatureSigner = "Zed Industries";
    record.productName = "Zed";
    records.push_back(record);
  }
  db_.UpsertAppMetadata(records);
  EXPECT_EQ(Record(v1).appIdentityId, Record(v2).appIdentityId);
  EXPECT_EQ(Record(v1).identityKey, "publisher:zed industries|product:zed|original:|familyPath:c:\\tools\\zed\\*\\zed.exe");
  EXPECT_EQ(Record(v1).memberCount, 2);
}

TEST_F(RegistryTest, MetadataIsReplacedAsAWholeAndNormalizedOnRead) {
  const ObservedApp app = Register(u"C:\\Tools\\m.exe");
  AppMetadataRecord record = Record(app);
  record.iconToken = "";
  record.metadataStatus = "";
  record.lastError = "boom";
  record.displayName = "M";
  record.containingFolder = u"C:\\Tools";
  db_.UpsertAppMetadata({record});
  AppMetadataRecord stored = Record(app);
  EXPECT_EQ(stored.iconToken, "default:unknown");
  EXPECT_EQ(stored.metadataStatus, "resolved");
  EXPECT_EQ(stored.lastError, "boom");
  EXPECT_EQ(stored.containingFolder, u"C:\\Tools");
  record.lastError = "";
  db_.UpsertAppMetadata({record});
  EXPECT_EQ(Record(app).lastError, "");
  EXPECT_EQ(Sql("SELECT lastError IS NULL FROM appMetadata;"), "0\n");

  const struct {
    const char* stored;
    const char* read;
    bool keepsSigner;
  } states[] = {{"VALID", "unavailable", true}, {"notApplicable", "notChecked", false},
                {"valid", "valid", true},       {"", "notChecked", false}};
  for (const auto& s : states) {
    SCOPED_TRACE(s.stored);
    Sql(std::string("UPDATE appMetadata SET signatureStatus = '") + s.stored +
        "', signatureSigner = 'Signer', signatureMessage = 'Why', signatureCheckedTime = 77;");
    stored = Record(app);
    EXPECT_EQ(stored.signatureStatus, s.read);
    EXPECT_EQ(stored.signatureSigner, s.keepsSigner ? "Signer" : "");
    EXPECT_EQ(stored.signatureCheckedTime, s.keepsSigner ? 77 : 0);
  }
}

TEST_F(RegistryTest, SystemReadsNotApplicableWhateverItsRowHolds) {
  const ObservedApp system = Register(u"SYSTEM", u"");
  Sql("UPDATE appMetadata SET signatureStatus = 'valid', signatureSigner = 'x', signatureCheckedTime = 5;");
  const AppMetadataRecord record = Record(system);
  EXPECT_EQ(record.signatureStatus, "notApplicable");
  EXPECT_EQ(record.signatureSigner, "");
  EXPECT_EQ(record.signatureCheckedTime, 0);
}

TEST_F(RegistryTest, WorkQueuePredicates) {
  const ObservedApp plain = Register(u"C:\\Tools\\plain.exe");
  const ObservedApp package = Register(u"C:\\Program Files\\WindowsApps\\Q\\q.exe", u"S-1-15-2-7");
  const ObservedApp system = Register(u"SYSTEM", u"");
  constexpr std::int64_t kStale = 100;
  const auto queued = [&] {
    std::vector<std::int64_t> ids;
    for (const AppMetadataWorkItem& item : db_.GetAppsNeedingMetadata(100, kStale, "package-context-v1:", "v2:")) {
      ids.push_back(item.appId);
    }
    return ids;
  };
  EXPECT_THAT(queued(), UnorderedElementsAre(plain.appId, package.appId, system.appId));  // all pending

  const auto resolve = [&](const ObservedApp& app, std::string fingerprint, std::string description = "") {
    AppMetadataRecord record = Record(app);
    record.metadataStatus = "resolved";
    record.metadataUpdatedTime = kStale + 1;
    record.sourceFingerprint = std::move(fingerprint);
    record.description = std::move(description);
    db_.UpsertAppMetadata({record});
  };
  resolve(plain, "win32|v2:abc");
  resolve(package, "package-context-v1:v2:x");
  resolve(system, "");
  EXPECT_THAT(queued(), IsEmpty());

  resolve(plain, "win32|v1:abc");  // rules changed
  EXPECT_THAT(queued(), ElementsAre(plain.appId));
  resolve(plain, "");  // executable missing: nothing to derive
  EXPECT_THAT(queued(), IsEmpty());
  resolve(package, "package-context-v0:v2:x");
  EXPECT_THAT(queued(), ElementsAre(package.appId));
  resolve(package, "package-context-v1:v2:x", "ms-resource:AppDescription");
  EXPECT_THAT(queued(), ElementsAre(package.appId));
  resolve(package, "package-context-v1:v2:x", "A description");
  EXPECT_THAT(queued(), IsEmpty());
  Sql("UPDATE appMetadata SET metadataStatus = 'failed' WHERE appId = " + std::to_string(plain.appId) + ";");
  EXPECT_THAT(queued(), ElementsAre(plain.appId));
  EXPECT_THAT(db_.GetAppsNeedingMetadata(0, kStale, "", ""), IsEmpty());
  // Missing values read as their defaults, normalized.
  Sql("DELETE FROM appMetadata WHERE appId = " + std::to_string(system.appId) + ";");
  const std::vector<AppMetadataWorkItem> items = db_.GetAppsNeedingMetadata(100, 0, "", "");
  ASSERT_EQ(items.size(), 2u);
  const AppMetadataWorkItem& missing = items[0].appId == system.appId ? items[0] : items[1];
  EXPECT_EQ(missing.iconToken, "default:unknown");
  EXPECT_EQ(missing.signatureStatus, "notApplicable");
}

TEST_F(RegistryTest, ReadersOverTheirEdgeCases) {
  const ObservedApp a = Register(u"C:\\Tools\\r.exe");
  const ObservedApp b = Register(u"C:\\TOOLS\\R.EXE");
  EXPECT_THAT(db_.GetAllAppMetadata(0), IsEmpty());
  EXPECT_EQ(db_.GetAppMetadataByIds({a.appId, a.appId}).size(), 1u);
  EXPECT_THAT(db_.GetAppMetadataByIds({}), IsEmpty());
  EXPECT_THAT(db_.GetAppIdentityMembers(0), IsEmpty());
  StoreExecutableState(a, true);
  StoreExecutableState(b, false);
  Sql("UPDATE apps SET updatedTime = updatedTime + 100 WHERE id = " + std::to_string(b.appId) + ";");
  const std::vector<AppMetadataRecord> members = db_.GetAppIdentityMembers(a.appIdentityId);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].appId, a.appId);  // the existing executable comes first
  EXPECT_EQ(db_.GetAllAppMetadata(1)[0].appId, b.appId);

  Sql("UPDATE appMetadata SET iconToken = 'icon:abc' WHERE appId = " + std::to_string(b.appId) + ";");
  EXPECT_EQ(db_.GetAppMetadataByIconToken("icon:abc")->appId, b.appId);
  EXPECT_FALSE(db_.GetAppMetadataByIconToken("icon:ABC").has_value());
  EXPECT_FALSE(db_.GetAppMetadataByIconToken("").has_value());
}

TEST_F(RegistryTest, ForeignKeyFailureRollsBackTheWholeBatch) {
  const ObservedApp app = Register(u"C:\\Program Files\\WindowsApps\\F\\f.exe", u"S-1-15-2-9");
  AppMetadataRecord moved = Record(app);
  moved.packageFamilyName = "Fam_1";
  moved.displayName = "first";
  AppMetadataRecord orphan;
  orphan.appId = 4242;
  orphan.path = u"C:\\nowhere.exe";
  try {
    db_.UpsertAppMetadata({moved, orphan});
    ADD_FAILURE() << "no error";
  } catch (const platform::HresultError& error) {
    EXPECT_EQ(platform::Utf16ToUtf8(error.message()),
              "Failed to upsert app metadata row: FOREIGN KEY constraint failed");
  }
  const AppMetadataRecord after = Record(app);
  EXPECT_EQ(after.displayName, "");
  EXPECT_EQ(after.appIdentityId, app.appIdentityId);
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM appIdentities WHERE identityKey LIKE 'packageFamily:%';"), "0\n");
}

TEST_F(RegistryTest, ServiceNameRefreshChangesOnlyNameSourceAndRevision) {
  const ObservedApp service = Register(u"C:\\Program Files\\Svc\\svc.exe");
  const ObservedApp plain = Register(u"C:\\Tools\\plain.exe");
  const ObservedApp packaged = Register(u"C:\\Program Files\\WindowsApps\\P\\svc.exe", u"S-1-15-2-5");
  for (const ObservedApp& app : {service, plain, packaged}) {
    AppMetadataRecord record = Record(app);
    record.source = "win32";
    record.metadataUpdatedTime = 500;
    db_.UpsertAppMetadata({record});
  }
  std::string serviceName = "Contoso Sync";
  // Stands in for the service image catalog: one own-process service image.
  const auto catalog = [&](AppMetadataRecord& record) {
    record.serviceDisplayName = record.path == u"C:\\Program Files\\Svc\\svc.exe" ? serviceName : "";
    record.source = record.serviceDisplayName.empty() ? "win32" : "service-scm";
  };
  EXPECT_THAT(db_.RefreshServiceMetadata(catalog), ElementsAre(service.appId));
  EXPECT_EQ(Record(service).serviceDisplayName, "Contoso Sync");
  EXPECT_EQ(Record(service).source, "service-scm");
  EXPECT_EQ(Record(service).metadataRevision, 1);
  EXPECT_EQ(Record(service).metadataUpdatedTime, 500);
  EXPECT_EQ(Record(packaged).serviceDisplayName, "");

  EXPECT_THAT(db_.RefreshServiceMetadata(catalog), IsEmpty());
  serviceName.clear();
  EXPECT_THAT(db_.RefreshServiceMetadata(catalog), ElementsAre(service.appId));
  EXPECT_EQ(Record(service).source, "win32");
  EXPECT_EQ(Record(service).metadataRevision, 2);
  const std::vector<std::string> lines = LogLinesWith("Service metadata refresh");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "[info] Service metadata refresh started; id=service-scm-v1 apps=1");
  EXPECT_THAT(lines[1], ::testing::StartsWith("[info] Service metadata refresh committed; id=service-scm-v1 apps=1 "
                                              "elapsedMs="));
}

TEST_F(RegistryTest, RegistrationOfAKnownAppReadsItsStoredRow) {
  const ObservedApp first = Register(u"C:\\Tools\\a.exe");
  const ObservedApp again = Register(u"C:\\Tools\\a.exe");
  EXPECT_EQ(again.appId, first.appId);
  EXPECT_EQ(again.appIdentityId, first.appIdentityId);

  // A row without an identity takes its provisional one.
  Sql("UPDATE apps SET appIdentityId = 0 WHERE id = " + std::to_string(first.appId) + ";");
  EXPECT_EQ(Register(u"C:\\Tools\\a.exe").appIdentityId, first.appIdentityId);
  EXPECT_EQ(Sql("SELECT appIdentityId FROM apps WHERE id = " + std::to_string(first.appId) + ";"),
            std::to_string(first.appIdentityId) + "\n");

  // The same program twice in one batch is one application.
  std::vector<ObservedApp> batch(2, ObservedApp{7, 0, 0, u"", u"C:\\Tools\\b.exe", u"S-1-5-21-1-2-3-1001"});
  db_.UpsertApps(batch);
  EXPECT_EQ(batch[0].appId, batch[1].appId);
  EXPECT_EQ(batch[0].appIdentityId, batch[1].appIdentityId);
  EXPECT_EQ(Identity(batch[0].appIdentityId), "path|sid:s-1-5-21-1-2-3-1001|path:c:\\tools\\b.exe|0|1\n");
}

// Batches cross the chunks they are stored in: new and known programs mixed
// in one chunk, one program twice, and texts that need more than ASCII.
TEST_F(RegistryTest, LargeMixedBatchesGiveEveryElementItsOwnRow) {
  auto app = [](int n, std::u16string sid = u"S-1-5-21-1-2-3-1001") {
    const std::u16string number = platform::Utf8ToUtf16(std::to_string(n));
    return ObservedApp{7, 0, 0, u"", u"C:\\Vendor " + number + u"\\App" + number + u".exe", std::move(sid)};
  };
  std::vector<ObservedApp> first;
  for (int n = 0; n < 150; n += 2) first.push_back(app(n));
  db_.UpsertApps(first);

  std::vector<ObservedApp> second;
  for (int n = 0; n < 200; ++n) second.push_back(app(n));
  second.push_back(app(3));                                      // twice in one batch
  second.push_back(app(5, u"S-1-5-80-77"));                      // another SID: another program
  second.push_back(ObservedApp{7, 0, 0, u"", u"C:\\\u00C4\\x.exe", u""});  // non-ASCII
  second.push_back(ObservedApp{7, 0, 0, u"", std::u16string(u"C:\\bad") + u'\xD800' + u".exe", u""});
  second.push_back(app(7));
  db_.UpsertApps(second);

  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(second[2 * i].appId, first[i].appId);
    EXPECT_EQ(second[2 * i].appIdentityId, first[i].appIdentityId);
  }
  EXPECT_EQ(second[200].appId, second[3].appId);
  EXPECT_EQ(second[204].appId, second[7].appId);
  EXPECT_NE(second[201].appId, second[5].appId);
  std::set<std::int64_t> ids;
  for (std::size_t i = 0; i < 204; ++i) {
    SCOPED_TRACE(i);
    if (i != 200) {
      EXPECT_TRUE(ids.insert(second[i].appId).second);
    }
    if (i == 203) continue;  // not valid UTF-16: stored as SQLite converts it
    const AppMetadataRecord record = Record(second[i]);
    EXPECT_EQ(record.path, second[i].path);
    EXPECT_EQ(record.appIdentityId, second[i].appIdentityId);
    EXPECT_EQ(record.memberCount, 1);
  }
  EXPECT_EQ(Sql("SELECT COUNT(*), COUNT(DISTINCT appIdentityId), SUM(appIdentityId > 0) FROM apps;"), "203|203|203\n");
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM appMetadata; SELECT COUNT(*) FROM appIdentities WHERE memberCount <> 1;"),
            "203\n0\n");

  // Again, all known: the same ids.
  std::vector<ObservedApp> again = second;
  for (ObservedApp& element : again) element.appId = element.appIdentityId = 0;
  db_.UpsertApps(again);
  for (std::size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i].appId, second[i].appId) << i;
}

TEST_F(RegistryTest, NewMembersOfOneIdentityInOneBatchAreCounted) {
  std::vector<ObservedApp> batch{ObservedApp{7, 0, 0, u"", u"C:\\Tools\\Z.exe", u"S-1-5-21-9"},
                                 ObservedApp{7, 0, 0, u"", u"c:\\tools\\z.exe", u"S-1-5-21-9"},
                                 ObservedApp{7, 0, 0, u"", u"C:\\Tools\\other.exe", u"S-1-5-21-9"}};
  db_.UpsertApps(batch);
  EXPECT_NE(batch[0].appId, batch[1].appId);
  EXPECT_EQ(batch[0].appIdentityId, batch[1].appIdentityId);
  EXPECT_EQ(Identity(batch[0].appIdentityId), "path|sid:s-1-5-21-9|path:c:\\tools\\z.exe|0|2\n");
  EXPECT_EQ(Record(batch[2]).memberCount, 1);

  // A known identity that gains a member in a batch of new programs.
  std::vector<ObservedApp> more{ObservedApp{7, 0, 0, u"", u"C:\\TOOLS\\Z.EXE", u"S-1-5-21-9"},
                                ObservedApp{7, 0, 0, u"", u"C:\\Tools\\new.exe", u"S-1-5-21-9"}};
  db_.UpsertApps(more);
  EXPECT_EQ(more[0].appIdentityId, batch[0].appIdentityId);
  EXPECT_EQ(Record(more[0]).memberCount, 3);
  EXPECT_EQ(Record(more[1]).memberCount, 1);
}

TEST_F(RegistryTest, ClosedDatabaseGivesEmptyResults) {
  const ObservedApp app = Register(u"C:\\Tools\\c.exe");
  db_.Close();
  std::vector<ObservedApp> apps{ObservedApp{1, 0, 0, u"", u"C:\\x.exe", u""}};
  db_.UpsertApps(apps);
  EXPECT_EQ(apps[0].appId, 0);
  EXPECT_THAT(db_.GetNewAppIds(), IsEmpty());
  EXPECT_THAT(db_.RemoveDeletedApps({app.appId}).removedAppIds, IsEmpty());
  EXPECT_THAT(db_.GetAppMetadataByIds({app.appId}), IsEmpty());
  EXPECT_FALSE(db_.GetAppMetadataByIconToken("default:win32").has_value());
  db_.AcknowledgeApp({app.appId});
  db_.UpsertAppMetadata({AppMetadataRecord{}});
}

}  // namespace
}  // namespace quill
