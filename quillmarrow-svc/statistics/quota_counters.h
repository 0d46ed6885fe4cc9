// The two zones' quota counters (0 local network, 1 internet) and each
// identity's usage of the zone's current period, as the statistics worker
// advances them and the database keeps them. Not thread-safe: the runtime's
// statistics lock guards it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <unordered_map>
#include <vector>

#include "config/quota_zone_settings.h"
#include "database/traffic_stats_records.h"
#include "statistics/overview_traffic_state.h"

namespace quill {

class AppDb;

struct QuotaZoneState {
  std::uint64_t quotaBytes = 0;
  std::uint64_t inboundBytes = 0;
  std::uint64_t outboundBytes = 0;
  std::uint32_t resetType = 0;
  std::int32_t resetValue = 0;
  std::int64_t periodStart = 0;
  std::int64_t periodEnd = 0;  // exclusive; INT64_MAX for manual
  bool dirty = false;
};

// The counters not yet written, zone 0 first.
struct PendingQuotaCounters {
  std::vector<QuotaCounter> zones;
  std::vector<AppQuotaCounter> identities;
};

class QuotaCounters {
 public:
  static constexpr std::uint32_t kZoneCount = 2;

  // The zone's settings, period and usage at start-up (`now` on the system
  // clock); the zone is dirty after it. Throws database errors.
  void InitZone(std::uint32_t zone, const QuotaZoneSettings& settings, std::int64_t now, AppDb& database);
  // (Re)builds the identities' usage of the zone's current period from the
  // stored counters, or from the stored statistics when those belong to
  // another period (`rebuild` forces that); `manual` starts every
  // identity's counters of the zone over instead. Nothing for a zone above 1.
  void LoadAppQuotaUsage(std::uint32_t zone, bool rebuild, bool manual, std::int64_t now, AppDb& database);

  // Whether the zone's period at `now` is no longer the one held.
  bool PeriodChanged(std::uint32_t zone, std::int64_t now) const;
  // Moves the zone to the period of `now` with the stored usage of that
  // period (0 for manual) and rebuilds its identities' usage. Write the old
  // counters first: they are replaced. On a database error nothing in
  // memory has changed.
  void StartNewPeriod(std::uint32_t zone, std::int64_t now, AppDb& database);

  // Adds a delta to the zone's and the identity's counters (sums stick at
  // 2^64 - 1); the zone must be 0 or 1.
  void Add(std::int64_t appIdentityId, std::uint32_t zone, std::uint64_t inboundBytes, std::uint64_t outboundBytes);
  // Forgets the identities' usage in every zone, written or not; the zone
  // counters keep the bytes. A later delta of one starts its usage anew.
  void RemoveIdentities(std::span<const std::int64_t> appIdentityIds);

  // Everything dirty, as records stamped `updatedTime` (Unix seconds).
  PendingQuotaCounters CollectDirty(std::int64_t updatedTime) const;
  void MarkZonesWritten();
  void MarkIdentitiesWritten();

  const QuotaZoneState& Zone(std::uint32_t zone) const { return zones_[zone]; }
  QuotaZoneRecord Record(std::uint32_t zone) const;

 private:
  struct UsageKey {
    std::int64_t appIdentityId = 0;
    std::uint32_t zone = 0;
    bool operator==(const UsageKey&) const = default;
  };
  struct UsageKeyHash {
    std::size_t operator()(const UsageKey& key) const;
  };
  struct Usage {
    std::int64_t startTime = 0;
    std::uint64_t inboundBytes = 0;
    std::uint64_t outboundBytes = 0;
    bool dirty = false;
  };

  using ZoneUsage = std::vector<std::pair<std::int64_t, Usage>>;  // identity, usage

  // The period of `now` with the zone's stored usage of it; dirty.
  static void MoveToPeriodOf(std::uint32_t zone, QuotaZoneState& state, std::int64_t now, AppDb& database);
  static TrafficTotals StoredZoneUsage(std::uint32_t zone, const QuotaZoneState& state, AppDb& database);
  static ZoneUsage BuildAppUsage(std::uint32_t zone, const QuotaZoneState& state, bool rebuild, bool manual,
                                 std::int64_t now, AppDb& database);
  static std::optional<ZoneUsage> StoredAppUsage(std::uint32_t zone, std::int64_t periodStart, AppDb& database);
  static ZoneUsage RebuiltAppUsage(std::uint32_t zone, const QuotaZoneState& state, std::int64_t now,
                                   AppDb& database);
  void ReplaceZoneUsage(std::uint32_t zone, ZoneUsage usage);

  QuotaZoneState zones_[kZoneCount];
  std::unordered_map<UsageKey, Usage, UsageKeyHash> usage_;
};

}  // namespace quill
