// The "router.status" document: settings, one page of keys and remembered
// routers, the switched-off detections and, on the first page, one key's
// history.
#include <mutex>
#include <stdexcept>
#include <string>

#include "database/app_db.h"
#include "database/router_key_rows.h"
#include "platform/text.h"
#include "router/router_json.h"
#include "router/router_record_json.h"
#include "router/router_settings.h"

namespace quill {

namespace {

constexpr std::int64_t kMaxRouterPageOffset = 16384;
constexpr std::int64_t kRouterPageSize = 32;
constexpr std::int64_t kRouterHistoryLimit = 50;

platform::JsonObject StoredSettings(sqlite3* db) {
  RouterStatement query(db, "SELECT settingsJson FROM routerSettings WHERE id = 1;");
  if (!query.Step()) return RouterSettingsToJson(RouterSettings{});
  return ParseRouterJson(query.Text(0));
}

// One page of key forms; true when more follow.
bool AppendKeyPage(sqlite3* db, std::int64_t offset, platform::JsonArray& keys) {
  RouterStatement query(
      db, (std::string("SELECT ") + kRouterKeyColumns + " FROM routerKeys ORDER BY id LIMIT ?1 OFFSET ?2;").c_str());
  query.Bind(1, kRouterPageSize + 1).Bind(2, offset);
  const std::vector<RouterKeyRecord> rows = ReadRouterKeyRows(query);
  for (std::size_t i = 0; i < rows.size() && i < static_cast<std::size_t>(kRouterPageSize); ++i) {
    keys.Append(platform::JsonValue::FromObject(RouterKeyToJson(rows[i])));
  }
  return rows.size() > static_cast<std::size_t>(kRouterPageSize);
}

// The device id holds only while that device is live and its best hardware
// address is still the router's.
bool AppendRouterPage(sqlite3* db, std::int64_t offset, platform::JsonArray& routers) {
  RouterStatement query(db,
                        "SELECT r.mac, COALESCE(d.id, 0), r.deviceName, r.addressesJson, r.firstSeen, r.lastSeen, "
                        "r.notifyMacChanges FROM routerDevices r LEFT JOIN localDevices d ON d.id = r.deviceId "
                        "AND d.status = 'live' AND lower(hex(d.bestMacAddr)) = lower(replace(r.mac, ':', '')) "
                        "ORDER BY r.mac LIMIT ?1 OFFSET ?2;");
  query.Bind(1, kRouterPageSize + 1).Bind(2, offset);
  std::int64_t count = 0;
  while (query.Step()) {
    if (++count > kRouterPageSize) return true;
    platform::JsonObject router;
    SetJsonString(router, u"mac", query.Text(0));
    SetJsonNumber(router, u"deviceId", query.Int64(1));
    SetJsonString(router, u"deviceName", query.Text(2));
    const std::string addresses = query.Text(3);
    if (addresses.size() > kMaxRouterJsonBytes) throw std::invalid_argument(std::string(kRouterJsonTooLargeText));
    router.Insert(u"addresses", platform::JsonValue::FromArray(platform::JsonArray::Parse(
                                    platform::Utf8ToUtf16(addresses))));
    SetJsonNumber(router, u"firstSeen", query.Int64(4));
    SetJsonNumber(router, u"lastSeen", query.Int64(5));
    SetJsonBool(router, u"notifyMacChanges", query.Int64(6) != 0);
    routers.Append(platform::JsonValue::FromObject(router));
  }
  return false;
}

platform::JsonArray DisabledTypes(sqlite3* db) {
  platform::JsonArray types;
  RouterStatement query(db, "SELECT category FROM routerDetectionSettings WHERE enabled = 0 ORDER BY category;");
  while (query.Step()) types.Append(platform::JsonValue::CreateStringValue(platform::Utf8ToUtf16(query.Text(0))));
  return types;
}

platform::JsonArray KeyHistory(sqlite3* db, std::int64_t keyId) {
  platform::JsonArray history;
  RouterStatement query(db,
                        "SELECT evidenceJson FROM routerKeyHistory WHERE keyId = ?1 "
                        "ORDER BY observedAt DESC, id DESC LIMIT ?2;");
  query.Bind(1, keyId).Bind(2, kRouterHistoryLimit);
  while (query.Step()) history.Append(platform::JsonValue::FromObject(ParseRouterJson(query.Text(0))));
  return history;
}

}  // namespace

std::string AppDb::GetRouterStatusJson(std::int64_t keyId, std::int64_t offset) {
  if (offset < 0 || offset > kMaxRouterPageOffset) throw std::invalid_argument("Invalid router key page.");
  std::lock_guard lock(mutex_);
  RequireRouterStorageOpen(db_);
  platform::JsonObject status;
  status.Insert(u"settings", platform::JsonValue::FromObject(StoredSettings(db_)));
  platform::JsonArray routers;
  platform::JsonArray keys;
  const bool moreKeys = AppendKeyPage(db_, offset, keys);
  const bool moreRouters = AppendRouterPage(db_, offset, routers);
  status.Insert(u"rememberedRouters", platform::JsonValue::FromArray(routers));
  status.Insert(u"keys", platform::JsonValue::FromArray(keys));
  status.Insert(u"disabledTypes", platform::JsonValue::FromArray(DisabledTypes(db_)));
  status.Insert(u"history", platform::JsonValue::FromArray(keyId > 0 && offset == 0 ? KeyHistory(db_, keyId)
                                                                                     : platform::JsonArray()));
  SetJsonNumber(status, u"nextOffset", moreKeys || moreRouters ? offset + kRouterPageSize : -1);
  return platform::Utf16ToUtf8(status.Stringify());
}

}  // namespace quill
