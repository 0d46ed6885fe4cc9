// AppDb: the service's one SQLite store, quill-stats.db in the service data
// folder. One read-write connection guarded by one plain mutex, held for the
// whole of every public operation; an operation never calls another public
// one (the lock is not recursive), shared steps are private and expect the
// lock held.
//
// Every public operation called while the database is closed (before Open,
// after Close or after a failed Open) returns its empty result and touches
// nothing. Failures raise platform::HresultError (E_FAIL) whose UTF-16
// message is the operation's own text followed by ": " and SQLite's message;
// a failed write leaves nothing of itself behind. Any thread may call.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/app_metadata_record.h"
#include "firewall/observed_app.h"
#include "security/noise_pattern.h"

struct sqlite3;

namespace quill {

class StatementCache;

struct RemoveDeletedAppsResult {
  std::vector<std::int64_t> removedAppIdentityIds;  // archived identities, ascending
  std::vector<std::int64_t> removedAppIds;          // applications marked removed, ascending
};

class AppDb {
 public:
  // The database lives in ServicePaths::GetDataDirectory(), resolved at Open.
  AppDb();
  // The database lives in the given Windows folder.
  explicit AppDb(std::u16string dataDirectory);
  // Closes, then releases the noise-pattern list.
  ~AppDb();
  AppDb(const AppDb&) = delete;
  AppDb& operator=(const AppDb&) = delete;

  // Opens or creates the file, brings the schema to version 9 in one
  // transaction (logging "Database migration ..." lines), then refreshes the
  // identity member counts and seeds and loads the noise patterns. Does
  // nothing when open. On any failure the transaction is rolled back, the
  // object stays closed and the error names the file. A file of a newer
  // schema version is refused untouched.
  void Open();
  // Closes the connection when open. Idempotent.
  void Close();

  // The error check of every SQLite result: OK, ROW and DONE return; any
  // other result throws E_FAIL with `context`, then ": " and the path (with
  // the locked-file hint for BUSY and LOCKED) when a path is given, then
  // ": " and SQLite's message of `connection` when there is one.
  static void ThrowIfSqliteError(int result, sqlite3* connection, std::u16string_view context,
                                 std::u16string_view path);

  // --- application registry ---

  // Registers each element (path, else devicePath; both empty: skipped) and
  // writes back its appId and current appIdentityId. One transaction.
  void UpsertApps(std::vector<ObservedApp>& apps);
  // Visible applications of visible identities that were never acknowledged,
  // newest first.
  std::vector<std::int64_t> GetNewAppIds();
  // Acknowledges the identities of the given visible applications; ids of
  // unknown or removed applications write nothing.
  void AcknowledgeApp(const std::vector<std::int64_t>& appIds);
  // Marks removed the given applications whose executable was looked for
  // and not found, and archives identities left without visible members
  // (deleting only their stored firewall decision).
  RemoveDeletedAppsResult RemoveDeletedApps(const std::vector<std::int64_t>& appIds);

  // --- application metadata ---

  // Replaces each record's metadata row as a whole and moves the application
  // to its promoted identity. One transaction; a record without an
  // application row fails the whole batch.
  void UpsertAppMetadata(const std::vector<AppMetadataRecord>& records);
  // The resolver's work queue (removed applications included), newest first.
  std::vector<AppMetadataWorkItem> GetAppsNeedingMetadata(std::int32_t limit, std::int64_t staleBefore,
                                                          std::string_view packagePrefix,
                                                          std::string_view rulesTag);
  // Visible applications of visible identities, most recently updated first.
  std::vector<AppMetadataRecord> GetAllAppMetadata(std::int32_t limit);
  // The existing applications among the ids (removed ones included), each
  // once, in no promised order.
  std::vector<AppMetadataRecord> GetAppMetadataByIds(const std::vector<std::int64_t>& appIds);
  // Every member of the identity, existing executables first.
  std::vector<AppMetadataRecord> GetAppIdentityMembers(std::int64_t appIdentityId);
  // The first application whose icon token is exactly `iconToken`.
  std::optional<AppMetadataRecord> GetAppMetadataByIconToken(std::string_view iconToken);

  // --- noise patterns ---

  // The current shared list of enabled noise patterns (never null; empty
  // while closed). Callers keep their copy alive while matching.
  std::shared_ptr<const std::vector<NoisePattern>> NoisePatternSnapshot() const;

 private:
  friend class AppDbTestPeer;

  // Open's steps; the lock is held.
  void OpenLocked();
  void ConfigureAndMigrate(const std::u16string& path);
  std::int64_t ReadSchemaVersion(const std::u16string& path);
  void Initialize(std::int64_t version, const std::u16string& path);

  // Router storage; the lock is held and, for writes, a transaction is open.
  void BackfillRouterObservedKeys();
  bool IsRouterMacNotifyEnabled(const std::uint8_t* mac, std::size_t count);

  // Identity steps; the lock is held and, for writes, a transaction is open.
  std::int64_t EnsureAppIdentity(std::string_view kind, std::string_view key);
  void UnarchiveAppIdentity(std::int64_t appIdentityId);
  void RefreshAppIdentityMemberCounts();
  std::int64_t EnsurePromotedAppIdentity(const AppMetadataRecord& record);
  void MoveAppToIdentity(std::int64_t appId, std::int64_t newIdentityId);
  void MovePendingApproval(std::int64_t appId, std::int64_t oldId, std::int64_t newId, std::int64_t oldCount);
  void MoveStatistics(std::int64_t appId, std::int64_t oldId, std::int64_t newId);

  // Metadata readers' shared query; the lock is held.
  std::vector<AppMetadataRecord> ReadMetadataRecords(const std::string& sql, std::u16string_view prepareError,
                                                     std::u16string_view queryError,
                                                     const std::vector<std::int64_t>& ids,
                                                     std::u16string_view bindError);

  // Noise patterns; the lock is held.
  void SeedBuiltinNoisePatterns();
  void ReloadNoisePatterns();

  std::optional<std::u16string> dataDirectory_;  // empty: the service data folder

  mutable std::mutex mutex_;
  // Guarded by mutex_: null while closed.
  sqlite3* db_ = nullptr;
  // Guarded by mutex_: statements of the per-row steps; emptied before close.
  std::unique_ptr<StatementCache> cache_;
  // Guarded by mutex_: replaced as a whole, never changed in place.
  std::shared_ptr<const std::vector<NoisePattern>> noisePatterns_;
};

}  // namespace quill
