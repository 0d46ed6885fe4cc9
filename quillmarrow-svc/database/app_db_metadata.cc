// The application metadata store: the resolver's writer, its work queue and
// the readers of AppMetadataRecord.
#include <sqlite3.h>

#include <string>
#include <unordered_set>

#include "database/app_db.h"
#include "database/app_identity_keys.h"
#include "database/sqlite_access.h"
#include "platform/text.h"

namespace quill {

namespace {

// The 37 columns every reader returns, with the defaults of a missing
// metadata or identity row; see ReadRecord for the order.
constexpr char kRecordColumns[] =
    "SELECT a.id, a.sid, a.path, a.sidType, "
    "COALESCE(m.displayName, ''), COALESCE(m.productName, ''), COALESCE(m.companyName, ''), "
    "COALESCE(m.description, ''), COALESCE(m.fileVersion, ''), COALESCE(m.originalFileName, ''), "
    "COALESCE(m.packageFamilyName, ''), COALESCE(m.packageFullName, ''), COALESCE(m.publisherName, ''), "
    "COALESCE(m.aumid, ''), COALESCE(m.serviceDisplayName, ''), "
    "COALESCE(m.iconToken, 'default:unknown'), COALESCE(m.metadataStatus, 'pending'), COALESCE(m.source, ''), "
    "COALESCE(m.sourceFingerprint, ''), COALESCE(m.lastError, ''), "
    "a.createdTime, a.updatedTime, "
    "COALESCE(m.executableExists, 0), COALESCE(m.executableCheckedTime, 0), COALESCE(m.containingFolder, ''), "
    "COALESCE(m.signatureStatus, 'notApplicable'), COALESCE(m.signatureSigner, ''), "
    "COALESCE(m.signatureMessage, ''), COALESCE(m.signatureCheckedTime, 0), COALESCE(m.metadataUpdatedTime, 0), "
    "COALESCE(m.iconUpdatedTime, 0), COALESCE(m.metadataRevision, 0), COALESCE(m.iconRevision, 0), "
    "a.appIdentityId, COALESCE(i.identityKind, ''), COALESCE(i.identityKey, ''), COALESCE(i.memberCount, 1) ";

constexpr char kRecordJoin[] =
    "FROM apps a LEFT JOIN appMetadata m ON m.appId = a.id LEFT JOIN appIdentities i ON i.id = a.appIdentityId ";

// The applications whose path lies in [?1, ?2) under SQLite's NOCASE order
// (ASCII letters folded), of one path most recently updated first; served
// by idx_apps_path_nocase.
const std::string kRecordsByPathRange = std::string(kRecordColumns) + kRecordJoin +
                                        "WHERE a.path >= ?1 COLLATE NOCASE AND a.path < ?2 COLLATE NOCASE "
                                        "AND COALESCE(a.removedTime, 0) = 0 AND COALESCE(i.removedTime, 0) = 0 "
                                        "ORDER BY a.updatedTime DESC;";

// One application by its id, and the members of one identity, best first:
// the ask passes read these for every held connection, so they are prepared
// once.
const std::string kRecordById = std::string(kRecordColumns) + kRecordJoin + "WHERE a.id = ?1;";
const std::string kIdentityMembers = std::string(kRecordColumns) + kRecordJoin +
                                     "WHERE a.appIdentityId = ?1 "
                                     "ORDER BY COALESCE(m.executableExists, -1) DESC, a.updatedTime DESC, "
                                     "a.createdTime DESC;";

struct PathRange {
  std::string low;
  std::string high;
};

// NOCASE folds ASCII letters only: the range covers every stored path that
// starts with the path's longest prefix free of other letters with a case,
// ignoring ASCII case. A path without such letters gives the range of
// itself and its extensions; the caller keeps the exact matches.
PathRange CaseBlindRange(std::u16string_view path) {
  std::size_t prefix = 0;
  while (prefix < path.size()) {
    const char16_t unit = path[prefix];
    if (unit >= 0x80 && (platform::ToUpperUnit(unit) != unit || platform::ToLowerUnit(unit) != unit)) break;
    ++prefix;
  }
  PathRange range;
  range.low = platform::Utf16ToUtf8(path.substr(0, prefix));
  range.high = range.low + "\xF4\x8F\xBF\xBF";  // U+10FFFF, above every character
  return range;
}

AppMetadataRecord ReadRecord(const Statement& s) {
  AppMetadataRecord r;
  r.appId = s.ColumnInt64(0);
  r.sid = s.ColumnUtf16(1);
  r.path = s.ColumnUtf16(2);
  r.sidType = s.ColumnUtf8(3);
  std::string* names[] = {&r.displayName,      &r.productName,       &r.companyName,     &r.description,
                          &r.fileVersion,      &r.originalFileName,  &r.packageFamilyName, &r.packageFullName,
                          &r.publisherName,    &r.aumid,             &r.serviceDisplayName};
  for (int i = 0; i < 11; ++i) *names[i] = s.ColumnUtf8(4 + i);
  r.iconToken = s.ColumnUtf8(15);
  r.metadataStatus = s.ColumnUtf8(16);
  r.source = s.ColumnUtf8(17);
  r.sourceFingerprint = s.ColumnUtf8(18);
  r.lastError = s.ColumnUtf8(19);
  r.createdTime = s.ColumnInt64(20);
  r.updatedTime = s.ColumnInt64(21);
  r.executableExists = s.ColumnInt64(22) != 0;
  r.executableCheckedTime = s.ColumnInt64(23);
  r.containingFolder = s.ColumnUtf16(24);
  r.signatureStatus = s.ColumnUtf8(25);
  r.signatureSigner = s.ColumnUtf8(26);
  r.signatureMessage = s.ColumnUtf8(27);
  r.signatureCheckedTime = s.ColumnInt64(28);
  r.metadataUpdatedTime = s.ColumnInt64(29);
  r.iconUpdatedTime = s.ColumnInt64(30);
  r.metadataRevision = s.ColumnInt64(31);
  r.iconRevision = s.ColumnInt64(32);
  r.appIdentityId = s.ColumnInt64(33);
  r.identityKind = s.ColumnUtf8(34);
  r.identityKey = s.ColumnUtf8(35);
  r.memberCount = s.ColumnInt64(36);
  r.NormalizeSignature();
  return r;
}

constexpr char kMetadataUpsert[] =
    "INSERT INTO appMetadata(appId, displayName, productName, companyName, description, fileVersion, "
    "originalFileName, packageFamilyName, packageFullName, publisherName, aumid, serviceDisplayName, iconToken, "
    "metadataStatus, source, sourceFingerprint, lastError, executableExists, executableCheckedTime, "
    "containingFolder, signatureStatus, signatureSigner, signatureMessage, signatureCheckedTime, "
    "metadataUpdatedTime, iconUpdatedTime, metadataRevision, iconRevision) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, "
    "?23, ?24, ?25, ?26, ?27, ?28) "
    "ON CONFLICT(appId) DO UPDATE SET displayName = excluded.displayName, productName = excluded.productName, "
    "companyName = excluded.companyName, description = excluded.description, fileVersion = excluded.fileVersion, "
    "originalFileName = excluded.originalFileName, packageFamilyName = excluded.packageFamilyName, "
    "packageFullName = excluded.packageFullName, publisherName = excluded.publisherName, aumid = excluded.aumid, "
    "serviceDisplayName = excluded.serviceDisplayName, iconToken = excluded.iconToken, "
    "metadataStatus = excluded.metadataStatus, source = excluded.source, "
    "sourceFingerprint = excluded.sourceFingerprint, lastError = excluded.lastError, "
    "executableExists = excluded.executableExists, executableCheckedTime = excluded.executableCheckedTime, "
    "containingFolder = excluded.containingFolder, signatureStatus = excluded.signatureStatus, "
    "signatureSigner = excluded.signatureSigner, signatureMessage = excluded.signatureMessage, "
    "signatureCheckedTime = excluded.signatureCheckedTime, metadataUpdatedTime = excluded.metadataUpdatedTime, "
    "iconUpdatedTime = excluded.iconUpdatedTime, metadataRevision = excluded.metadataRevision, "
    "iconRevision = excluded.iconRevision;";

void BindMetadata(Statement& s, const AppMetadataRecord& r) {
  s.BindInt64(1, r.appId, u"Failed to bind app metadata app id");
  const std::string* names[] = {&r.displayName,   &r.productName,       &r.companyName,       &r.description,
                                &r.fileVersion,   &r.originalFileName,  &r.packageFamilyName, &r.packageFullName,
                                &r.publisherName, &r.aumid,             &r.serviceDisplayName};
  for (int i = 0; i < 11; ++i) s.BindUtf8Text(2 + i, *names[i]);
  s.BindUtf8Text(13, r.iconToken.empty() ? std::string_view("default:unknown") : std::string_view(r.iconToken));
  s.BindUtf8Text(14, r.metadataStatus.empty() ? std::string_view("resolved") : std::string_view(r.metadataStatus));
  s.BindUtf8Text(15, r.source);
  s.BindUtf8Text(16, r.sourceFingerprint);
  s.BindUtf8Text(17, r.lastError);
  s.BindInt64(18, r.executableExists ? 1 : 0, u"Failed to bind app metadata executable state");
  s.BindInt64(19, r.executableCheckedTime, u"Failed to bind app metadata executable check time");
  s.BindUtf16Text(20, r.containingFolder);
  s.BindUtf8Text(21, NormalizeSignatureStatus(r.path, r.signatureStatus));
  s.BindUtf8Text(22, r.signatureSigner);
  s.BindUtf8Text(23, r.signatureMessage);
  s.BindInt64(24, r.signatureCheckedTime, u"Failed to bind app metadata signature check time");
  s.BindInt64(25, r.metadataUpdatedTime, u"Failed to bind app metadata update time");
  s.BindInt64(26, r.iconUpdatedTime, u"Failed to bind app metadata icon update time");
  s.BindInt64(27, r.metadataRevision, u"Failed to bind app metadata revision");
  s.BindInt64(28, r.iconRevision, u"Failed to bind app metadata icon revision");
}

}  // namespace

void AppDb::UpsertAppMetadata(const std::vector<AppMetadataRecord>& records) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr || records.empty()) return;
  std::vector<std::int64_t> recount;
  {
    TransactionGuard transaction(db_, TransactionForm::Long, u"Failed to begin SQLite app metadata transaction");
    Statement& upsert = cache_->Get(db_, kMetadataUpsert, u"Failed to prepare app metadata upsert statement");
    for (const AppMetadataRecord& record : records) {
      upsert.Reset();
      BindMetadata(upsert, record);
      upsert.Step(u"Failed to upsert app metadata row");
      const std::int64_t promoted = EnsurePromotedAppIdentity(record);
      if (promoted > 0) recount.push_back(promoted);
      if (const std::int64_t left = MoveAppToIdentity(record.appId, promoted); left > 0) recount.push_back(left);
    }
    transaction.Commit(u"Failed to commit SQLite app metadata transaction");
  }
  // Only the identities an application joined or left: a count of every
  // identity would grow with the applications known.
  RefreshAppIdentityMemberCounts(std::move(recount));
}

