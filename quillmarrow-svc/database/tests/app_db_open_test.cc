// Opening, schema creation, migrations and bad files, checked with the
// sqlite3 CLI on the file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "database/tests/app_db_fixture.h"
#include "database/tests/sqlite_cli.h"
#include "platform/error.h"
#include "platform/text.h"

namespace quill {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

std::string ReadSourceFile(const std::string& relative) {
  const char* source = std::getenv("QUILL_SOURCE_DIR");
  std::ifstream in(std::string(source != nullptr ? source : ".") + "/quillmarrow-svc/database/tests/" + relative);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string ReadBytes(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string OpenError(AppDb& db) {
  try {
    db.Open();
  } catch (const platform::HresultError& error) {
    EXPECT_EQ(error.code(), platform::E_FAIL);
    return platform::Utf16ToUtf8(error.message());
  } catch (const std::exception& error) {
    return error.what();
  }
  ADD_FAILURE() << "Open succeeded";
  return {};
}

TEST_F(AppDbTest, NewFileHasTheWholeSchemaAtVersionNine) {
  db_.Open();
  // The expected schema is the CLI's own .schema of the reviewed script.
  EXPECT_EQ(Sql(".schema"), ReadSourceFile("data/expected_schema.txt"));
  EXPECT_EQ(Sql("SELECT value FROM schemaMeta ORDER BY key;"), "1\n9\n");
  EXPECT_EQ(Sql("PRAGMA journal_mode;"), "wal\n");
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM noisePatterns WHERE source = 'builtin' AND enabled = 1;"), "16\n");
  EXPECT_EQ(db_.NoisePatternSnapshot()->size(), 16u);
  EXPECT_THAT(LogLinesWith("Database migration"),
              ElementsAre("[info] Database migration started; id=schema-8-router-evidence from=0 to=8",
                          "[info] Database migration started; id=schema-9-reply-evidence from=0 to=9",
                          StartsWith("[info] Database migration committed; id=schema-8-router-evidence from=0 to=8 "
                                     "transactionAffectedRows=1 elapsedMs="),
                          StartsWith("[info] Database migration committed; id=schema-9-reply-evidence from=0 to=9 "
                                     "affectedRows=1 elapsedMs=")));
}

TEST_F(AppDbTest, NewFileKeepsTextInUtf8AndAnOlderFileItsOwnEncoding) {
  db_.Open();
  EXPECT_EQ(Sql("PRAGMA encoding;"), "UTF-8\n");
  db_.Close();

  machine_.Remove(kFolder);
  machine_.MakeFolder(kFolder);
  Sql("PRAGMA encoding = 'UTF-16le'; CREATE TABLE earlier(x);");
  db_.Open();
  std::vector<ObservedApp> apps{ObservedApp{1, 0, 0, u"", u"C:\\Tools\\\u00C4.exe", u"S-1-5-21-1"}};
  db_.UpsertApps(apps);
  EXPECT_EQ(Sql("PRAGMA encoding;"), "UTF-16le\n");
  ASSERT_EQ(db_.GetAppMetadataByIds({apps[0].appId}).size(), 1u);
  EXPECT_EQ(db_.GetAppMetadataByIds({apps[0].appId})[0].path, apps[0].path);
}

TEST_F(AppDbTest, OpenAndCloseTwiceDoNothingTheSecondTime) {
  db_.Open();
  db_.Open();
  db_.Close();
  db_.Close();
  EXPECT_THAT(db_.GetNewAppIds(), IsEmpty());
  db_.Open();
  db_.Close();
  EXPECT_THAT(LogLinesWith("Database migration skipped"),
              ElementsAre("[info] Database migration skipped; id=schema-9-reply-evidence reason=already-applied "
                          "version=9"));
  EXPECT_THAT(LogLinesWith("Seeded builtin noise patterns"),
              ElementsAre("[info] Seeded builtin noise patterns; count=16 seedVersion=1"));
}

TEST_F(AppDbTest, ReopenKeepsADisabledBuiltinPatternDisabled) {
  db_.Open();
  db_.Close();
  Sql("UPDATE noisePatterns SET enabled = 0 WHERE builtinKey = 'mdns';");
  db_.Open();
  EXPECT_EQ(db_.NoisePatternSnapshot()->size(), 15u);
  db_.Close();
  // Without the seed version the texts are rewritten, the choice kept.
  Sql("DELETE FROM schemaMeta WHERE key = 'noisePatternsSeedVersion'; UPDATE noisePatterns SET label = 'x';");
  db_.Open();
  EXPECT_EQ(Sql("SELECT enabled, label FROM noisePatterns WHERE builtinKey = 'mdns';"), "0|mDNS / Bonjour\n");
  EXPECT_EQ(db_.NoisePatternSnapshot()->size(), 15u);
}

TEST_F(AppDbTest, VersionThreeLosesStormEventsAndOldEvidenceAndAcknowledgesIdentities) {
  UseFixture("v3.db");
  db_.Open();
  EXPECT_EQ(Sql("SELECT category FROM localSecurityEvents;"), "newDevice\n");
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM sqlite_master WHERE name = 'securityEventEvidence';"), "0\n");
  EXPECT_EQ(Sql("SELECT appIdentityId, acknowledgedTime FROM appIdentityAcknowledgements ORDER BY 1;"),
            "1|1\n2|500\n");
  // The old discard table gained its snapshot column before its index.
  EXPECT_EQ(Sql("SELECT filterSnapshotId FROM discardEvents;"), "0\n");
  EXPECT_EQ(Sql("SELECT value FROM schemaMeta WHERE key = 'schemaVersion';"), "9\n");
  EXPECT_EQ(Sql("SELECT id, memberCount FROM appIdentities ORDER BY id;"), "1|1\n2|1\n");
}

TEST_F(AppDbTest, VersionFiveKeepsItsEventsButDropsOldEvidence) {
  UseFixture("v5.db");
  db_.Open();
  EXPECT_EQ(Sql("SELECT category FROM localSecurityEvents ORDER BY id;"), "outboundBlockStorm\nnewDevice\n");
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM sqlite_master WHERE name = 'securityEventEvidence';"), "0\n");
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM appIdentityAcknowledgements;"), "2\n");
}

TEST_F(AppDbTest, VersionSevenBackfillsRouterDevicesAndObservedKeys) {
  UseFixture("v7.db");
  db_.Open();
  EXPECT_EQ(Sql("SELECT mac, deviceId, firstSeen, lastSeen, notifyMacChanges FROM routerDevices ORDER BY mac;"),
            "00:11:22:33:44:55|0|90|250|1\n"
            "02:AA:BB:CC:DD:EE|7|300|310|0\n");
  EXPECT_EQ(Sql("SELECT fingerprint, firstSeen FROM routerObservedKeys ORDER BY fingerprint;"),
            "fpA|90\nfpB|200\nfpC|300\nfpD|400\nfpE|300\n");
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM appIdentityAcknowledgements;"), "0\n");
  EXPECT_THAT(LogLinesWith("router-evidence"),
              ElementsAre(HasSubstr("started; id=schema-8-router-evidence from=7 to=8"),
                          HasSubstr("committed; id=schema-8-router-evidence from=7 to=8 transactionAffectedRows=")));
  // Deleting an event removes its key evidence; deleting a key keeps history.
  EXPECT_EQ(Sql("PRAGMA foreign_keys = ON; DELETE FROM localSecurityEvents WHERE id = 40; DELETE FROM routerKeys;"
                "SELECT COUNT(*) FROM routerKeyEvidence; SELECT COUNT(*) FROM routerKeyHistory;"),
            "0\n1\n");
}

TEST_F(AppDbTest, RouterMacNotification) {
  UseFixture("v7.db");
  db_.Open();
  // Rows are found by the lower-case text: the fixture's upper-case row is not.
  const std::uint8_t upperCaseRow[] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0xee};
  const std::uint8_t known[] = {0x0a, 0x00, 0x00, 0x00, 0x00, 0x02};
  const std::uint8_t plain[] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  const std::uint8_t localUnknown[] = {0x06, 0x00, 0x00, 0x00, 0x00, 0x01};
  const std::uint8_t unknown[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
  Sql("INSERT INTO routerDevices(mac, firstSeen, lastSeen, notifyMacChanges) VALUES('0a:00:00:00:00:02', 1, 1, 1);");
  EXPECT_TRUE(AppDbTestPeer::IsRouterMacNotifyEnabled(db_, known, 6));
  EXPECT_FALSE(AppDbTestPeer::IsRouterMacNotifyEnabled(db_, upperCaseRow, 6));
  EXPECT_TRUE(AppDbTestPeer::IsRouterMacNotifyEnabled(db_, plain, 6));
  EXPECT_FALSE(AppDbTestPeer::IsRouterMacNotifyEnabled(db_, localUnknown, 6));
  EXPECT_TRUE(AppDbTestPeer::IsRouterMacNotifyEnabled(db_, unknown, 6));
  EXPECT_FALSE(AppDbTestPeer::IsRouterMacNotifyEnabled(db_, unknown, 0));
  Sql("INSERT INTO routerDevices(mac, firstSeen, lastSeen, notifyMacChanges) VALUES('00:00:00:00:00:01', 1, 1, 0);");
  EXPECT_FALSE(AppDbTestPeer::IsRouterMacNotifyEnabled(db_, unknown, 6));
  db_.Close();
  EXPECT_THROW(AppDbTestPeer::IsRouterMacNotifyEnabled(db_, unknown, 6), std::runtime_error);
}

TEST_F(AppDbTest, OversizedRouterEvidenceFailsTheOpenAndRollsBack) {
  UseFixture("v7-big-evidence.db");
  EXPECT_EQ(OpenError(db_), "Router JSON exceeds its size limit.");
  EXPECT_THAT(db_.GetAllAppMetadata(10), IsEmpty());
  EXPECT_THAT(db_.NoisePatternSnapshot()->size(), 0u);
  EXPECT_EQ(Sql("SELECT value FROM schemaMeta WHERE key = 'schemaVersion';"), "7\n");
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('routerDevices', 'routerObservedKeys', 'apps');"),
            "1\n");
  const std::vector<std::string> failed = LogLinesWith("failed");
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_THAT(failed[0], StartsWith("[error] Database migration failed; id=schema-8-router-evidence from=7 to=8 "
                                    "sqliteCode="));
  EXPECT_THAT(failed[1], StartsWith("[error] Database migration failed; id=schema-9-reply-evidence from=7 to=9 "
                                    "sqliteCode="));
  EXPECT_THAT(failed[1], HasSubstr("rollbackCode=0"));
}

TEST_F(AppDbTest, VersionEightOnlyRunsTheReplyEvidenceStep) {
  UseFixture("v8.db");
  db_.Open();
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM routerDevices;"), "0\n");
  EXPECT_THAT(LogLinesWith("Database migration"),
              ElementsAre("[info] Database migration started; id=schema-9-reply-evidence from=8 to=9",
                          StartsWith("[info] Database migration committed; id=schema-9-reply-evidence from=8 to=9 "
                                     "affectedRows=")));
}

TEST_F(AppDbTest, BadFilesAreRefusedByNameAndLeftUnchanged) {
  const struct {
    const char* fixture;
    const char* sqliteMessage;
  } cases[] = {
      {"not-sqlite.db", "Failed to configure SQLite connection: C:\\ProgramData\\Tallowmere\\Quillmarrow\\"
                        "quill-stats.db: file is not a database"},
      {"truncated.db", "Failed to configure SQLite connection: C:\\ProgramData\\Tallowmere\\Quillmarrow\\"
                       "quill-stats.db: database disk image is malformed"},
      {"v10.db", "Stats database C:\\ProgramData\\Tallowmere\\Quillmarrow\\quill-stats.db has schema version 10, "
                 "newer than the version 9 this service supports; it was left unchanged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    UseFixture(c.fixture);
    const std::string before = ReadBytes(DbHostPath());
    EXPECT_EQ(OpenError(db_), c.sqliteMessage);
    EXPECT_THAT(db_.GetNewAppIds(), IsEmpty());
    if (std::string(c.fixture) != "v10.db") {
      EXPECT_EQ(ReadBytes(DbHostPath()), before);
    }
  }
  // The newer file keeps its version and gains no table.
  EXPECT_EQ(Sql("SELECT value FROM schemaMeta; SELECT COUNT(*) FROM sqlite_master WHERE name = 'noisePatterns';"),
            "10\n0\n");
}

TEST_F(AppDbTest, LockedFileNamesTheFileAndTheHolder) {
  db_.Open();
  db_.Close();
  std::string error;
  {
    testing::SqliteLockHolder holder(DbHostPath());
    error = OpenError(db_);
  }
  EXPECT_THAT(error, StartsWith("Failed to begin apps database initialization: C:\\ProgramData\\Tallowmere\\"
                                "Quillmarrow\\quill-stats.db is locked by another process. Close external tools "
                                "using the stats database, such as DB Browser for SQLite, and restart quillsvc: "));
  EXPECT_THAT(error, HasSubstr("database is locked"));
  EXPECT_THAT(db_.GetNewAppIds(), IsEmpty());
  db_.Open();  // usable again once the other program lets go
  EXPECT_THAT(db_.GetNewAppIds(), IsEmpty());
}

}  // namespace
}  // namespace quill
