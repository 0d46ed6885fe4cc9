// Test fixture of the database tests: a throw-away machine with an AppDb in
// the service data folder, the sqlite3 CLI as the oracle on its file, and
// the service log's lines.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "database/app_db.h"
#include "platform/test_machine.h"

namespace quill {

// Reaches the steps that run under the lock inside other operations.
class AppDbTestPeer {
 public:
  static bool IsRouterMacNotifyEnabled(AppDb& db, const std::uint8_t* mac, std::size_t count) {
    std::lock_guard lock(db.mutex_);
    return db.IsRouterMacNotifyEnabled(mac, count);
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
  // The service log's messages so far, as "[level] text"; ends the log.
  std::vector<std::string> LogLines();
  // Log lines that contain `part`.
  std::vector<std::string> LogLinesWith(const std::string& part);

  platform::TestMachine machine_;
  AppDb db_{std::u16string(kFolder)};
};

}  // namespace quill
