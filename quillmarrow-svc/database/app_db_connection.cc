// Opening, migrating and closing the stats database.
#include <sqlite3.h>

#include <chrono>
#include <exception>
#include <memory>
#include <string>

#include "database/app_db.h"
#include "database/damaged_database_files.h"
#include "database/db_text.h"
#include "database/migrations.h"
#include "database/schema.h"
#include "database/sqlite_access.h"
#include "database/sqlite_error.h"
#include "common/service_log.h"
#include "common/service_paths.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/error.h"
#include "platform/text.h"
#include "platform/volumes.h"
#include "common/elapsed_time.h"
#include "common/text_conversion.h"

namespace quill {

namespace {

constexpr char16_t kDatabaseFileName[] = u"quill-stats.db";
// A new file keeps its text in UTF-8 (the UTF-16 open call would otherwise
// make it UTF-16); the encoding must be named before the first write, which
// the journal mode is. An existing file keeps the encoding it has.
constexpr char kConnectionPragmas[] =
    "PRAGMA encoding = 'UTF-8';PRAGMA journal_mode = WAL;PRAGMA synchronous = NORMAL;PRAGMA busy_timeout = 5000;PRAGMA foreign_keys = ON;PRAGMA temp_store = MEMORY;";
constexpr char16_t kLockedHint[] =
    u" is locked by another process. Close external tools using the stats database, such as DB Browser for "
    u"SQLite, and restart quillsvc";

std::u16string ErrorMessage(int result, sqlite3* connection, std::u16string_view context, std::u16string_view path) {
  std::u16string message(context);
  if (!path.empty()) {
    message += u": ";
    message += path;
    const int primary = result & 0xFF;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) message += kLockedHint;
  }
  if (connection != nullptr) {
    const char* text = sqlite3_errmsg(connection);
    if (text != nullptr && *text != '\0') {
      message += u": ";
      message += platform::Utf8ToUtf16(text);
    }
  }
  return message;
}

bool HasColumn(sqlite3* db, const char* table, const char* column) {
  return sqlite3_table_column_metadata(db, "main", table, column, nullptr, nullptr, nullptr, nullptr, nullptr) ==
         SQLITE_OK;
}

}  // namespace

AppDb::AppDb() : cache_(std::make_unique<StatementCache>()) {}

AppDb::AppDb(std::u16string dataDirectory)
    : dataDirectory_(std::move(dataDirectory)), cache_(std::make_unique<StatementCache>()) {}

AppDb::~AppDb() {
  Close();
  noisePatterns_.reset();
}

void AppDb::ThrowIfSqliteError(int result, sqlite3* connection, std::u16string_view context,
                               std::u16string_view path) {
  if (result == SQLITE_OK || result == SQLITE_ROW || result == SQLITE_DONE) return;
  throw SqliteError(result, ErrorMessage(result, connection, context, path));
}

void AppDb::Open() {
  std::lock_guard lock(mutex_);
  if (db_ != nullptr) return;
  OpenLocked();
}

std::u16string AppDb::OpenMovingDamagedFileAside() {
  std::lock_guard lock(mutex_);
  if (db_ != nullptr) return {};
  std::exception_ptr damage;
  std::string reason;
  try {
    OpenLocked();
    return {};
  } catch (const SqliteError& error) {
    if (!error.FileDamaged()) throw;
    damage = std::current_exception();
    reason = error.what();
  }
  const std::u16string path = DatabaseFilePath();
  const DamagedFileCopy copy = MoveDamagedDatabaseAside(path);
  if (copy.path.empty()) {
    ServiceLog::Error("Stats database {} is damaged and could not be moved aside (error {}); {}",
                      platform::Utf16ToUtf8(path), copy.error, reason);
    std::rethrow_exception(damage);
  }
  ServiceLog::Critical("Stats database was damaged ({}); moved it aside as {} and started on a new database", reason,
                       platform::Utf16ToUtf8(copy.path));
  OpenLocked();
  return copy.path;
}

void AppDb::Close() {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return;
  cache_->Clear();
  sqlite3_close(db_);
  db_ = nullptr;
}

std::u16string AppDb::DataFolder() const {
  return dataDirectory_ ? *dataDirectory_ : ServicePaths::GetDataDirectory();
}

std::u16string AppDb::DatabaseFilePath() const { return DataFolder() + u"\\" + kDatabaseFileName; }

