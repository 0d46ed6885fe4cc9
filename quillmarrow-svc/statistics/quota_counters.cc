#include "statistics/quota_counters.h"

#include <cstring>
#include <limits>

#include "common/fnv1a.h"
#include "common/system_clock_now.h"
#include "database/app_db.h"
#include "statistics/quota_period.h"
#include "statistics/saturating_sum.h"

namespace quill {
namespace {

constexpr std::uint32_t kManual = static_cast<std::uint32_t>(QuotaResetType::Manual);

struct ActiveQuota {
  std::uint32_t resetType = 0;
  std::int32_t resetValue = 0;
  std::uint64_t quotaBytes = 0;
};

ActiveQuota ActiveQuotaOf(const QuotaZoneSettings& settings) {
  switch (static_cast<QuotaResetType>(settings.activeResetType)) {
    case QuotaResetType::Hourly: return {1, settings.hourlyResetDay, settings.hourlyQuotaBytes};
    case QuotaResetType::Daily: return {2, settings.dailyResetDay, settings.dailyQuotaBytes};
    case QuotaResetType::Weekly: return {3, settings.weeklyResetWeekday, settings.weeklyQuotaBytes};
    case QuotaResetType::Manual: return {kManual, settings.manualResetDay, settings.manualQuotaBytes};
    default:
      return {static_cast<std::uint32_t>(settings.activeResetType), settings.monthlyResetDayOfMonth,
              settings.monthlyQuotaBytes};
  }
}

}  // namespace

std::size_t QuotaCounters::UsageKeyHash::operator()(const UsageKey& key) const {
  std::uint8_t bytes[sizeof key.appIdentityId + sizeof key.zone];
  std::memcpy(bytes, &key.appIdentityId, sizeof key.appIdentityId);
  std::memcpy(bytes + sizeof key.appIdentityId, &key.zone, sizeof key.zone);
  return static_cast<std::size_t>(Fnv1a64(bytes));
}

void QuotaCounters::InitZone(std::uint32_t zone, const QuotaZoneSettings& settings, std::int64_t now,
                             AppDb& database) {
  QuotaZoneState& state = zones_[zone];
  const ActiveQuota active = ActiveQuotaOf(settings);
  state.resetType = active.resetType;
  state.resetValue = active.resetValue;
  state.quotaBytes = active.quotaBytes;
  if (state.resetType == kManual) {
    if (const std::optional<QuotaCounter> stored = database.GetQuotaCounter(static_cast<std::int32_t>(zone))) {
      state.periodStart = stored->startTime;
      state.periodEnd = std::numeric_limits<std::int64_t>::max();
      state.inboundBytes = stored->inboundBytes;
      state.outboundBytes = stored->outboundBytes;
      state.dirty = false;
      return;
    }
  }
  MoveToPeriodOf(zone, state, now, database);
}

void QuotaCounters::MoveToPeriodOf(std::uint32_t zone, QuotaZoneState& state, std::int64_t now, AppDb& database) {
  const LocalPeriod period = QuotaPeriodBounds(now, state.resetType, state.resetValue, state.periodStart);
  state.periodStart = period.start;
  state.periodEnd = period.end;
  const TrafficTotals usage = StoredZoneUsage(zone, state, database);
  state.inboundBytes = usage.inboundBytes;
  state.outboundBytes = usage.outboundBytes;
  state.dirty = true;
}

TrafficTotals QuotaCounters::StoredZoneUsage(std::uint32_t zone, const QuotaZoneState& state, AppDb& database) {
  if (state.resetType == kManual) return {};
  return database.GetAppStatsZoneUsage(static_cast<std::int32_t>(zone), state.periodStart, state.periodEnd);
}

void QuotaCounters::LoadAppQuotaUsage(std::uint32_t zone, bool rebuild, bool manual, std::int64_t now,
                                      AppDb& database) {
  if (zone >= kZoneCount) return;
  ReplaceZoneUsage(zone, BuildAppUsage(zone, zones_[zone], rebuild, manual, now, database));
}

QuotaCounters::ZoneUsage QuotaCounters::BuildAppUsage(std::uint32_t zone, const QuotaZoneState& state, bool rebuild,
                                                      bool manual, std::int64_t now, AppDb& database) {
  if (manual) {
    // Usage entries come anew from later deltas.
    database.ResetAppQuotaCounters(static_cast<std::int32_t>(zone), state.periodStart);
    return {};
  }
  if (!rebuild) {
    if (std::optional<ZoneUsage> stored = StoredAppUsage(zone, state.periodStart, database)) return *stored;
  }
  return RebuiltAppUsage(zone, state, now, database);
}

std::optional<QuotaCounters::ZoneUsage> QuotaCounters::StoredAppUsage(std::uint32_t zone, std::int64_t periodStart,
                                                                      AppDb& database) {
  const std::vector<AppQuotaCounter> stored = database.GetAppQuotaCounters(static_cast<std::int32_t>(zone));
  for (const AppQuotaCounter& counter : stored) {
    const bool unused = counter.startTime == 0 && counter.inboundBytes == 0 && counter.outboundBytes == 0;
    // Some identity's counters belong to another period.
    if (counter.startTime != periodStart && !unused) return std::nullopt;
  }
  ZoneUsage usage;
  for (const AppQuotaCounter& counter : stored) {
    if (counter.appIdentityId <= 0 || counter.startTime != periodStart) continue;
    if (counter.inboundBytes == 0 && counter.outboundBytes == 0) continue;
    usage.push_back({counter.appIdentityId, {periodStart, counter.inboundBytes, counter.outboundBytes, false}});
  }
  return usage;
}

QuotaCounters::ZoneUsage QuotaCounters::RebuiltAppUsage(std::uint32_t zone, const QuotaZoneState& state,
                                                        std::int64_t now, AppDb& database) {
  const auto storedZone = static_cast<std::int32_t>(zone);
  database.ResetAppQuotaCounters(storedZone, state.periodStart);
  ZoneUsage usage;
  std::vector<AppQuotaCounter> rows;
  for (const AppIdentityUsage& sums : database.GetAppStatsUsage(storedZone, state.periodStart, state.periodEnd)) {
    if (sums.appIdentityId <= 0 || (sums.inboundBytes == 0 && sums.outboundBytes == 0)) continue;
    usage.push_back({sums.appIdentityId, {state.periodStart, sums.inboundBytes, sums.outboundBytes, false}});
    rows.push_back({sums.appIdentityId, storedZone, state.periodStart, sums.inboundBytes, sums.outboundBytes,
                    SystemClockToUnixSeconds(now)});
  }
  if (!rows.empty()) database.UpdateAppQuotaCounters(rows);
  return usage;
}

void QuotaCounters::ReplaceZoneUsage(std::uint32_t zone, ZoneUsage usage) {
  std::erase_if(usage_, [zone](const auto& entry) { return entry.first.zone == zone; });
  for (auto& [identity, entry] : usage) usage_[{identity, zone}] = entry;
}

bool QuotaCounters::PeriodChanged(std::uint32_t zone, std::int64_t now) const {
  const QuotaZoneState& state = zones_[zone];
  const LocalPeriod period = QuotaPeriodBounds(now, state.resetType, state.resetValue, state.periodStart);
  return period.start != state.periodStart || period.end != state.periodEnd;
}

void QuotaCounters::StartNewPeriod(std::uint32_t zone, std::int64_t now, AppDb& database) {
  QuotaZoneState next = zones_[zone];
  MoveToPeriodOf(zone, next, now, database);
  ZoneUsage appUsage = BuildAppUsage(zone, next, true, next.resetType == kManual, now, database);
  zones_[zone] = next;
  ReplaceZoneUsage(zone, std::move(appUsage));
}

void QuotaCounters::Add(std::int64_t appIdentityId, std::uint32_t zone, std::uint64_t inboundBytes,
                        std::uint64_t outboundBytes) {
  QuotaZoneState& state = zones_[zone];
  state.inboundBytes = SaturatingAdd(state.inboundBytes, inboundBytes);
  state.outboundBytes = SaturatingAdd(state.outboundBytes, outboundBytes);
  state.dirty = true;
  Usage& usage = usage_[{appIdentityId, zone}];
  if (usage.startTime != state.periodStart) usage = {state.periodStart, 0, 0, false};
  usage.inboundBytes = SaturatingAdd(usage.inboundBytes, inboundBytes);
  usage.outboundBytes = SaturatingAdd(usage.outboundBytes, outboundBytes);
  usage.dirty = true;
}

void QuotaCounters::RemoveIdentities(std::span<const std::int64_t> appIdentityIds) {
  for (const std::int64_t identity : appIdentityIds) {
    for (std::uint32_t zone = 0; zone < kZoneCount; ++zone) usage_.erase({identity, zone});
  }
}

PendingQuotaCounters QuotaCounters::CollectDirty(std::int64_t updatedTime) const {
  PendingQuotaCounters pending;
  for (std::uint32_t zone = 0; zone < kZoneCount; ++zone) {
    const QuotaZoneState& state = zones_[zone];
    if (!state.dirty) continue;
    pending.zones.push_back({static_cast<std::int32_t>(zone), state.periodStart, state.inboundBytes,
                             state.outboundBytes, updatedTime});
  }
  for (const auto& [key, usage] : usage_) {
    if (!usage.dirty) continue;
    pending.identities.push_back({key.appIdentityId, static_cast<std::int32_t>(key.zone), usage.startTime,
                                  usage.inboundBytes, usage.outboundBytes, updatedTime});
  }
  return pending;
}

void QuotaCounters::MarkZonesWritten() {
  for (QuotaZoneState& state : zones_) state.dirty = false;
}

void QuotaCounters::MarkIdentitiesWritten() {
  for (auto& [key, usage] : usage_) usage.dirty = false;
}

QuotaZoneRecord QuotaCounters::Record(std::uint32_t zone) const {
  const QuotaZoneState& state = zones_[zone];
  return {zone, state.resetType, state.quotaBytes, state.resetValue, state.periodStart, state.inboundBytes,
          state.outboundBytes};
}

}  // namespace quill
