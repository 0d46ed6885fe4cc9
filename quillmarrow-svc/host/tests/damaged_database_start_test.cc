// A start on a damaged stats database runs on a new one and keeps the
// damaged file aside; a locked database, or a damaged one that cannot be
// moved, still ends the start with 1066.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/tests/damaged_database_maker.h"
#include "host/service_runtime.h"
#include "host/tests/runtime_fixture.h"
#include "platform/event_log.h"
#include "platform/fault_injection.h"
#include "platform/text.h"

namespace quill {
namespace {

using testing::Damage;
using testing::ReadHostFile;
using testing::RuntimeTest;

constexpr char16_t kDataFolder[] = u"C:\\ProgramData\\Tallowmere\\Quillmarrow";
constexpr char16_t kDatabaseFile[] = u"C:\\ProgramData\\Tallowmere\\Quillmarrow\\quill-stats.db";
constexpr char kDatabaseText[] = "C:\\ProgramData\\Tallowmere\\Quillmarrow\\quill-stats.db";

class DatabaseStartTest : public RuntimeTest {
 protected:
  std::string DatabaseHostPath() const { return machine_.HostPath(kDatabaseFile); }
  // The copies of the database in the data folder, by name, without the
  // -wal and -shm that went with them.
  std::vector<std::string> Copies() const {
    std::vector<std::string> copies;
    for (const std::string& name : machine_.List(kDataFolder)) {
      if (!name.starts_with("quill-stats.db.damaged-") || name.ends_with("-wal") || name.ends_with("-shm")) continue;
      copies.push_back(name);
    }
    return copies;
  }
  // Runs the start to its end, which must be the start-up failure.
  void ExpectStartFails() {
    InstallDriver();
    MakeRuntime();
    bool called = false;
    EXPECT_EQ(runtime_->Run([&] { called = true; }), ServiceRuntime::kStartupFailed);
    EXPECT_FALSE(called);
  }
};

class DamagedDatabaseStartTest : public DatabaseStartTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedDatabaseStartTest, RunsOnANewDatabaseAndKeepsTheDamagedFileInACopyThatTheLogNames) {
  testing::WriteSoundDatabase(kDataFolder);
  const std::string damaged = testing::DamageDatabase(DatabaseHostPath(), GetParam());
  platform::EventLogObserver events;
  InstallDriver();
  MakeRuntime();
  StartRunning();
  EXPECT_EQ(StopAndWait(), ServiceRuntime::kStopped);

  const std::vector<std::string> copies = Copies();
  ASSERT_EQ(copies.size(), 1u) << LogText();
  const std::u16string copy = std::u16string(kDataFolder) + u"\\" + platform::Utf8ToUtf16(copies[0]);
  EXPECT_EQ(ReadHostFile(machine_.HostPath(copy)), damaged);
  EXPECT_EQ(testing::QueryNumber(DatabaseHostPath(),
                                 "SELECT CAST(value AS INTEGER) FROM schemaMeta WHERE key = 'schemaVersion';"),
            9);

  const std::string said = "); moved it aside as " + platform::Utf16ToUtf8(copy) + " and started on a new database";
  const std::string log = LogText();
  const std::size_t line = log.find("[critical] Stats database was damaged (");
  ASSERT_NE(line, std::string::npos) << log;
  EXPECT_NE(log.find(said, line), std::string::npos) << log;
  EXPECT_LT(line, log.find("Service startup completed"));
  int reported = 0;
  for (const platform::EventLogRecord& record : events.Records()) {
    const std::string text = platform::Utf16ToUtf8(record.text);
    if (text.find("Stats database was damaged") == std::string::npos) continue;
    ++reported;
    EXPECT_EQ(record.type, platform::EVENTLOG_ERROR_TYPE);
    EXPECT_NE(text.find(said), std::string::npos) << text;
  }
  EXPECT_EQ(reported, 1);
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedDatabaseStartTest,
                         ::testing::Values(Damage::Garbage, Damage::Truncated, Damage::OverwrittenPage),
                         [](const auto& info) { return std::string(testing::DamageName(info.param)); });

TEST_F(DatabaseStartTest, ADatabaseLockedByAnotherConnectionStillEndsTheStartAndStaysInPlace) {
  testing::WriteSoundDatabase(kDataFolder);
  const std::string before = ReadHostFile(DatabaseHostPath());
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open_v2(DatabaseHostPath().c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  ExpectStartFails();
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);

  EXPECT_TRUE(Copies().empty());
  EXPECT_EQ(ReadHostFile(DatabaseHostPath()), before);
  const std::string log = LogText();
  EXPECT_NE(log.find(std::string("[critical] Failed to initialize native service (0x80004005): Failed to begin apps "
                                 "database initialization: ") +
                     kDatabaseText +
                     " is locked by another process. Close external tools using the stats database, such as DB "
                     "Browser for SQLite, and restart quillsvc: database is locked"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Stats database was damaged"), std::string::npos);
}

TEST_F(DatabaseStartTest, ADamagedDatabaseThatCannotBeMovedStillEndsTheStartAndStaysInPlace) {
  testing::WriteSoundDatabase(kDataFolder);
  const std::string damaged = testing::DamageDatabase(DatabaseHostPath(), Damage::Garbage);
  {
    platform::ScopedFault fault(platform::fault::kFileRename, platform::ERROR_ACCESS_DENIED, kDatabaseFile);
    ExpectStartFails();
    EXPECT_EQ(fault.Failures(), 1u);
  }
  EXPECT_TRUE(Copies().empty());
  EXPECT_EQ(ReadHostFile(DatabaseHostPath()), damaged);
  const std::string log = LogText();
  EXPECT_NE(log.find(std::string("[critical] Failed to initialize native service (0x80004005): Failed to configure "
                                 "SQLite connection: ") +
                     kDatabaseText + ": file is not a database"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Service startup completed"), std::string::npos);
}

}  // namespace
}  // namespace quill
