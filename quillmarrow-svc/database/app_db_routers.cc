// Router storage: the backfill of observed fingerprints from stored
// evidence, the remembered routers with their MAC-change choice, the
// monitoring settings and the per-category detection switches.
#include <algorithm>
#include <array>
#include <mutex>
#include <stdexcept>
#include <string>

#include "database/app_db.h"
#include "database/db_text.h"
#include "database/router_sql.h"
#include "platform/text.h"
#include "router/router_json.h"
#include "router/router_settings.h"

namespace quill {

namespace {

constexpr std::array<std::u16string_view, 4> kFingerprintMembers = {u"fingerprint", u"lastObserved",
                                                                    u"priorFingerprint", u"previousFingerprint"};
constexpr std::array<std::string_view, 6> kRouterDetectionCategories = {
    "routerKeyFirstObserved", "routerSshAvailable",   "routerSshEnabled",
    "routerSshKeyObserved",   "routerSshKeyChanged", "routerTlsKeyObserved"};

// The second character of the MAC text decides: locally administered
// addresses get no MAC-change announcements by default.
std::int64_t DefaultNotifyMacChanges(std::string_view mac) {
  return mac.size() > 1 && std::string_view("2367abefABEF").find(mac[1]) != std::string_view::npos ? 0 : 1;
}

std::string AddressesJson(const GatewayRouter& router) {
  platform::JsonArray addresses;
  for (const std::string& address : router.addresses) {
    addresses.Append(platform::JsonValue::CreateStringValue(platform::Utf8ToUtf16(address)));
  }
  return platform::Utf16ToUtf8(addresses.Stringify());
}

}  // namespace

void AppDb::BackfillRouterObservedKeys() {
  RequireRouterStorageOpen(db_);
  RouterStatement insert(
      db_, "INSERT INTO routerObservedKeys(fingerprint, firstSeen) VALUES(?1, ?2) ON CONFLICT(fingerprint) DO NOTHING;");
  for (const char* sql : {"SELECT observedAt, evidenceJson FROM routerKeyHistory ORDER BY id;",
                          "SELECT s.firstSeen, e.evidenceJson FROM routerKeyEvidence e "
                          "JOIN localSecurityEvents s ON s.id = e.eventId ORDER BY e.eventId;"}) {
    RouterStatement rows(db_, sql);
    while (rows.Step()) {
      const std::int64_t time = rows.Int64(0);
      const platform::JsonObject evidence = ParseRouterJson(rows.Text(1));
      for (std::u16string_view member : kFingerprintMembers) {
        const std::optional<std::u16string> value = evidence.GetNamedString(member);
        if (!value || value->empty()) continue;
        insert.Reset();
        insert.Bind(1, platform::Utf16ToUtf8(*value)).Bind(2, time).Run();
      }
    }
  }
}

bool AppDb::IsRouterMacNotifyEnabled(const std::uint8_t* mac, std::size_t count) {
  RequireRouterStorageOpen(db_);
  if (mac == nullptr || count == 0) return false;
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text.push_back(':');
    text += LowerHex(mac + i, 1);
  }
  RouterStatement query(db_, "SELECT notifyMacChanges FROM routerDevices WHERE mac = ?1;");
  if (query.Bind(1, text).Step()) return query.Int64(0) != 0;
  return !IsLocallyAdministeredMac(mac, count);
}

void AppDb::UpsertRouterDevices(const std::vector<GatewayRouter>& routers) {
  std::lock_guard lock(mutex_);
  RequireRouterStorageOpen(db_);
  RouterTransaction transaction(db_);
  const std::int64_t now = RouterNowUnixSeconds();
  RouterStatement upsert(db_,
                         "INSERT INTO routerDevices(mac, deviceId, deviceName, addressesJson, firstSeen, lastSeen, "
                         "notifyMacChanges) VALUES(?1, ?2, ?3, ?4, ?5, ?5, ?6) ON CONFLICT(mac) DO UPDATE SET "
                         "deviceId = excluded.deviceId, deviceName = excluded.deviceName, "
                         "addressesJson = excluded.addressesJson, lastSeen = excluded.lastSeen;");
  for (const GatewayRouter& router : routers) {
    if (!router.reachable || router.mac.size() <= 1) continue;
    upsert.Reset();
    upsert.Bind(1, router.mac)
        .Bind(2, router.deviceId)
        .Bind(3, router.deviceName)
        .Bind(4, AddressesJson(router))
        .Bind(5, now)
        .Bind(6, DefaultNotifyMacChanges(router.mac))
        .Run();
  }
  transaction.Commit();
}

void AppDb::SetRouterMacNotifications(const std::string& mac, bool enabled) {
  std::lock_guard lock(mutex_);
  RequireRouterStorageOpen(db_);
  RouterStatement update(db_, "UPDATE routerDevices SET notifyMacChanges = ?2 WHERE mac = ?1;");
  update.Bind(1, mac).Bind(2, std::int64_t{enabled ? 1 : 0}).Run();
  if (sqlite3_changes(db_) == 0) {
    throw std::invalid_argument("This gateway is no longer remembered. Refresh its details.");
  }
}

RouterSettings AppDb::GetRouterSettings() {
  std::lock_guard lock(mutex_);
  RequireRouterStorageOpen(db_);
  RouterStatement query(db_, "SELECT settingsJson FROM routerSettings WHERE id = 1;");
  if (!query.Step()) return RouterSettings{};
  return RouterSettingsFromJson(ParseRouterJson(query.Text(0)));
}

void AppDb::SaveRouterSettings(const RouterSettings& settings) {
  const std::string text = platform::Utf16ToUtf8(RouterSettingsToJson(settings).Stringify());
  std::lock_guard lock(mutex_);
  RequireRouterStorageOpen(db_);
  RouterStatement(db_,
                  "INSERT INTO routerSettings(id, settingsJson) VALUES(1, ?1) "
                  "ON CONFLICT(id) DO UPDATE SET settingsJson = excluded.settingsJson;")
      .Bind(1, text)
      .Run();
}

void AppDb::SetRouterDetectionEnabled(const std::string& category, bool enabled) {
  if (std::find(kRouterDetectionCategories.begin(), kRouterDetectionCategories.end(), category) ==
      kRouterDetectionCategories.end()) {
    throw std::invalid_argument("Unknown router detection type.");
  }
  std::lock_guard lock(mutex_);
  RequireRouterStorageOpen(db_);
  RouterStatement(db_,
                  "INSERT INTO routerDetectionSettings(category, enabled) VALUES(?1, ?2) "
                  "ON CONFLICT(category) DO UPDATE SET enabled = excluded.enabled;")
      .Bind(1, category)
      .Bind(2, std::int64_t{enabled ? 1 : 0})
      .Run();
}

}  // namespace quill
