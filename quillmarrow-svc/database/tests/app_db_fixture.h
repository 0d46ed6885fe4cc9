// Test fixture of the database tests: a throw-away machine with an AppDb in
// the service data folder, the sqlite3 CLI as the oracle on its file, and
// the service log's lines.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "database/app_db.h"
#include "database/sqlite_access.h"
#include "platform/test_machine.h"

namespace quill {

// Reaches the steps that run under the lock inside other operations.
class AppDbTestPeer {
 public:
  static bool IsRouterMacNotifyEnabled(AppDb& db, const std::uint8_t* mac, std::size_t count) {
    std::lock_guard lock(db.mutex_);
    return db.IsRouterMacNotifyEnabled(mac, count);
  }
  // Records the observation in a transaction of its own, as a detector's
  // write would.
  static SecurityEventWrite RecordSecurityEvent(AppDb& db, const LocalSecurityEvent& event) {
    std::lock_guard lock(db.mutex_);
    TransactionGuard transaction(db.db_, TransactionForm::Long, u"begin");
    const SecurityEventWrite write = db.RecordSecurityEvent(event);
    transaction.Commit(u"commit");
    return write;
  }
  static void PruneSecurityEvents(AppDb& db, std::int64_t now) {
    std::lock_guard lock(db.mutex_);
    TransactionGuard transaction(db.db_, TransactionForm::Long, u"begin");
    db.PruneSecurityEvents(now);
    transaction.Commit(u"commit");
  }
};

class AppDbTest : public ::testing::Test {
 protected:
  static constexpr std::u16string_view kFolder = u"C:\\ProgramData\\Tallowmere\\Quillmarrow";
  static constexpr std::u16string_view kFile = u"C:\\ProgramData\\Tallowmere\\Quillmarrow\\quill-stats.db";

  ~AppDbTest() override;

  std::string DbHostPath() const { return machine_.HostPath(kFile); }
  // Runs SQL on the database file with the sqlite3 CLI.
  std::string Sql(const std::string& sql) const;
  // Places a fixture file (from make_fixtures.sh) as the database file.
  void UseFixture(const std::string& name);
  // Closes the database, overwrites the first page of the table's tree
  // with garbage and opens it again: the schema stays readable, the table
  // does not.
  void CorruptTable(const std::string& table);
  // The service log's messages so far, as "[level] text"; ends the log.
  std::vector<std::string> LogLines();
  // Log lines that contain `part`.
  std::vector<std::string> LogLinesWith(const std::string& part);

  platform::TestMachine machine_;
  AppDb db_{std::u16string(kFolder)};
};

}  // namespace quill
