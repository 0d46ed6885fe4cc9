// Test fixture of the statistics kept in the store: a throw-away machine
// with an open AppDb in the service data folder, the sqlite3 CLI as the
// oracle on its file, and a manual clock whose local time is UTC + 1 h, so
// local periods and UTC buckets differ.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/service_log.h"
#include "common/system_clock_now.h"
#include "database/app_db.h"
#include "database/tests/sqlite_cli.h"
#include "platform/manual_clock.h"
#include "platform/test_machine.h"

namespace quill::testing {

inline constexpr std::int64_t kMillisecond = 10'000;  // in system clock units
inline constexpr std::int64_t kLocalOffset = 3600;
inline constexpr std::int64_t kDay = 86400;
// 2026-01-10 12:00:00 UTC, 13:00 local.
inline constexpr std::int64_t kJan10Noon = 1768046400;
// The local midnight that starts 10 January: 9 January 23:00 UTC.
inline constexpr std::int64_t kDayStart = 1767999600;

// The system clock time of a Unix second plus some 100-ns units.
inline std::int64_t Ticks(std::int64_t unixSeconds, std::int64_t extra = 0) {
  return unixSeconds * kSystemClockUnitsPerSecond + extra;
}

class StatsStoreTest : public ::testing::Test {
 protected:
  static constexpr std::u16string_view kFolder = u"C:\\ProgramData\\Tallowmere\\Quillmarrow";

  StatsStoreTest() { clock_.SetLocalOffsetSeconds(kLocalOffset); }
  ~StatsStoreTest() override {
    db_.Close();
    ServiceLog::Shutdown();
  }
  void SetUp() override { db_.Open(); }

  std::string DbHostPath() const { return machine_.HostPath(std::u16string(kFolder) + u"\\quill-stats.db"); }
  // The output of `sql` run by the sqlite3 CLI on the database file.
  std::string Sql(const std::string& sql) const { return SqliteCli(DbHostPath(), sql); }

  // Registers a program as an identity of its own; both ids are filled.
  ObservedApp Register(std::u16string path) {
    std::vector<ObservedApp> apps{ObservedApp{1, 0, 0, u"", std::move(path), u"S-1-5-21-1-2-3-1001"}};
    db_.UpsertApps(apps);
    EXPECT_GT(apps[0].appIdentityId, 0);
    return apps[0];
  }

  platform::ManualClock clock_;
  platform::ScopedClockOverride clockOverride_{clock_};
  platform::TestMachine machine_;
  AppDb db_{std::u16string(kFolder)};
};

}  // namespace quill::testing