std::vector<AppMetadataWorkItem> AppDb::GetAppsNeedingMetadata(std::int32_t limit, std::int64_t staleBefore,
                                                               std::string_view packagePrefix,
                                                               std::string_view rulesTag) {
  std::lock_guard lock(mutex_);
  std::vector<AppMetadataWorkItem> items;
  if (db_ == nullptr || limit <= 0) return items;
  Statement query(db_,
                  "SELECT a.id, a.sid, a.path, a.sidType, COALESCE(m.iconToken, 'default:unknown'), "
                  "COALESCE(m.sourceFingerprint, ''), COALESCE(m.signatureStatus, 'notApplicable'), "
                  "COALESCE(m.signatureSigner, ''), COALESCE(m.signatureMessage, ''), "
                  "COALESCE(m.metadataUpdatedTime, 0), COALESCE(m.metadataRevision, 0), "
                  "COALESCE(m.iconRevision, 0), COALESCE(m.signatureCheckedTime, 0) "
                  "FROM apps a LEFT JOIN appMetadata m ON m.appId = a.id "
                  "WHERE m.appId IS NULL "
                  "OR m.metadataStatus IN ('pending', 'failed') "
                  "OR m.metadataUpdatedTime < ?1 "
                  "OR (a.sidType = 'package' AND ("
                  "(?3 <> '' AND substr(COALESCE(m.sourceFingerprint, ''), 1, length(?3)) <> ?3) "
                  "OR COALESCE(m.displayName, '') LIKE '@{%ms-resource:%' "
                  "OR COALESCE(m.displayName, '') LIKE 'ms-resource:%' "
                  "OR COALESCE(m.description, '') LIKE '@{%ms-resource:%' "
                  "OR COALESCE(m.description, '') LIKE 'ms-resource:%')) "
                  "-- Resolved by rules that have since changed. The fingerprint carries the version\n"
                  "-- of those rules, so a row without the current one is re-derived once and then\n"
                  "-- stops matching. Apps with no fingerprint are skipped: that means the executable\n"
                  "-- was missing, so there is nothing to derive and they would match forever.\n"
                  "OR (?4 <> '' AND a.path <> 'SYSTEM' AND COALESCE(m.sourceFingerprint, '') <> '' "
                  "AND instr(m.sourceFingerprint, ?4) = 0) "
                  "ORDER BY a.updatedTime DESC LIMIT ?2;",
                  u"Failed to prepare app metadata work query");
  query.BindInt64(1, staleBefore, u"Failed to bind app metadata stale time");
  query.BindInt64(2, limit, u"Failed to bind app metadata work limit");
  query.BindUtf8Text(3, packagePrefix);
  query.BindUtf8Text(4, rulesTag);
  while (query.Step(u"Failed to query apps needing metadata")) {
    AppMetadataWorkItem item;
    item.appId = query.ColumnInt64(0);
    item.sid = query.ColumnUtf16(1);
    item.path = query.ColumnUtf16(2);
    item.sidType = query.ColumnUtf8(3);
    item.iconToken = query.ColumnUtf8(4);
    item.sourceFingerprint = query.ColumnUtf8(5);
    item.signatureStatus = NormalizeSignatureStatus(item.path, query.ColumnUtf8(6));
    const bool verified = item.signatureStatus != "notApplicable" && item.signatureStatus != "notChecked";
    if (verified) {
      item.signatureSigner = query.ColumnUtf8(7);
      item.signatureMessage = query.ColumnUtf8(8);
      item.signatureCheckedTime = query.ColumnInt64(12);
    }
    item.metadataUpdatedTime = query.ColumnInt64(9);
    item.metadataRevision = query.ColumnInt64(10);
    item.iconRevision = query.ColumnInt64(11);
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<AppMetadataRecord> AppDb::ReadMetadataRecords(const std::string& sql, std::u16string_view prepareError,
                                                          std::u16string_view queryError,
                                                          const std::vector<std::int64_t>& ids,
                                                          std::u16string_view bindError) {
  Statement query(db_, sql, prepareError);
  return ReadMetadataRecords(query, queryError, ids, bindError);
}

std::vector<AppMetadataRecord> AppDb::ReadMetadataRecords(Statement& query, std::u16string_view queryError,
                                                          const std::vector<std::int64_t>& ids,
                                                          std::u16string_view bindError) {
  std::vector<AppMetadataRecord> records;
  try {
    for (std::size_t i = 0; i < ids.size(); ++i) query.BindInt64(static_cast<int>(i + 1), ids[i], bindError);
    while (query.Step(queryError)) records.push_back(ReadRecord(query));
  } catch (...) {
    query.Reset();  // a cached statement left mid-read would keep its read open
    throw;
  }
  return records;
}

std::vector<AppMetadataRecord> AppDb::GetAllAppMetadata(std::int32_t limit) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr || limit <= 0) return {};
  return ReadMetadataRecords(std::string(kRecordColumns) + kRecordJoin +
                                 "WHERE COALESCE(a.removedTime, 0) = 0 AND COALESCE(i.removedTime, 0) = 0 "
                                 "ORDER BY a.updatedTime DESC LIMIT ?1;",
                             u"Failed to prepare all app metadata query", u"Failed to query all app metadata",
                             {limit}, u"Failed to bind all app metadata limit");
}

