// Registration of observed applications (AppDb::UpsertApps). A batch runs
// in chunks of applications, each chunk as one multi-row statement per
// table: SQLite's cost per statement run is larger than a short row's own
// work. Within a chunk the steps keep the per-application order: identity,
// application row, unarchive, metadata row.
//
// The ids of a chunk's rows come back in one of two ways. New rows (the
// common case while programs are first seen) are inserted with "DO
// NOTHING" and read back as the rows above the highest id so far, which is
// cheap; when that insert met an existing row, the chunk runs again as an
// upsert whose RETURNING clause gives every row (and which leaves the rows
// just inserted as they are). Ids are never reused, so the rows above the
// highest id are exactly the new ones.
#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "database/app_db.h"
#include "database/app_identity_keys.h"
#include "database/db_text.h"
#include "database/multi_row_sql.h"
#include "database/sqlite_access.h"
#include "platform/error.h"

namespace quill {

// One element of a registration batch on its way into the database.
struct AppRegistration {
  ObservedApp* app = nullptr;
  std::u16string_view path;  // path, else devicePath
  std::string_view sidType;
  std::string_view iconToken;
  AppIdentityChoice provisional;
  // The SID and path in UTF-8, bound in place of the UTF-16 texts (the
  // same stored text, without SQLite's conversion); no value when a text is
  // not valid UTF-16, which is then bound as UTF-16 as given.
  std::optional<std::string> sidUtf8;
  std::optional<std::string> pathUtf8;
  std::int64_t now = 0;
  std::int64_t provisionalId = 0;
  bool provisionalArchived = false;
  std::int64_t appId = 0;
  std::int64_t storedIdentityId = 0;  // the row's appIdentityId as the upsert left it
  bool joinedProvisional = false;     // the row took its provisional identity in this batch
};

struct AppRegistrationBatch {
  std::vector<AppRegistration> plan;
  // At the start of the batch: rows above them were created by it.
  std::int64_t highestIdentityBefore = 0;
  std::int64_t highestAppBefore = 0;
  // So far: rows above them are new to the running chunk.
  std::int64_t highestIdentityId = 0;
  std::int64_t highestAppId = 0;
};

namespace {

constexpr std::u16string_view kServiceSidPrefix = u"S-1-5-80-";
constexpr std::u16string_view kPackageSidPrefix = u"S-1-15-2-";

// A fresh identity counts the member being registered; IdentitiesToRecount
// lists those for which that guess is wrong.
constexpr char kIdentityHead[] =
    "INSERT INTO appIdentities(identityKind, identityKey, memberCount, createdTime, updatedTime)";
constexpr char kIdentityRow[] = "(?1, ?2, 1, ?3, ?3)";
const MultiRowSql kNewIdentityRows(kIdentityHead, kIdentityRow, 3, "ON CONFLICT(identityKind, identityKey) DO NOTHING;");
const MultiRowSql kIdentityRows(kIdentityHead, kIdentityRow, 3,
                                "ON CONFLICT(identityKind, identityKey) DO UPDATE SET updatedTime = excluded.updatedTime "
                                "RETURNING id, removedTime <> 0, identityKind, identityKey;");
constexpr char kIdentitiesAbove[] =
    "SELECT id, removedTime <> 0, identityKind, identityKey FROM appIdentities WHERE id > ?1 ORDER BY id;";

constexpr char kAppHead[] = "INSERT INTO apps(appIdentityId, sid, path, sidType, createdTime, updatedTime)";
constexpr char kAppRow[] = "(?1, ?2, ?3, ?4, ?5, ?5)";
const MultiRowSql kNewAppRows(kAppHead, kAppRow, 5, "ON CONFLICT(sid, path) DO NOTHING;");
// The stored identity is left out of the update: assigning it to itself
// would rewrite its index entry on every registration.
const MultiRowSql kAppRows(kAppHead, kAppRow, 5,
                           "ON CONFLICT(sid, path) DO UPDATE SET sidType = excluded.sidType, "
                           "removedTime = 0, updatedTime = excluded.updatedTime "
                           "RETURNING id, appIdentityId, sid, path;");
constexpr char kAppsAbove[] = "SELECT id, appIdentityId, sid, path FROM apps WHERE id > ?1 ORDER BY id;";
const MultiRowSql kMetadataRows("INSERT INTO appMetadata(appId, iconToken, metadataStatus)", "(?1, ?2, 'pending')", 2,
                                "ON CONFLICT(appId) DO NOTHING;");

constexpr char kHighestIds[] =
    "SELECT (SELECT COALESCE(MAX(id), 0) FROM appIdentities), (SELECT COALESCE(MAX(id), 0) FROM apps);";
constexpr char kAppLookup[] = "SELECT id, appIdentityId FROM apps WHERE sid = ?1 AND path = ?2;";
constexpr char kAppIdentityRepair[] = "UPDATE apps SET appIdentityId = ?2 WHERE id = ?1 AND appIdentityId < 1;";

std::string_view SidTypeOf(std::u16string_view sid) {
  if (sid.size() < 9) return "none";
  if (sid.starts_with(kServiceSidPrefix)) return "service";
  if (sid.starts_with(kPackageSidPrefix)) return "package";
  return "none";
}

std::string_view InitialIconToken(std::u16string_view path, std::string_view sidType) {
  if (path == u"SYSTEM") return "default:system";
  if (sidType == "service") return "default:service";
  if (sidType == "package") return "default:store";
  return "default:win32";
}

// The stored path of an application reported without any image path, so
// that it still gets ids (one identity per SID) instead of none.
constexpr std::u16string_view kPathlessAppPath = u"Unknown application";

std::u16string_view RegisteredPath(const ObservedApp& app) {
  if (!app.path.empty()) return app.path;
  if (!app.devicePath.empty()) return app.devicePath;
  return kPathlessAppPath;
}

// Every element in batch order; each reads the time.
std::vector<AppRegistration> PlanRegistrations(std::vector<ObservedApp>& apps) {
  std::vector<AppRegistration> plan;
  plan.reserve(apps.size());
  for (ObservedApp& app : apps) {
    const std::u16string_view path = RegisteredPath(app);
    AppRegistration& registration = plan.emplace_back();
    registration.app = &app;
    registration.path = path;
    registration.sidType = SidTypeOf(app.sid);
    registration.iconToken = InitialIconToken(path, registration.sidType);
    registration.provisional = IdentityFromSidAndPath(app.sid, registration.sidType, path);
    registration.sidUtf8 = Utf8Form(app.sid);
    registration.pathUtf8 = Utf8Form(path);
    registration.now = UnixTimeNow();
  }
  return plan;
}

void BindText(Statement& statement, int index, const std::optional<std::string>& utf8, std::u16string_view utf16) {
  if (utf8.has_value()) {
    statement.BindUtf8TextView(index, *utf8);
  } else {
    statement.BindUtf16Text(index, utf16);
  }
}

// Rows of (id, ..., kind, key) for identities and (id, ..., sid, path) for
// applications: columns 2 and 3 name the element.
bool IsIdentityRowOf(const Statement& row, const AppRegistration& registration) {
  return row.ColumnUtf8View(2) == registration.provisional.kind && row.ColumnUtf8View(3) == registration.provisional.key;
}

bool IsAppRowOf(const Statement& row, const AppRegistration& registration) {
  return registration.sidUtf8.has_value() && registration.pathUtf8.has_value() &&
         row.ColumnUtf8View(2) == *registration.sidUtf8 && row.ColumnUtf8View(3) == *registration.pathUtf8;
}

// Steps through `rows`, which should hold one row per element of the chunk
// in its order, handing each to `take`; false when they do not (then
// nothing may be relied on and every element is looked up).
template <typename IsRowOf, typename Take>
bool TakeRowsInOrder(Statement& rows, std::u16string_view stepError, std::span<AppRegistration> chunk,
                     IsRowOf isRowOf, Take take) {
  std::size_t count = 0;
  bool inOrder = true;
  while (rows.Step(stepError)) {
    if (count < chunk.size() && isRowOf(rows, chunk[count])) {
      take(rows, chunk[count]);
    } else {
      inOrder = false;
    }
    ++count;
  }
  rows.Reset();
  return inOrder && count == chunk.size();
}

void BindIdentityRows(Statement& insert, std::span<const AppRegistration> chunk) {
  const int perRow = kIdentityRows.ParametersPerRow();
  for (std::size_t k = 0; k < chunk.size(); ++k) {
    const int base = static_cast<int>(k) * perRow;
    insert.BindUtf8TextView(base + 1, chunk[k].provisional.kind);
    insert.BindUtf8TextView(base + 2, chunk[k].provisional.key);
    insert.BindInt64(base + 3, chunk[k].now, u"Failed to bind app identity timestamp");
  }
}

void BindAppRows(Statement& insert, std::span<const AppRegistration> chunk) {
  const int perRow = kAppRows.ParametersPerRow();
  for (std::size_t k = 0; k < chunk.size(); ++k) {
    const AppRegistration& registration = chunk[k];
    const int base = static_cast<int>(k) * perRow;
    insert.BindInt64(base + 1, registration.provisionalId, u"Failed to bind app identity id");
    BindText(insert, base + 2, registration.sidUtf8, registration.app->sid);
    BindText(insert, base + 3, registration.pathUtf8, registration.path);
    insert.BindUtf8TextView(base + 4, registration.sidType);
    insert.BindInt64(base + 5, registration.now, u"Failed to bind app timestamp");
  }
}

void TakeIdentityRow(const Statement& row, AppRegistration& registration) {
  registration.provisionalId = row.ColumnInt64(0);
  registration.provisionalArchived = row.ColumnInt64(1) != 0;
}

void TakeAppRow(const Statement& row, AppRegistration& registration) {
  registration.appId = row.ColumnInt64(0);
  registration.storedIdentityId = row.ColumnInt64(1);
}

void FindApp(sqlite3* db, StatementCache& cache, AppRegistration& registration) {
  Statement& lookup = cache.Get(db, kAppLookup, u"Failed to prepare app lookup statement");
  lookup.BindUtf16Text(1, registration.app->sid);
  lookup.BindUtf16Text(2, registration.path);
  if (!lookup.Step(u"Failed to query app row id")) {
    platform::ThrowHresult(platform::E_FAIL, u"Failed to query app row id");
  }
  registration.appId = lookup.ColumnInt64(0);
  registration.storedIdentityId = lookup.ColumnInt64(1);
  lookup.Reset();
}

// Identities whose stored member count the batch may have made wrong: a
// fresh one that did not get exactly its one guessed member, and an older
// one that gained members.
std::vector<std::int64_t> IdentitiesToRecount(const AppRegistrationBatch& batch) {
  const std::vector<AppRegistration>& plan = batch.plan;
  std::vector<std::pair<std::int64_t, std::int64_t>> joined;  // (identity, app), once each
  for (const AppRegistration& registration : plan) {
    if (registration.joinedProvisional) joined.emplace_back(registration.provisionalId, registration.appId);
  }
  std::sort(joined.begin(), joined.end());
  joined.erase(std::unique(joined.begin(), joined.end()), joined.end());
  std::unordered_map<std::int64_t, std::int64_t> newMembers;
  for (const auto& [identityId, appId] : joined) ++newMembers[identityId];

  std::vector<std::int64_t> recount;
  for (const AppRegistration& registration : plan) {
    const auto found = newMembers.find(registration.provisionalId);
    const std::int64_t gained = found == newMembers.end() ? 0 : found->second;
    const bool fresh = registration.provisionalId > batch.highestIdentityBefore;
    if (fresh ? gained != 1 : gained > 0) recount.push_back(registration.provisionalId);
  }
  return recount;
}

}  // namespace

std::pair<std::int64_t, std::int64_t> AppDb::HighestIdentityAndAppIds() {
  Statement& query = cache_->Get(db_, kHighestIds, u"Failed to prepare app lookup statement");
  query.Step(u"Failed to query app row id");
  const std::pair<std::int64_t, std::int64_t> highest{query.ColumnInt64(0), query.ColumnInt64(1)};
  query.Reset();
  return highest;
}

bool AppDb::InsertNewIdentities(AppRegistrationBatch& batch, std::span<AppRegistration> chunk) {
  Statement& insert =
      cache_->Get(db_, kNewIdentityRows.Text(chunk.size()), u"Failed to prepare app identity upsert statement");
  BindIdentityRows(insert, chunk);
  insert.Step(u"Failed to upsert app identity");
  insert.Reset();
  if (sqlite3_changes(db_) != static_cast<int>(chunk.size())) return false;
  Statement& above = cache_->Get(db_, kIdentitiesAbove, u"Failed to prepare app identity lookup statement");
  above.BindInt64(1, batch.highestIdentityId, u"Failed to bind app identity id");
  return TakeRowsInOrder(above, u"Failed to query app identity row id", chunk, IsIdentityRowOf, TakeIdentityRow);
}

void AppDb::UpsertIdentities(std::span<AppRegistration> chunk) {
  Statement& upsert =
      cache_->Get(db_, kIdentityRows.Text(chunk.size()), u"Failed to prepare app identity upsert statement");
  BindIdentityRows(upsert, chunk);
  if (TakeRowsInOrder(upsert, u"Failed to upsert app identity", chunk, IsIdentityRowOf, TakeIdentityRow)) return;
  for (AppRegistration& registration : chunk) {
    registration.provisionalId =
        FindAppIdentity(registration.provisional.kind, registration.provisional.key, &registration.provisionalArchived);
  }
}

bool AppDb::InsertNewApps(AppRegistrationBatch& batch, std::span<AppRegistration> chunk) {
  Statement& insert = cache_->Get(db_, kNewAppRows.Text(chunk.size()), u"Failed to prepare app upsert statement");
  BindAppRows(insert, chunk);
  insert.Step(u"Failed to upsert app row");
  insert.Reset();
  if (sqlite3_changes(db_) != static_cast<int>(chunk.size())) return false;
  Statement& above = cache_->Get(db_, kAppsAbove, u"Failed to prepare app lookup statement");
  above.BindInt64(1, batch.highestAppId, u"Failed to bind app identity id");
  return TakeRowsInOrder(above, u"Failed to query app row id", chunk, IsAppRowOf, TakeAppRow);
}

void AppDb::UpsertAppRows(std::span<AppRegistration> chunk) {
  Statement& upsert = cache_->Get(db_, kAppRows.Text(chunk.size()), u"Failed to prepare app upsert statement");
  BindAppRows(upsert, chunk);
  if (TakeRowsInOrder(upsert, u"Failed to upsert app row", chunk, IsAppRowOf, TakeAppRow)) return;
  for (AppRegistration& registration : chunk) FindApp(db_, *cache_, registration);
}

void AppDb::RegisterChunk(AppRegistrationBatch& batch, std::span<AppRegistration> chunk) {
  // New rows are tried first when the last chunk held only new ones; their
  // read-back compares texts in UTF-8, which every element must have.
  const bool tryNew = registrationsNew_ && std::all_of(chunk.begin(), chunk.end(), [](const AppRegistration& r) {
                        return r.sidUtf8.has_value() && r.pathUtf8.has_value();
                      });
  if (!tryNew || !InsertNewIdentities(batch, chunk)) UpsertIdentities(chunk);
  if (!tryNew || !InsertNewApps(batch, chunk)) UpsertAppRows(chunk);
  registrationsNew_ = std::all_of(chunk.begin(), chunk.end(), [&batch](const AppRegistration& r) {
    return r.provisionalId > batch.highestIdentityId && r.appId > batch.highestAppId;
  });
  for (const AppRegistration& registration : chunk) {
    batch.highestIdentityId = std::max(batch.highestIdentityId, registration.provisionalId);
    batch.highestAppId = std::max(batch.highestAppId, registration.appId);
  }
  for (AppRegistration& registration : chunk) FinishRegistration(batch, registration);
  InitializeAppMetadataRows(chunk);
}

void AppDb::FinishRegistration(const AppRegistrationBatch& batch, AppRegistration& registration) {
  std::int64_t identityId = registration.storedIdentityId;
  if (identityId < 1) {
    Statement& repair = cache_->Get(db_, kAppIdentityRepair, u"Failed to prepare app upsert statement");
    repair.BindInt64(1, registration.appId, u"Failed to bind app identity id");
    repair.BindInt64(2, registration.provisionalId, u"Failed to bind app identity id");
    repair.Step(u"Failed to upsert app row");
    repair.Reset();
    identityId = registration.provisionalId;
  }
  registration.joinedProvisional =
      identityId == registration.provisionalId &&
      (registration.storedIdentityId < 1 || registration.appId > batch.highestAppBefore);
  registration.app->appId = registration.appId;
  registration.app->appIdentityId = identityId;
  // A visible provisional identity needs no unarchive step.
  if (identityId != registration.provisionalId || registration.provisionalArchived) {
    UnarchiveAppIdentity(identityId);
  }
}

void AppDb::InitializeAppMetadataRows(std::span<const AppRegistration> chunk) {
  Statement& insert = cache_->Get(db_, kMetadataRows.Text(chunk.size()),
                                  u"Failed to prepare app metadata initializer statement");
  const int perRow = kMetadataRows.ParametersPerRow();
  for (std::size_t k = 0; k < chunk.size(); ++k) {
    const int base = static_cast<int>(k) * perRow;
    insert.BindInt64(base + 1, chunk[k].appId, u"Failed to bind app metadata app id");
    insert.BindUtf8TextView(base + 2, chunk[k].iconToken);
  }
  insert.Step(u"Failed to initialize app metadata row");
  insert.Reset();
}

void AppDb::UpsertApps(std::vector<ObservedApp>& apps) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr || apps.empty()) return;
  std::vector<std::int64_t> recount;
  {
    TransactionGuard transaction(db_, TransactionForm::Long, u"Failed to begin SQLite transaction");
    AppRegistrationBatch batch;
    batch.plan = PlanRegistrations(apps);
    std::tie(batch.highestIdentityBefore, batch.highestAppBefore) = HighestIdentityAndAppIds();
    batch.highestIdentityId = batch.highestIdentityBefore;
    batch.highestAppId = batch.highestAppBefore;
    for (std::size_t start = 0; start < batch.plan.size();) {
      const std::span<AppRegistration> chunk(batch.plan.data() + start,
                                             MultiRowSql::ChunkRows(batch.plan.size() - start));
      RegisterChunk(batch, chunk);
      start += chunk.size();
    }
    transaction.Commit(u"Failed to commit SQLite transaction");
    recount = IdentitiesToRecount(batch);
  }
  RefreshAppIdentityMemberCounts(std::move(recount));
}

}  // namespace quill
