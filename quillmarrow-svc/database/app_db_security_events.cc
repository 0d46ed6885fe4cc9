// Recording and bounding the local-network security events. Repeated
// observations of one thing (category, interface, family, address, hardware
// address and subject) coalesce into one row: newer evidence counts an
// occurrence, a higher severity raises the row, and either reopens an
// acknowledged event. Every write leaves a notice for the desktop program.
#include <sqlite3.h>

#include <algorithm>
#include <string>

#include "common/service_log.h"
#include "database/app_db.h"
#include "database/db_text.h"
#include "database/sqlite_access.h"
#include "database/row_helpers.h"
#include "platform/clock.h"

namespace quill {

namespace {

constexpr std::int64_t kUnixToFileTimeSeconds = 11644473600;
constexpr auto kPruneInterval = std::chrono::seconds(300);
constexpr std::int64_t kRouterHistorySeconds = 7776000;  // 90 days

std::int64_t EvidenceWatermark(const LocalSecurityEvent& event) {
  if (event.evidenceTime > 0) return event.evidenceTime;
  return (event.lastSeen + kUnixToFileTimeSeconds) * 10'000'000;
}

void BindBlobOrNull(Statement& statement, int index, const std::uint8_t* bytes, std::size_t count) {
  if (count == 0) {
    statement.BindNull(index, u"Failed to bind security-event null blob");
  } else {
    statement.BindBlob(index, bytes, count);
  }
}

void BindIpAddr(Statement& statement, int index, const LocalSecurityEvent& event) {
  BindBlobOrNull(statement, index, event.ipAddr.data(), event.hasIpAddr ? AddressLength(event.addressFamily) : 0);
}

void BindMac(Statement& statement, int index, const std::array<std::uint8_t, 32>& mac, std::uint32_t length) {
  BindBlobOrNull(statement, index, mac.data(), std::min<std::size_t>(length, mac.size()));
}

void BindTextOrNull(Statement& statement, int index, const std::string& text) {
  if (text.empty()) {
    statement.BindNull(index, u"Failed to bind security-event null text");
  } else {
    statement.BindUtf8Text(index, text);
  }
}

void BindIdOrNull(Statement& statement, int index, std::int64_t id, std::u16string_view error,
                  std::u16string_view nullError) {
  if (id > 0) {
    statement.BindInt64(index, id, error);
  } else {
    statement.BindNull(index, nullError);
  }
}

struct StoredEvent {
  std::int64_t id = 0;
  std::int32_t severity = 0;
  std::int64_t evidenceTime = 0;
  bool acknowledged = false;
};

std::optional<StoredEvent> FindEvent(sqlite3* db, const LocalSecurityEvent& event) {
  Statement lookup(db,
                   "SELECT id, severity, evidenceTime, acknowledged FROM localSecurityEvents "
                   "WHERE category = ?1 AND interfaceIndex = ?2 AND addressFamily = ?3 AND ipAddr IS ?4 "
                   "AND macAddr IS ?5 AND subjectKey IS ?6 LIMIT 1;",
                   u"Failed to prepare security-event lookup");
  lookup.BindUtf8Text(1, event.category);
  lookup.BindInt64(2, event.interfaceIndex, u"Failed to bind security-event interface");
  lookup.BindInt64(3, event.addressFamily, u"Failed to bind security-event family");
  BindIpAddr(lookup, 4, event);
  BindMac(lookup, 5, event.macAddr, event.macLength);
  BindTextOrNull(lookup, 6, event.subjectKey);
  if (!lookup.Step(u"Failed to query security-event")) return std::nullopt;
  return StoredEvent{lookup.ColumnInt64(0), static_cast<std::int32_t>(lookup.ColumnInt64(1)), lookup.ColumnInt64(2),
                     lookup.ColumnInt64(3) != 0};
}

std::int64_t InsertEvent(sqlite3* db, const LocalSecurityEvent& event, std::int64_t watermark) {
  Statement insert(db,
                   "INSERT INTO localSecurityEvents(category, severity, firstSeen, lastSeen, occurrences, "
                   "interfaceIndex, addressFamily, ipAddr, macAddr, priorMacAddr, deviceId, subjectKey, detail, "
                   "evidenceTime, appIdentityId, evidenceWindowSeconds, evidenceRecordCount, evidenceAttemptCount, "
                   "evidenceRemoteCount) "
                   "VALUES(?1, ?2, ?3, ?3, 1, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17);",
                   u"Failed to prepare security-event insert");
  insert.BindUtf8Text(1, event.category);
  insert.BindInt64(2, event.severity, u"Failed to bind security-event severity");
  insert.BindInt64(3, event.lastSeen, u"Failed to bind security-event time");
  insert.BindInt64(4, event.interfaceIndex, u"Failed to bind security-event interface");
  insert.BindInt64(5, event.addressFamily, u"Failed to bind security-event family");
  BindIpAddr(insert, 6, event);
  BindMac(insert, 7, event.macAddr, event.macLength);
  BindMac(insert, 8, event.priorMacAddr, event.priorMacLength);
  BindIdOrNull(insert, 9, event.deviceId, u"Failed to bind security-event device",
               u"Failed to bind security-event null device");
  BindTextOrNull(insert, 10, event.subjectKey);
  insert.BindUtf8Text(11, event.detail);
  insert.BindInt64(12, watermark, u"Failed to bind security-event insert evidence watermark");
  BindIdOrNull(insert, 13, event.appIdentityId, u"Failed to bind security-event app identity",
               u"Failed to bind security-event null app identity");
  insert.BindInt64(14, event.evidenceWindowSeconds, u"Failed to bind security-event evidence window");
  insert.BindInt64(15, event.evidenceRecordCount, u"Failed to bind security-event record count");
  insert.BindInt64(16, event.evidenceAttemptCount, u"Failed to bind security-event attempt count");
  insert.BindInt64(17, event.evidenceRemoteCount, u"Failed to bind security-event remote count");
  insert.Step(u"Failed to insert security-event");
  return sqlite3_last_insert_rowid(db);
}

// A low-severity repeat of a serious event only counts an occurrence.
void TouchEvent(sqlite3* db, std::int64_t id, const LocalSecurityEvent& event, std::int64_t watermark) {
  Statement touch(db,
                  "UPDATE localSecurityEvents SET lastSeen = ?2, occurrences = occurrences + 1, "
                  "deviceId = COALESCE(?3, deviceId), evidenceTime = ?4 WHERE id = ?1;",
                  u"Failed to prepare security-event touch");
  touch.BindInt64(1, id, u"Failed to bind security-event touch id");
  touch.BindInt64(2, event.lastSeen, u"Failed to bind security-event touch time");
  BindIdOrNull(touch, 3, event.deviceId, u"Failed to bind security-event touch device",
               u"Failed to bind security-event touch null device");
  touch.BindInt64(4, watermark, u"Failed to bind security-event touch watermark");
  touch.Step(u"Failed to touch security-event");
}

// Newer evidence (?2 = 1) moves lastSeen and the evidence counts; newer
// evidence or a higher severity (?11 = 1) reopens the event and, when ?12
// = 1, replaces its detail.
void BumpEvent(sqlite3* db, std::int64_t id, const LocalSecurityEvent& event, const StoredEvent& stored,
               std::int64_t watermark) {
  const bool newer = watermark > stored.evidenceTime;
  const bool reopens = newer || event.severity > stored.severity;
  const bool keepsDetail = event.category == "portScan" && event.severity < stored.severity;
  Statement bump(db,
                 "UPDATE localSecurityEvents SET "
                 "lastSeen = CASE WHEN ?2 THEN ?3 ELSE lastSeen END, occurrences = occurrences + ?2, "
                 "appIdentityId = CASE WHEN ?2 THEN ?4 ELSE appIdentityId END, "
                 "evidenceWindowSeconds = CASE WHEN ?2 THEN ?5 ELSE evidenceWindowSeconds END, "
                 "evidenceRecordCount = CASE WHEN ?2 THEN ?6 ELSE evidenceRecordCount END, "
                 "evidenceAttemptCount = CASE WHEN ?2 THEN ?7 ELSE evidenceAttemptCount END, "
                 "evidenceRemoteCount = CASE WHEN ?2 THEN ?8 ELSE evidenceRemoteCount END, "
                 "priorMacAddr = ?9, deviceId = COALESCE(?10, deviceId), severity = ?13, evidenceTime = ?14, "
                 "acknowledged = CASE WHEN ?11 THEN 0 ELSE acknowledged END, "
                 "detail = CASE WHEN ?11 AND ?12 THEN ?15 ELSE detail END WHERE id = ?1;",
                 u"Failed to prepare security-event bump");
  bump.BindInt64(1, id, u"Failed to bind security-event bump id");
  bump.BindInt64(2, newer ? 1 : 0, u"Failed to bind security-event bump time");
  bump.BindInt64(3, event.lastSeen, u"Failed to bind security-event bump time");
  BindIdOrNull(bump, 4, event.appIdentityId, u"Failed to bind security-event app identity",
               u"Failed to bind security-event null app identity");
  bump.BindInt64(5, event.evidenceWindowSeconds, u"Failed to bind security-event evidence window");
  bump.BindInt64(6, event.evidenceRecordCount, u"Failed to bind security-event record count");
  bump.BindInt64(7, event.evidenceAttemptCount, u"Failed to bind security-event attempt count");
  bump.BindInt64(8, event.evidenceRemoteCount, u"Failed to bind security-event remote count");
  BindMac(bump, 9, event.priorMacAddr, event.priorMacLength);
  BindIdOrNull(bump, 10, event.deviceId, u"Failed to bind security-event bump device",
               u"Failed to bind security-event bump null device");
  bump.BindInt64(11, reopens ? 1 : 0, u"Failed to bind security-event bump severity");
  bump.BindInt64(12, keepsDetail ? 0 : 1, u"Failed to bind security-event bump severity");
  bump.BindInt64(13, std::max(stored.severity, event.severity), u"Failed to bind security-event bump severity");
  bump.BindInt64(14, std::max(stored.evidenceTime, watermark), u"Failed to bind security-event evidence watermark");
  bump.BindUtf8Text(15, event.detail);
  bump.Step(u"Failed to bump security-event");
}

std::int32_t ClampInt(std::int32_t value, std::int32_t low, std::int32_t high) {
  return std::clamp(value, low, high);
}

}  // namespace

SecurityEventWrite AppDb::RecordSecurityEvent(const LocalSecurityEvent& event) {
  const std::int64_t watermark = EvidenceWatermark(event);
  const auto notifies = [&](std::int32_t severity) {
    if (event.category == "gatewayMacChange") {
      return IsRouterMacNotifyEnabled(event.priorMacAddr.data(),
                                      std::min<std::size_t>(event.priorMacLength, event.priorMacAddr.size()));
    }
    return severity >= kNotifySeverity;
  };
  const std::optional<StoredEvent> stored = FindEvent(db_, event);
  if (!stored) {
    const std::int64_t id = InsertEvent(db_, event, watermark);
    securityEventNotices_.push_back({id, event.category, event.severity, true, true, notifies(event.severity)});
    ServiceLog::Warn("Local-network security event: category={} severity={} {}", event.category, event.severity,
                     event.detail);
    return {id, true};
  }
  const bool newer = watermark > stored->evidenceTime;
  if (!newer && stored->severity >= event.severity) return {stored->id, false};
  if (newer && event.severity < kNotifySeverity && stored->severity >= kNotifySeverity) {
    TouchEvent(db_, stored->id, event, watermark);
    securityEventNotices_.push_back({stored->id, event.category, stored->severity, false, false, false});
    return {stored->id, true};
  }
  BumpEvent(db_, stored->id, event, *stored, watermark);
  const std::int32_t severity = std::max(stored->severity, event.severity);
  securityEventNotices_.push_back(
      {stored->id, event.category, severity, false, stored->acknowledged, notifies(severity)});
  return {stored->id, newer};
}

void AppDb::PruneSecurityEvents(std::int64_t now) {
  const auto steadyNow = platform::ClockSource::Current().SteadyNow();
  if (lastSecurityEventPrune_ && steadyNow - *lastSecurityEventPrune_ < kPruneInterval) return;
  lastSecurityEventPrune_ = steadyNow;

  ExecSql(db_,
          ("DELETE FROM routerKeyHistory WHERE observedAt<" + std::to_string(now - kRouterHistorySeconds) +
           " OR id NOT IN (SELECT id FROM routerKeyHistory ORDER BY observedAt DESC,id DESC LIMIT 5000);")
              .c_str(),
          u"Failed to prune router key history");
  const std::int64_t retentionDays = ClampInt(securityEventRetentionDays_, 1, 3650);
  const std::int64_t cap = ClampInt(securityEventMaxRows_, 500, 200000);
  ExecSql(db_,
          ("DELETE FROM localSecurityEvents WHERE muted = 0 AND lastSeen < " +
           std::to_string(now - retentionDays * kDaySeconds) + " AND NOT (severity >= 80 AND acknowledged = 0);")
              .c_str(),
          u"Failed to prune security events by age");

  std::int64_t count = 0;
  {
    Statement rows(db_, "SELECT COUNT(*) FROM localSecurityEvents WHERE muted = 0;",
                   u"Failed to prepare security-event row count");
    if (rows.Step(u"Failed to prepare security-event row count")) count = rows.ColumnInt64(0);
  }
  if (count <= cap) return;
  // Unacknowledged serious events go last; then acknowledged before open,
  // lower severity and older first.
  ExecSql(db_,
          ("DELETE FROM localSecurityEvents WHERE id IN (SELECT id FROM localSecurityEvents WHERE muted = 0 "
           "ORDER BY (severity >= 80 AND acknowledged = 0) ASC, acknowledged DESC, severity ASC, lastSeen ASC, "
           "id ASC LIMIT " +
           std::to_string(count - cap) + ");")
              .c_str(),
          u"Failed to prune security events by row cap");
  ServiceLog::Info("Non-muted local security events pruned to row cap; removed={} cap={}", count - cap, cap);
}

void AppDb::SetSecurityEventRetention(std::int32_t retentionDays, std::int32_t maxRows) {
  std::lock_guard lock(mutex_);
  securityEventRetentionDays_ = retentionDays;
  securityEventMaxRows_ = maxRows;
}

std::vector<SecurityEventNotice> AppDb::TakeSecurityEventNotices() {
  std::lock_guard lock(mutex_);
  return std::exchange(securityEventNotices_, {});
}

}  // namespace quill