std::vector<AppMetadataRecord> AppDb::GetAppMetadataByPaths(std::span<const std::u16string> paths) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr || paths.empty()) return {};
  std::vector<AppMetadataRecord> records;
  std::unordered_set<std::int64_t> seen;
  for (const std::u16string& path : paths) {
    const PathRange range = CaseBlindRange(path);
    Statement& query = cache_->Get(db_, kRecordsByPathRange.c_str(), u"Failed to prepare app metadata path query");
    query.BindUtf8Text(1, range.low);
    query.BindUtf8Text(2, range.high);
    while (query.Step(u"Failed to query app metadata by path")) {
      AppMetadataRecord record = ReadRecord(query);
      if (platform::EqualsOrdinalIgnoreCase(record.path, path) && seen.insert(record.appId).second) {
        records.push_back(std::move(record));
      }
    }
  }
  return records;
}

std::vector<AppMetadataRecord> AppDb::GetAppMetadataByIds(const std::vector<std::int64_t>& appIds) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr || appIds.empty()) return {};
  if (appIds.size() == 1) {
    return ReadMetadataRecords(cache_->Get(db_, kRecordById.c_str(), u"Failed to prepare app metadata query"),
                               u"Failed to query app metadata", appIds, u"Failed to bind app metadata id");
  }
  std::string sql = std::string(kRecordColumns) + kRecordJoin + "WHERE a.id IN (";
  for (std::size_t i = 0; i < appIds.size(); ++i) sql += (i == 0 ? "?" : ", ?") + std::to_string(i + 1);
  sql += ");";
  return ReadMetadataRecords(sql, u"Failed to prepare app metadata query", u"Failed to query app metadata", appIds,
                             u"Failed to bind app metadata id");
}

std::vector<AppMetadataRecord> AppDb::GetAppIdentityMembers(std::int64_t appIdentityId) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr || appIdentityId <= 0) return {};
  return ReadMetadataRecords(
      cache_->Get(db_, kIdentityMembers.c_str(), u"Failed to prepare app identity members query"),
      u"Failed to query app identity members", {appIdentityId}, u"Failed to bind app identity id");
}

std::optional<AppMetadataRecord> AppDb::GetAppMetadataByIconToken(std::string_view iconToken) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr || iconToken.empty()) return std::nullopt;
  Statement query(db_,
                  std::string(kRecordColumns) +
                      "FROM appMetadata m JOIN apps a ON a.id = m.appId "
                      "LEFT JOIN appIdentities i ON i.id = a.appIdentityId WHERE m.iconToken = ?1;",
                  u"Failed to prepare app metadata icon-token query");
  query.BindUtf8Text(1, iconToken);
  if (!query.Step(u"Failed to query app metadata by icon token")) return std::nullopt;
  return ReadRecord(query);
}

}  // namespace quill
