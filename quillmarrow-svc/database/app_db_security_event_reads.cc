// Reading the security events and the user's changes to them: acknowledge,
// mute and the stored analysis; and the counts and pending ids that the
// event list adds. A failed read raises rather than return a shortened
// list that would look complete.
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <string>

#include "database/app_db.h"
#include "database/device_display_name.h"
#include "database/sqlite_access.h"
#include "platform/error.h"

namespace quill {

namespace {

constexpr char kEventColumns[] =
    "SELECT e.id, e.category, e.severity, e.firstSeen, e.lastSeen, e.occurrences, e.interfaceIndex, "
    "e.addressFamily, e.ipAddr, e.macAddr, e.priorMacAddr, COALESCE(e.deviceId, 0), e.detail, e.acknowledged, "
    "e.subjectKey, e.muted, e.analysisStatus, e.analysisJson, e.analysisSource, COALESCE(e.analyzedAt, 0), "
    "e.evidenceTime, COALESCE(e.appIdentityId, 0), e.evidenceWindowSeconds, e.evidenceRecordCount, "
    "e.evidenceAttemptCount, e.evidenceRemoteCount, COALESCE(r.evidenceJson, '') "
    "FROM localSecurityEvents e LEFT JOIN routerKeyEvidence r ON r.eventId = e.id ";

LocalSecurityEventRecord EventOf(const Statement& row) {
  LocalSecurityEventRecord event;
  event.id = row.ColumnInt64(0);
  event.category = row.ColumnUtf8(1);
  event.severity = static_cast<std::int32_t>(row.ColumnInt64(2));
  event.firstSeen = row.ColumnInt64(3);
  event.lastSeen = row.ColumnInt64(4);
  event.occurrences = row.ColumnInt64(5);
  event.interfaceIndex = static_cast<std::uint32_t>(row.ColumnInt64(6));
  event.addressFamily = static_cast<std::int32_t>(row.ColumnInt64(7));
  event.hasIpAddr = ReadBlobColumn16(row, 8, event.ipAddr) > 0;
  event.macLength = static_cast<std::uint32_t>(ReadBlobColumn32(row, 9, event.macAddr));
  event.priorMacLength = static_cast<std::uint32_t>(ReadBlobColumn32(row, 10, event.priorMacAddr));
  event.deviceId = row.ColumnInt64(11);
  event.detail = row.ColumnUtf8(12);
  event.acknowledged = row.ColumnInt64(13) != 0;
  event.subjectKey = row.ColumnUtf8(14);
  event.muted = row.ColumnInt64(15) != 0;
  event.analysisStatus = static_cast<std::int32_t>(row.ColumnInt64(16));
  event.analysisJson = row.ColumnUtf8(17);
  event.analysisSource = static_cast<std::int32_t>(row.ColumnInt64(18));
  event.analyzedAt = row.ColumnInt64(19);
  event.evidenceTime = row.ColumnInt64(20);
  event.appIdentityId = row.ColumnInt64(21);
  event.evidenceWindowSeconds = static_cast<std::int32_t>(row.ColumnInt64(22));
  event.evidenceRecordCount = row.ColumnInt64(23);
  event.evidenceAttemptCount = row.ColumnInt64(24);
  event.evidenceRemoteCount = row.ColumnInt64(25);
  event.routerEvidence = row.ColumnUtf8(26);
  return event;
}

std::int64_t UpdateEach(sqlite3* db, const std::vector<std::int64_t>& ids, const char* sql,
                        std::u16string_view prepareError, std::u16string_view bindError,
                        std::u16string_view stepError, const std::function<void(Statement&)>& bindMore) {
  if (ids.empty()) return 0;
  Statement update(db, sql, prepareError);
  std::int64_t changed = 0;
  for (std::int64_t id : ids) {
    update.Reset();
    update.BindInt64(1, id, bindError);
    bindMore(update);
    update.Step(stepError);
    changed += sqlite3_changes(db);
  }
  return changed;
}

}  // namespace

std::vector<LocalSecurityEventRecord> AppDb::ReadSecurityEvents(std::string_view where,
                                                                std::u16string_view prepareError,
                                                                const std::function<void(Statement&)>& bind) {
  Statement query(db_, std::string(kEventColumns) + std::string(where), prepareError);
  bind(query);
  std::vector<LocalSecurityEventRecord> events;
  while (query.Step(u"Failed to read security-event list")) events.push_back(EventOf(query));
  std::map<std::int64_t, std::string> names;
  for (LocalSecurityEventRecord& event : events) {
    if (event.deviceId <= 0) continue;
    auto [name, added] = names.try_emplace(event.deviceId);
    if (added) name->second = ReadDeviceTexts(db_, event.deviceId).displayName;
    event.deviceName = name->second;
  }
  return events;
}

std::vector<LocalSecurityEventRecord> AppDb::GetSecurityEvents(std::int32_t minSeverity, std::int32_t maxSeverity,
                                                               std::int32_t limit) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return {};
  return ReadSecurityEvents("WHERE e.severity >= ?1 AND e.severity <= ?2 ORDER BY e.lastSeen DESC LIMIT ?3;",
                            u"Failed to prepare security-event list", [&](Statement& query) {
                              query.BindInt64(1, minSeverity, u"Failed to bind security-event list");
                              query.BindInt64(2, maxSeverity, u"Failed to bind security-event list");
                              query.BindInt64(3, std::clamp(limit, 1, 5000), u"Failed to bind security-event list");
                            });
}

