// The start's open of a damaged database: the file and its -wal and -shm
// moved aside together, a new database in their place, the move undone when
// any part of it fails, and only the newest copies kept. Files that are not
// damaged (locked, newer) are refused as Open refuses them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "database/tests/app_db_fixture.h"
#include "database/tests/damaged_database_maker.h"
#include "database/tests/sqlite_cli.h"
#include "platform/error.h"
#include "platform/event_log.h"
#include "platform/fault_injection.h"
#include "platform/manual_clock.h"
#include "platform/text.h"

namespace quill {
namespace {

using platform::ScopedFault;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing::ReadHostFile;
using testing::WriteHostFile;

constexpr char kNotADatabase[] =
    "Failed to configure SQLite connection: C:\\ProgramData\\Tallowmere\\Quillmarrow\\quill-stats.db: file is not "
    "a database";

class DamagedDatabaseTest : public AppDbTest {
 protected:
  static constexpr std::string_view kCopyPrefix = "quill-stats.db.damaged-";

  // The database file and its companions as garbage; each part's bytes.
  std::vector<std::string> WriteDamagedSet(unsigned seed) {
    machine_.MakeFolder(kFolder);
    std::vector<std::string> bytes;
    for (const char* suffix : {"", "-wal", "-shm"}) {
      bytes.push_back(testing::RandomBytes(4096, seed++));
      WriteHostFile(DbHostPath() + suffix, bytes.back());
    }
    return bytes;
  }
  // The database's folder entries that are copies, by name.
  std::vector<std::string> Copies() const {
    std::vector<std::string> copies;
    for (const std::string& name : machine_.List(kFolder)) {
      if (name.starts_with(kCopyPrefix)) copies.push_back(name);
    }
    return copies;
  }
  std::string HostPathOf(const std::string& name) const {
    return machine_.HostPath(std::u16string(kFolder) + u"\\" + platform::Utf8ToUtf16(name));
  }
  std::string OpenError() {
    try {
      db_.OpenMovingDamagedFileAside();
    } catch (const platform::HresultError& error) {
      return platform::Utf16ToUtf8(error.message());
    }
    ADD_FAILURE() << "the open succeeded";
    return {};
  }

