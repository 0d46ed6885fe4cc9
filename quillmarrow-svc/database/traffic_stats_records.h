// Records of the traffic statistics store (AppDb): bucket deltas per
// identity and zone, quota counters, connection rows and the readers'
// results. Zone codes: 0 local network, 1 internet. Times are Unix seconds;
// a period is the half-open interval [periodStart, periodEnd) of bucket
// starts.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "database/app_metadata_record.h"

namespace quill {

// One bucket delta of one identity in one zone; added to the stored totals.
struct AppStatsRow {
  std::int64_t appIdentityId = 0;
  std::int64_t bucketStart = 0;
  std::int32_t zone = 0;
  std::uint64_t inboundBytes = 0;
  std::uint64_t outboundBytes = 0;
};

// The machine-wide quota counter of one zone.
struct QuotaCounter {
  std::int32_t zone = 0;
  std::int64_t startTime = 0;  // start of the current quota period
  std::uint64_t inboundBytes = 0;
  std::uint64_t outboundBytes = 0;
  std::int64_t updatedTime = 0;
};

// The quota counter of one identity in one zone (1 internet, any other
// value the local network).
struct AppQuotaCounter {
  std::int64_t appIdentityId = 0;
  std::int32_t zone = 0;
  std::int64_t startTime = 0;
  std::uint64_t inboundBytes = 0;
  std::uint64_t outboundBytes = 0;
  std::int64_t updatedTime = 0;
};

// The traffic of one connection in one bucket. direction, kind and flags
// are the connection tracker's values, stored unchanged.
struct CnnStatsRow {
  std::int64_t appIdentityId = 0;
  std::int64_t appId = 0;
  std::uint64_t drvFlowId = 0;
  std::u16string userSid;
  std::int32_t direction = 0;
  std::int32_t zone = 0;
  std::int32_t kind = 0;
  std::int32_t addressFamily = 0;  // 4 or 6
  std::int32_t protocol = 0;
  std::array<std::uint8_t, 16> localAddr{};  // IPv4 in the first four bytes
  std::array<std::uint8_t, 16> remoteAddr{};
  std::int32_t localPort = 0;
  std::int32_t remotePort = 0;
  std::int32_t flags = 0;
  std::int64_t createTime = 0;
  std::int64_t closeTime = 0;  // 0 while open
  std::int64_t updatedTime = 0;
  std::int64_t bucketStart = 0;
  std::int64_t bucketEnd = 0;  // exclusive
  std::uint64_t inboundBytes = 0;
  std::uint64_t outboundBytes = 0;
};

// One row of the report scan. userSid borrows the statement's text and is
// valid only while the callback runs; copy it to keep it.
struct CnnStatsReportRow {
  std::int64_t appIdentityId = 0;
  std::int64_t appId = 0;
  std::uint64_t drvFlowId = 0;
  std::u16string_view userSid;
  std::int32_t direction = 0;
  std::int32_t zone = 0;
  std::int32_t kind = 0;
  std::int32_t addressFamily = 0;
  std::int32_t protocol = 0;
  std::array<std::uint8_t, 16> localAddr{};
  std::array<std::uint8_t, 16> remoteAddr{};
  std::int32_t localPort = 0;
  std::int32_t remotePort = 0;
  std::int64_t bucketStart = 0;
  std::int64_t bucketEnd = 0;
  std::uint64_t inboundBytes = 0;
  std::uint64_t outboundBytes = 0;
};

// Called once per report row with the caller's context, under the AppDb
// lock: it must not call back into AppDb. May throw; the scan then ends.
using CnnStatsReportCallback = void (*)(const CnnStatsReportRow& row, void* context);

// What a report scan did; queryMilliseconds is the total less the time
// spent in callbacks (0 when that is not smaller).
struct CnnReportScanTiming {
  std::int64_t rowCount = 0;
  std::int64_t queryMilliseconds = 0;
  std::int64_t callbackMilliseconds = 0;
  std::int64_t totalMilliseconds = 0;
};

struct AppStatsBucket {
  std::int64_t bucketStart = 0;
  std::uint64_t inboundBytes = 0;
  std::uint64_t outboundBytes = 0;
};

struct AppIdentityUsage {
  std::int64_t appIdentityId = 0;
  std::uint64_t inboundBytes = 0;
  std::uint64_t outboundBytes = 0;
};

struct TrafficTotals {
  std::uint64_t inboundBytes = 0;
  std::uint64_t outboundBytes = 0;
};

// Local calendar years of the oldest and newest bucket; {0, 0} when empty.
struct StatsYearRange {
  std::int32_t firstYear = 0;
  std::int32_t lastYear = 0;
};

// One identity's usage joined with its representative application (an
// existing executable first, then the newest). app.appId is 0 when the
// identity has no application; signature fields keep their defaults.
struct AppStatsUsageRow {
  std::int64_t appIdentityId = 0;
  std::uint64_t inboundBytes = 0;
  std::uint64_t outboundBytes = 0;
  AppMetadataRecord app;
};

}  // namespace quill