std::vector<LocalSecurityEventRecord> AppDb::GetDeviceSecurityEvents(std::int64_t deviceId) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr || deviceId <= 0) return {};
  return ReadSecurityEvents("WHERE e.deviceId = ?1 ORDER BY e.lastSeen DESC LIMIT 50;",
                            u"Failed to prepare security-event list", [&](Statement& query) {
    query.BindInt64(1, deviceId, u"Failed to bind security-event list");
  });
}

std::optional<LocalSecurityEventRecord> AppDb::GetSecurityEvent(std::int64_t id) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return std::nullopt;
  std::vector<LocalSecurityEventRecord> events = ReadSecurityEvents(
      "WHERE e.id = ?1 LIMIT 1;", u"Failed to prepare security-event lookup by id", [&](Statement& query) { query.BindInt64(1, id, u"Failed to bind security-event id"); });
  if (events.empty()) return std::nullopt;
  return std::move(events.front());
}

std::int64_t AppDb::AcknowledgeSecurityEvents(const std::vector<std::int64_t>& ids) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return 0;
  return UpdateEach(db_, ids, "UPDATE localSecurityEvents SET acknowledged = 1 WHERE id = ?1;",
                    u"Failed to prepare security-event acknowledge", u"Failed to bind security-event acknowledge id",
                    u"Failed to acknowledge security-event", [](Statement&) {});
}

std::int64_t AppDb::MuteSecurityEvents(const std::vector<std::int64_t>& ids, bool muted) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return 0;
  return UpdateEach(db_, ids, "UPDATE localSecurityEvents SET muted = ?2 WHERE id = ?1;",
                    u"Failed to prepare security-event mute", u"Failed to bind security-event mute id",
                    u"Failed to mute security-event", [muted](Statement& update) {
                      update.BindInt64(2, muted ? 1 : 0, u"Failed to bind security-event mute flag");
                    });
}

bool AppDb::SetSecurityEventAnalysis(std::int64_t id, std::int32_t analysisStatus, std::string_view analysisJson,
                                     std::int64_t analyzedAt) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr || id <= 0) return false;
  Statement update(db_,
                   "UPDATE localSecurityEvents SET analysisStatus = ?2, analysisJson = ?3, analysisSource = ?4, "
                   "analyzedAt = ?5 WHERE id = ?1;",
                   u"Failed to prepare security-event analysis update");
  update.BindInt64(1, id, u"Failed to bind security-event analysis id");
  update.BindInt64(2, analysisStatus, u"Failed to bind security-event analysis status");
  update.BindUtf8Text(3, analysisJson);
  update.BindInt64(4, 1, u"Failed to bind security-event analysis source");
  update.BindInt64(5, analyzedAt, u"Failed to bind security-event analysis time");
  update.Step(u"Failed to update security-event analysis");
  return sqlite3_changes(db_) > 0;
}

SecurityEventCounts AppDb::CountInformationEvents() {
  std::lock_guard lock(mutex_);
  SecurityEventCounts counts;
  if (db_ == nullptr) return counts;
  const std::string sql =
      "SELECT COUNT(*), SUM(CASE WHEN acknowledged = 0 AND muted = 0 THEN 1 ELSE 0 END) FROM localSecurityEvents "
      "WHERE severity < " + std::to_string(kNotifySeverity) + ";";
  try {
    Statement query(db_, sql, u"Failed to prepare security-event counts");
    if (query.Step(u"Failed to count security events")) {
      counts.total = query.ColumnInt64(0);
      counts.unacknowledged = query.ColumnInt64(1);
    }
  } catch (const platform::HresultError&) {
    return SecurityEventCounts{};
  }
  return counts;
}

std::vector<std::int64_t> AppDb::GetUnacknowledgedSecurityEventIds() {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return {};
  Statement query(db_, "SELECT id FROM localSecurityEvents WHERE acknowledged = 0 AND muted = 0 ORDER BY id;",
                  u"Failed to prepare pending security events");
  std::vector<std::int64_t> ids;
  while (query.Step(u"Failed to query pending security events")) ids.push_back(query.ColumnInt64(0));
  return ids;
}

}  // namespace quill
