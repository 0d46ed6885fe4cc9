// Router storage steps that opening the database needs: the backfill of
// observed fingerprints from stored evidence, and the per-router choice of
// announcing hardware address changes. Router storage raises standard
// runtime errors with its own prefix.
#include <sqlite3.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <string>

#include "database/app_db.h"
#include "database/db_text.h"
#include "platform/json_object.h"
#include "platform/text.h"

namespace quill {

namespace {

constexpr std::size_t kMaxRouterJsonBytes = 512 * 1024;
constexpr std::array<std::u16string_view, 4> kFingerprintMembers = {u"fingerprint", u"lastObserved",
                                                                    u"priorFingerprint", u"previousFingerprint"};

[[noreturn]] void ThrowRouterStorage(sqlite3* db) {
  throw std::runtime_error(std::string("Router storage: ") + sqlite3_errmsg(db));
}

void CheckRouter(sqlite3* db, int rc) {
  if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) ThrowRouterStorage(db);
}

using RouterStatement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;

RouterStatement PrepareRouter(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
  RouterStatement statement(raw, sqlite3_finalize);
  CheckRouter(db, rc);
  return statement;
}

void RequireOpen(sqlite3* db) {
  if (db == nullptr) throw std::runtime_error("Router storage is unavailable.");
}

}  // namespace

void AppDb::BackfillRouterObservedKeys() {
  RequireOpen(db_);
  RouterStatement insert = PrepareRouter(
      db_, "INSERT INTO routerObservedKeys(fingerprint, firstSeen) VALUES(?1, ?2) ON CONFLICT(fingerprint) DO NOTHING;");
  for (const char* sql : {"SELECT observedAt, evidenceJson FROM routerKeyHistory ORDER BY id;",
                          "SELECT s.firstSeen, e.evidenceJson FROM routerKeyEvidence e "
                          "JOIN localSecurityEvents s ON s.id = e.eventId ORDER BY e.eventId;"}) {
    RouterStatement rows = PrepareRouter(db_, sql);
    int rc;
    while ((rc = sqlite3_step(rows.get())) == SQLITE_ROW) {
      const std::int64_t time = sqlite3_column_int64(rows.get(), 0);
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(rows.get(), 1));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(rows.get(), 1));
      if (size > kMaxRouterJsonBytes) throw std::runtime_error("Router JSON exceeds its size limit.");
      const platform::JsonObject evidence =
          platform::JsonObject::Parse(platform::Utf8ToUtf16(std::string_view(text == nullptr ? "" : text, size)));
      for (std::u16string_view member : kFingerprintMembers) {
        const std::optional<std::u16string> value = evidence.GetNamedString(member);
        if (!value || value->empty()) continue;
        const std::string fingerprint = platform::Utf16ToUtf8(*value);
        sqlite3_reset(insert.get());
        sqlite3_clear_bindings(insert.get());
        CheckRouter(db_, sqlite3_bind_text(insert.get(), 1, fingerprint.c_str(), static_cast<int>(fingerprint.size()),
                                           SQLITE_TRANSIENT));
        CheckRouter(db_, sqlite3_bind_int64(insert.get(), 2, time));
        CheckRouter(db_, sqlite3_step(insert.get()));
      }
    }
    CheckRouter(db_, rc);
  }
}

bool AppDb::IsRouterMacNotifyEnabled(const std::uint8_t* mac, std::size_t count) {
  RequireOpen(db_);
  if (mac == nullptr || count == 0) return false;
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text.push_back(':');
    text += LowerHex(mac + i, 1);
  }
  RouterStatement query = PrepareRouter(db_, "SELECT notifyMacChanges FROM routerDevices WHERE mac = ?1;");
  CheckRouter(db_, sqlite3_bind_text(query.get(), 1, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
  const int rc = sqlite3_step(query.get());
  if (rc == SQLITE_ROW) return sqlite3_column_int64(query.get(), 0) != 0;
  CheckRouter(db_, rc);
  return !IsLocallyAdministeredMac(mac, count);
}

}  // namespace quill
