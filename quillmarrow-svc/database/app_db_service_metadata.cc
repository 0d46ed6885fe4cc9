// The service-name refresh of plain desktop programs (id "service-scm-v1"):
// which installed service, if any, runs from each program's executable.
#include <sqlite3.h>

#include <chrono>

#include "common/elapsed_time.h"
#include "database/app_db.h"
#include "database/sqlite_access.h"
#include "common/service_log.h"
#include "platform/clock.h"

namespace quill {

namespace {

struct ServiceNameChange {
  std::int64_t appId = 0;
  std::string serviceDisplayName;
};

}  // namespace

std::vector<std::int64_t> AppDb::RefreshServiceMetadata(
    const std::function<void(AppMetadataRecord&)>& applyCatalog) {
  std::lock_guard lock(mutex_);
  std::vector<std::int64_t> changed;
  if (db_ == nullptr) return changed;
  std::vector<ServiceNameChange> changes;
  {
    Statement candidates(db_,
                         "SELECT a.id, a.path, m.source, COALESCE(m.serviceDisplayName, '') FROM apps a "
                         "JOIN appMetadata m ON m.appId = a.id WHERE a.sidType = 'none' AND a.path <> 'SYSTEM' "
                         "AND m.source IN ('win32', 'service-scm') ORDER BY a.id;",
                         u"Failed to query app service metadata");
    while (candidates.Step(u"Failed to read app service metadata")) {
      AppMetadataRecord record;
      record.appId = candidates.ColumnInt64(0);
      record.path = candidates.ColumnUtf16(1);
      record.sidType = "none";
      record.source = candidates.ColumnUtf8(2);
      record.serviceDisplayName = candidates.ColumnUtf8(3);
      const std::string storedSource = record.source;
      const std::string storedName = record.serviceDisplayName;
      applyCatalog(record);
      if (record.source != storedSource || record.serviceDisplayName != storedName) {
        changes.push_back({record.appId, std::move(record.serviceDisplayName)});
      }
    }
  }
  if (changes.empty()) return changed;

  const auto started = platform::ClockSource::Current().SteadyNow();
  ServiceLog::Info("Service metadata refresh started; id=service-scm-v1 apps={}", changes.size());
  ExecSql(db_, "BEGIN IMMEDIATE TRANSACTION;", u"Failed to begin service metadata refresh");
  try {
    Statement update(db_,
                     "UPDATE appMetadata SET serviceDisplayName = ?2, source = ?3, "
                     "metadataRevision = metadataRevision + 1 WHERE appId = ?1;",
                     u"Failed to prepare service metadata refresh");
    for (const ServiceNameChange& change : changes) {
      update.Reset();
      update.BindInt64(1, change.appId, u"Failed to bind service metadata app");
      update.BindUtf8Text(2, change.serviceDisplayName);
      update.BindUtf8Text(3, change.serviceDisplayName.empty() ? "win32" : "service-scm");
      update.Step(u"Failed to update service metadata");
      changed.push_back(change.appId);
    }
    ExecSql(db_, "COMMIT TRANSACTION;", u"Failed to commit service metadata refresh");
  } catch (...) {
    const int sqliteCode = sqlite3_extended_errcode(db_);
    const int rollbackCode = sqlite3_exec(db_, "ROLLBACK TRANSACTION;", nullptr, nullptr, nullptr);
    ServiceLog::Warn("Service metadata refresh failed; id=service-scm-v1 sqliteCode={} rollbackCode={} elapsedMs={}",
                     sqliteCode, rollbackCode, ElapsedMs(started));
    throw;
  }
  ServiceLog::Info("Service metadata refresh committed; id=service-scm-v1 apps={} elapsedMs={}", changed.size(),
                   ElapsedMs(started));
  return changed;
}

}  // namespace quill