  platform::ManualClock clock_;  // 2026-01-01 00:00:00 UTC
  platform::ScopedClockOverride clockOverride_{clock_};
  platform::EventLogObserver events_;
};

TEST_F(DamagedDatabaseTest, TheFileAndItsLogMoveAsideTogetherAndANewDatabaseOpens) {
  const std::vector<std::string> damaged = WriteDamagedSet(1);
  const std::u16string copy = db_.OpenMovingDamagedFileAside();
  EXPECT_EQ(copy, std::u16string(kFile) + u".damaged-20260101-000000");
  ASSERT_THAT(Copies(), ElementsAre("quill-stats.db.damaged-20260101-000000",
                                    "quill-stats.db.damaged-20260101-000000-shm",
                                    "quill-stats.db.damaged-20260101-000000-wal"));
  EXPECT_EQ(ReadHostFile(HostPathOf(Copies()[0])), damaged[0]);
  EXPECT_EQ(ReadHostFile(HostPathOf(Copies()[2])), damaged[1]);  // SQLite rebuilds the index in -shm

  // The new database is whole and in use.
  std::vector<ObservedApp> apps{ObservedApp{1, 0, 0, u"", u"C:\\Tools\\new.exe", u"S-1-5-21-1"}};
  db_.UpsertApps(apps);
  EXPECT_EQ(db_.GetNewAppIds(), std::vector<std::int64_t>{apps[0].appId});
  db_.Close();
  EXPECT_EQ(Sql("PRAGMA integrity_check; SELECT value FROM schemaMeta WHERE key = 'schemaVersion';"), "ok\n9\n");

  const std::string said = std::string("Stats database was damaged (") + kNotADatabase +
                           "); moved it aside as C:\\ProgramData\\Tallowmere\\Quillmarrow\\"
                           "quill-stats.db.damaged-20260101-000000 and started on a new database";
  EXPECT_THAT(LogLinesWith("damaged"), ElementsAre("[critical] " + said));
  std::vector<std::string> records;
  for (const platform::EventLogRecord& record : events_.Records()) {
    if (record.type == platform::EVENTLOG_ERROR_TYPE) records.push_back(platform::Utf16ToUtf8(record.text));
  }
  EXPECT_THAT(records, ElementsAre(HasSubstr(said)));
}

TEST_F(DamagedDatabaseTest, ASoundFileIsOpenedInPlace) {
  testing::WriteSoundDatabase(std::u16string(kFolder));
  EXPECT_EQ(db_.OpenMovingDamagedFileAside(), u"");
  EXPECT_THAT(Copies(), IsEmpty());
  EXPECT_EQ(db_.GetNewAppIds().size(), 1u) << "the application registered before";
}

TEST_F(DamagedDatabaseTest, FilesThatAreNotDamagedAreRefusedAsBeforeAndStayInPlace) {
  UseFixture("v10.db");
  EXPECT_THAT(OpenError(), HasSubstr("has schema version 10, newer than the version 9"));
  EXPECT_THAT(Copies(), IsEmpty());

  machine_.Remove(kFile);
  testing::WriteSoundDatabase(std::u16string(kFolder));
  std::string locked;
  {
    testing::SqliteLockHolder holder(DbHostPath());
    locked = OpenError();
  }
  EXPECT_THAT(locked, StartsWith("Failed to begin apps database initialization: C:\\ProgramData\\Tallowmere\\"
                                 "Quillmarrow\\quill-stats.db is locked by another process. Close external tools "
                                 "using the stats database, such as DB Browser for SQLite, and restart quillsvc: "));
  EXPECT_THAT(Copies(), IsEmpty());
  EXPECT_EQ(db_.OpenMovingDamagedFileAside(), u"");
  EXPECT_EQ(db_.GetNewAppIds().size(), 1u) << "the locked file was kept";
}

// A move that fails part way is undone: a log left beside a new database
// would be replayed into it.
TEST_F(DamagedDatabaseTest, AFailedMoveRaisesTheOpenErrorAndLeavesEveryFileInPlace) {
  const std::u16string file(kFile);
  const std::u16string failing[] = {file, file + u"-wal", file + u"-shm"};
  for (const std::u16string& path : failing) {
    SCOPED_TRACE(platform::Utf16ToUtf8(path));
    const std::vector<std::string> damaged = WriteDamagedSet(7);
    {
      ScopedFault fault(platform::fault::kFileRename, platform::ERROR_ACCESS_DENIED, path);
      EXPECT_EQ(OpenError(), kNotADatabase);
      EXPECT_GE(fault.Failures(), 1u);
    }
    EXPECT_THAT(Copies(), IsEmpty());
    EXPECT_EQ(ReadHostFile(DbHostPath()), damaged[0]);
    EXPECT_EQ(ReadHostFile(DbHostPath() + "-wal"), damaged[1]);
    EXPECT_TRUE(machine_.Exists(std::u16string(kFile) + u"-shm"));
    EXPECT_THAT(db_.GetNewAppIds(), IsEmpty()) << "closed";
  }
  EXPECT_THAT(LogLinesWith("could not be moved aside"),
              ElementsAre(StartsWith("[error] Stats database C:\\ProgramData\\Tallowmere\\Quillmarrow\\"
                                     "quill-stats.db is damaged and could not be moved aside (error 5); "),
                          HasSubstr("(error 5)"), HasSubstr("(error 5)")));
  // Once the move can be made, the next start makes it.
  EXPECT_NE(db_.OpenMovingDamagedFileAside(), u"");
}

TEST_F(DamagedDatabaseTest, TheNewestThreeCopiesStayWithTheirCompanions) {
  // Two damages at 00:00:00, then one per second; the last without a log.
  for (unsigned round = 0; round < 5; ++round) {
    WriteDamagedSet(10 * round);
    if (round == 4) {
      machine_.Remove(std::u16string(kFile) + u"-wal");
      machine_.Remove(std::u16string(kFile) + u"-shm");
    }
    EXPECT_NE(db_.OpenMovingDamagedFileAside(), u"");
    db_.Close();
    machine_.Remove(kFile);
    machine_.Remove(std::u16string(kFile) + u"-wal");
    machine_.Remove(std::u16string(kFile) + u"-shm");
    if (round != 0) clock_.Advance(std::chrono::seconds(1));
  }
  EXPECT_THAT(Copies(), ElementsAre("quill-stats.db.damaged-20260101-000001",
                                    "quill-stats.db.damaged-20260101-000001-shm",
                                    "quill-stats.db.damaged-20260101-000001-wal",
                                    "quill-stats.db.damaged-20260101-000002",
                                    "quill-stats.db.damaged-20260101-000002-shm",
                                    "quill-stats.db.damaged-20260101-000002-wal",
                                    "quill-stats.db.damaged-20260101-000003"));
  EXPECT_EQ(ReadHostFile(HostPathOf("quill-stats.db.damaged-20260101-000001")), testing::RandomBytes(4096, 20));
}

}  // namespace
}  // namespace quill
