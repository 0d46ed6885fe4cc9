// Router storage of keys: the building blocks of the key recorder, the
// key list, accepting a changed key and forgetting a router.
#include <mutex>
#include <stdexcept>
#include <string>

#include "database/app_db.h"
#include "database/router_key_rows.h"
#include "platform/text.h"
#include "router/router_json.h"
#include "router/router_record_json.h"

namespace quill {

namespace {

RouterKeyRecord KeyFromRow(const RouterStatement& row) {
  RouterKeyRecord key;
  key.id = row.Int64(0);
  key.mac = row.Text(1);
  key.protocol = row.Text(2);
  key.port = static_cast<std::uint16_t>(row.Int64(3));
  key.keyType = row.Text(4);
  key.fingerprint = row.Text(5);
  key.lastObserved = row.Text(6);
  key.revision = row.Int64(7);
  key.firstSeen = row.Int64(8);
  key.lastSeen = row.Int64(9);
  key.address = row.Text(10);
  key.deviceId = row.Int64(11);
  key.certificate = row.Text(12);
  return key;
}

}  // namespace

std::vector<RouterKeyRecord> ReadRouterKeyRows(RouterStatement& rows) {
  std::vector<RouterKeyRecord> keys;
  while (rows.Step()) keys.push_back(KeyFromRow(rows));
  return keys;
}

RouterKeyRecord AppDb::ReadRouterKey(std::int64_t keyId) {
  RequireRouterStorageOpen(db_);
  RouterStatement query(db_, (std::string("SELECT ") + kRouterKeyColumns + " FROM routerKeys WHERE id = ?1;").c_str());
  if (!query.Bind(1, keyId).Step()) throw std::invalid_argument("Router key no longer exists.");
  return KeyFromRow(query);
}

void AppDb::SaveRouterKey(RouterKeyRecord& key) {
  RequireRouterStorageOpen(db_);
  if (key.id != 0) {
    RouterStatement(db_,
                    "UPDATE routerKeys SET mac = ?2, fingerprint = ?3, lastObserved = ?4, revision = ?5, "
                    "lastSeen = ?6, address = ?7, deviceId = ?8, certificate = ?9 WHERE id = ?1;")
        .Bind(1, key.id)
        .Bind(2, key.mac)
        .Bind(3, key.fingerprint)
        .Bind(4, key.lastObserved)
        .Bind(5, key.revision)
        .Bind(6, key.lastSeen)
        .Bind(7, key.address)
        .Bind(8, key.deviceId)
        .Bind(9, key.certificate)
        .Run();
    return;
  }
  RouterStatement(db_,
                  "INSERT INTO routerKeys(mac, protocol, port, keyType, fingerprint, lastObserved, revision, "
                  "firstSeen, lastSeen, address, deviceId, certificate) "
                  "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12);")
      .Bind(1, key.mac)
      .Bind(2, key.protocol)
      .Bind(3, std::int64_t{key.port})
      .Bind(4, key.keyType)
      .Bind(5, key.fingerprint)
      .Bind(6, key.lastObserved)
      .Bind(7, key.revision)
      .Bind(8, key.firstSeen)
      .Bind(9, key.lastSeen)
      .Bind(10, key.address)
      .Bind(11, key.deviceId)
      .Bind(12, key.certificate)
      .Run();
  key.id = sqlite3_last_insert_rowid(db_);
}

void AppDb::InsertRouterKeyHistory(std::int64_t keyId, std::int64_t observedAt, const platform::JsonObject& evidence) {
  RequireRouterStorageOpen(db_);
  RouterStatement(db_, "INSERT INTO routerKeyHistory(keyId, observedAt, evidenceJson) VALUES(?1, ?2, ?3);")
      .Bind(1, keyId)
      .Bind(2, observedAt)
      .Bind(3, platform::Utf16ToUtf8(evidence.Stringify()))
      .Run();
}

std::vector<RouterKeyRecord> AppDb::ListRouterKeys() {
  std::lock_guard lock(mutex_);
  RequireRouterStorageOpen(db_);
  RouterStatement rows(db_, (std::string("SELECT ") + kRouterKeyColumns + " FROM routerKeys ORDER BY id;").c_str());
  return ReadRouterKeyRows(rows);
}

void AppDb::AcceptRouterKey(std::int64_t keyId, const std::string& fingerprint, std::int64_t revision) {
  std::lock_guard lock(mutex_);
  RouterKeyRecord key = ReadRouterKey(keyId);
  if (revision != key.revision || fingerprint.empty() || fingerprint != key.lastObserved ||
      fingerprint == key.fingerprint) {
    throw std::invalid_argument("Router key changed or is not confirmed; refresh before accepting it.");
  }
  const std::string previous = key.fingerprint;
  key.fingerprint = fingerprint;
  key.revision += 1;
  RouterTransaction transaction(db_);
  RouterStatement(db_, "UPDATE routerKeys SET fingerprint = ?2, revision = ?3 WHERE id = ?1;")
      .Bind(1, key.id)
      .Bind(2, key.fingerprint)
      .Bind(3, key.revision)
      .Run();
  const std::int64_t now = RouterNowUnixSeconds();
  platform::JsonObject evidence = RouterKeyToJson(key);
  SetJsonString(evidence, u"action", "accepted");
  SetJsonString(evidence, u"previousFingerprint", previous);
  SetJsonNumber(evidence, u"decisionAt", now);
  InsertRouterKeyHistory(key.id, now, evidence);
  transaction.Commit();
}

void AppDb::ForgetRouter(const std::string& mac, bool isCurrentGateway) {
  std::lock_guard lock(mutex_);
  RequireRouterStorageOpen(db_);
  RouterTransaction transaction(db_);
  if (isCurrentGateway) {
    RouterStatement unreviewed(db_,
                               "SELECT 1 FROM routerKeys WHERE mac = ?1 AND lastObserved <> '' "
                               "AND lastObserved <> fingerprint LIMIT 1;");
    if (unreviewed.Bind(1, mac).Step()) {
      throw std::invalid_argument("Review the observed key change before forgetting this router.");
    }
  }
  RouterStatement(db_, "DELETE FROM routerKeyHistory WHERE keyId IN (SELECT id FROM routerKeys WHERE mac = ?1);")
      .Bind(1, mac)
      .Run();
  RouterStatement(db_, "DELETE FROM routerKeys WHERE mac = ?1;").Bind(1, mac).Run();
  if (!isCurrentGateway) RouterStatement(db_, "DELETE FROM routerDevices WHERE mac = ?1;").Bind(1, mac).Run();
  transaction.Commit();
}

}  // namespace quill
