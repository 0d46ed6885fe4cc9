#include "database/router_key_observation_rows.h"

#include <algorithm>

#include "database/router_key_rows.h"
#include "database/router_sql.h"

namespace quill {

namespace {

constexpr std::int64_t kMaxRouterKeys = 4096;
constexpr std::int64_t kEvictedRouterKeys = 64;
constexpr std::int64_t kMaxPresenters = 8;
constexpr std::int64_t kHistorySeconds = 7776000;  // 90 days
constexpr std::int64_t kHistoryRows = 5000;
constexpr std::int64_t kFileTimeUnitsPerSecond = 10'000'000;

std::string SelectKeys(const char* rest) { return std::string("SELECT ") + kRouterKeyColumns + " FROM routerKeys " + rest; }

}  // namespace

RouterKeyMap LoadEndpointKeys(sqlite3* db, const std::string& mac, const std::string& protocol, std::uint16_t port) {
  RouterStatement query(db, SelectKeys("WHERE mac = ?1 AND protocol = ?2 AND port = ?3;").c_str());
  query.Bind(1, mac).Bind(2, protocol).Bind(3, std::int64_t{port});
  RouterKeyMap keys;
  for (RouterKeyRecord& key : ReadRouterKeyRows(query)) {
    std::string keyType = key.keyType;
    keys.emplace(std::move(keyType), std::move(key));
  }
  return keys;
}

std::optional<std::string> FindPreviousKeyMac(sqlite3* db, const RouterEndpoint& endpoint, const std::string& keyType,
                                              const std::string& fingerprint) {
  RouterStatement query(db,
                        "SELECT mac FROM routerKeys WHERE protocol = ?1 AND port = ?2 AND keyType = ?3 "
                        "AND (fingerprint = ?4 OR lastObserved = ?4) AND mac <> ?5 "
                        "ORDER BY lastSeen DESC, id DESC LIMIT 1;");
  query.Bind(1, endpoint.protocol)
      .Bind(2, std::int64_t{endpoint.port})
      .Bind(3, keyType)
      .Bind(4, fingerprint)
      .Bind(5, endpoint.mac);
  if (!query.Step()) return std::nullopt;
  return query.Text(0);
}

std::vector<RouterKeyRecord> FindPreviousPresenters(sqlite3* db, const std::string& mac,
                                                    const std::string& fingerprint) {
  RouterStatement query(db, SelectKeys("WHERE mac <> ?1 AND (fingerprint = ?2 OR lastObserved = ?2) "
                                       "ORDER BY lastSeen DESC, id DESC LIMIT ?3;")
                                .c_str());
  query.Bind(1, mac).Bind(2, fingerprint).Bind(3, kMaxPresenters);
  return ReadRouterKeyRows(query);
}

void EvictOldestKeysWhenFull(sqlite3* db) {
  RouterStatement count(db, "SELECT COUNT(*) FROM routerKeys;");
  if (!count.Step() || count.Int64(0) < kMaxRouterKeys) return;
  constexpr const char* kOldest = "SELECT id FROM routerKeys ORDER BY lastSeen ASC, id ASC LIMIT ?1";
  RouterStatement(db, (std::string("DELETE FROM routerKeyHistory WHERE keyId IN (") + kOldest + ");").c_str())
      .Bind(1, kEvictedRouterKeys)
      .Run();
  RouterStatement(db, (std::string("DELETE FROM routerKeys WHERE id IN (") + kOldest + ");").c_str())
      .Bind(1, kEvictedRouterKeys)
      .Run();
}

bool AddToObservedKeyLedger(sqlite3* db, const std::string& fingerprint, std::int64_t time) {
  RouterStatement(db, "INSERT OR IGNORE INTO routerObservedKeys(fingerprint, firstSeen) VALUES(?1, ?2);")
      .Bind(1, fingerprint)
      .Bind(2, time)
      .Run();
  return sqlite3_changes(db) > 0;
}

bool IsRouterDetectionDisabled(sqlite3* db, const std::string& category) {
  RouterStatement query(db, "SELECT enabled FROM routerDetectionSettings WHERE category = ?1;");
  return query.Bind(1, category).Step() && query.Int64(0) == 0;
}

std::int64_t NextRouterEvidenceTime(sqlite3* db, const std::string& category, const std::string& subjectKey,
                                    std::int64_t time) {
  RouterStatement query(db,
                        "SELECT COALESCE(MAX(evidenceTime), 0) FROM localSecurityEvents "
                        "WHERE category = ?1 AND subjectKey = ?2;");
  query.Bind(1, category).Bind(2, subjectKey).Step();
  return std::max(time * kFileTimeUnitsPerSecond, query.Int64(0) + 1);
}

void SaveRouterKeyEvidence(sqlite3* db, std::int64_t eventId, std::int64_t keyId, const std::string& category,
                           const std::string& evidenceJson) {
  RouterStatement(db,
                  "INSERT INTO routerKeyEvidence(eventId, keyId, category, evidenceJson) VALUES(?1, ?2, ?3, ?4) "
                  "ON CONFLICT(eventId) DO UPDATE SET evidenceJson = excluded.evidenceJson;")
      .Bind(1, eventId)
      .Bind(2, keyId)
      .Bind(3, category)
      .Bind(4, evidenceJson)
      .Run();
}

void PruneRouterKeyHistory(sqlite3* db, std::int64_t time) {
  RouterStatement(db, "DELETE FROM routerKeyHistory WHERE observedAt < ?1;").Bind(1, time - kHistorySeconds).Run();
  // Counting first spares the sort of every row on the usual call, which
  // removes nothing.
  RouterStatement count(db, "SELECT COUNT(*) FROM routerKeyHistory;");
  if (!count.Step() || count.Int64(0) <= kHistoryRows) return;
  RouterStatement(db,
                  "DELETE FROM routerKeyHistory WHERE id NOT IN "
                  "(SELECT id FROM routerKeyHistory ORDER BY observedAt DESC, id DESC LIMIT ?1);")
      .Bind(1, kHistoryRows)
      .Run();
}

}  // namespace quill