void AppDb::OpenLocked() {
  const std::u16string folder = DataFolder();
  if (const platform::Win32Error error = platform::CreateFolderTree(folder); error != platform::ERROR_SUCCESS) {
    platform::ThrowWin32(error, u"create_directories failed for " + folder);
  }
  const std::u16string path = DatabaseFilePath();
  const std::optional<std::string> hostPath = platform::VolumeTable::Current().ToHostPath(path);
  if (!hostPath) {
    platform::ThrowHresult(platform::E_FAIL, u"Failed to open stats database: " + path + u": " +
                                                 platform::SystemMessageText(
                                                     platform::HresultFromWin32(platform::ERROR_PATH_NOT_FOUND)));
  }
  sqlite3* handle = nullptr;
  const int rc = sqlite3_open16(platform::Utf8ToUtf16(*hostPath).c_str(), &handle);
  if (rc != SQLITE_OK) {
    SqliteError error(rc, ErrorMessage(rc, handle, u"Failed to open stats database", path));
    sqlite3_close(handle);
    throw error;
  }
  db_ = handle;
  try {
    ConfigureAndMigrate(path);
    RefreshAppIdentityMemberCounts();
    SeedBuiltinNoisePatterns();
    ReloadNoisePatterns();
  } catch (...) {
    cache_->Clear();
    // A file that failed to open is left as it was: the close must neither
    // copy its log into it nor delete the log.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

void AppDb::ConfigureAndMigrate(const std::u16string& path) {
  ExecSql(db_, kConnectionPragmas, u"Failed to configure SQLite connection", path);
  const std::int64_t version = ReadSchemaVersion(path);
  // A newer service wrote this file; leave it exactly as it is.
  if (version > kSchemaVersion) {
    platform::ThrowHresult(platform::E_FAIL, u"Stats database " + path + u" has schema version " +
                                                 platform::Utf8ToUtf16(std::to_string(version)) +
                                                 u", newer than the version " +
                                                 platform::Utf8ToUtf16(std::to_string(kSchemaVersion)) +
                                                 u" this service supports; it was left unchanged");
  }
  Initialize(version, path);
}

std::int64_t AppDb::ReadSchemaVersion(const std::u16string& path) {
  if (!HasColumn(db_, "schemaMeta", "key")) return 0;
  sqlite3_stmt* raw = nullptr;
  const char sql[] = "SELECT CAST(value AS INTEGER) FROM schemaMeta WHERE key = 'schemaVersion';";
  int rc = sqlite3_prepare_v2(db_, sql, -1, &raw, nullptr);
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
  ThrowIfSqliteError(rc, db_, u"Failed to prepare database schema-version query", path);
  rc = sqlite3_step(raw);
  if (rc == SQLITE_ROW) return sqlite3_column_int64(raw, 0);
  if (rc == SQLITE_DONE) return 0;
  ThrowIfSqliteError(rc, db_, u"Failed to query database schema version", path);
  return 0;
}

void AppDb::Initialize(std::int64_t v, const std::u16string& path) {
  const auto started = platform::ClockSource::Current().SteadyNow();
  if (v <= 7) ServiceLog::Info("Database migration started; id=schema-8-router-evidence from={} to=8", v);
  if (v < kSchemaVersion) {
    ServiceLog::Info("Database migration started; id=schema-9-reply-evidence from={} to={}", v, kSchemaVersion);
  }
  const std::int64_t changesBefore = sqlite3_total_changes64(db_);
  try {
    ExecSql(db_, "BEGIN IMMEDIATE;", u"Failed to begin apps database initialization", path);
    // The schema script indexes this column, so old tables gain it first.
    if (HasColumn(db_, "discardEvents", "id") && !HasColumn(db_, "discardEvents", "filterSnapshotId")) {
      ExecSql(db_, "ALTER TABLE discardEvents ADD COLUMN filterSnapshotId INTEGER NOT NULL DEFAULT 0;",
              u"Failed to add filter snapshot reference", path);
    }
    ExecSql(db_, kSchemaScript, u"Failed to initialize apps database schema", path);
    if (v < kSchemaVersion) {
      ExecSql(db_, MigrationText(v).c_str(), u"Failed to migrate apps database schema", path);
      if (v <= 7) BackfillRouterObservedKeys();
    }
    ExecSql(db_, "COMMIT;", u"Failed to commit apps database initialization", path);
  } catch (...) {
    const int sqliteCode = sqlite3_extended_errcode(db_);
    const int rollbackCode = sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
    const std::int64_t elapsed = ElapsedMs(started);
    if (v <= 7) {
      ServiceLog::Error(
          "Database migration failed; id=schema-8-router-evidence from={} to=8 sqliteCode={} rollbackCode={} "
          "elapsedMs={}",
          v, sqliteCode, rollbackCode, elapsed);
    }
    ServiceLog::Error(
        "Database migration failed; id=schema-9-reply-evidence from={} to={} sqliteCode={} rollbackCode={} "
        "elapsedMs={}",
        v, kSchemaVersion, sqliteCode, rollbackCode, elapsed);
    throw;
  }
  const std::int64_t changed = sqlite3_total_changes64(db_) - changesBefore;
  const std::int64_t elapsed = ElapsedMs(started);
  if (v <= 7) {
    ServiceLog::Info(
        "Database migration committed; id=schema-8-router-evidence from={} to=8 transactionAffectedRows={} "
        "elapsedMs={}",
        v, changed, elapsed);
  }
  if (v > 8) {
    ServiceLog::Info("Database migration skipped; id=schema-9-reply-evidence reason=already-applied version={}", v);
  } else {
    ServiceLog::Info(
        "Database migration committed; id=schema-9-reply-evidence from={} to={} affectedRows={} elapsedMs={}", v,
        kSchemaVersion, changed, elapsed);
  }
}

std::shared_ptr<const std::vector<NoisePattern>> AppDb::NoisePatternSnapshot() const {
  std::lock_guard lock(mutex_);
  if (noisePatterns_) return noisePatterns_;
  return std::make_shared<const std::vector<NoisePattern>>();
}

}  // namespace quill
