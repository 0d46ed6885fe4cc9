#include "statistics/overview_snapshot_reply.h"

#include <fmt/format.h>

#include "statistics/quota_period.h"

namespace quill {
namespace {

// A rate the driver has not updated for 5 s is stale: the traffic stopped.
constexpr std::uint64_t kLongestRateAge = 49'999'999;

std::uint64_t CurrentRate(const QUILL_COUNTERS& counters, int direction, std::int64_t preciseSystemTime) {
  // Unsigned, so that no driver time overflows the age; an update time at or
  // after now (a negative age) is current.
  const std::uint64_t now = preciseSystemTime > 0 ? static_cast<std::uint64_t>(preciseSystemTime) : 0;
  const std::uint64_t updated = counters.rateTime[direction];
  return updated >= now || now - updated <= kLongestRateAge ? counters.rate[direction] : 0;
}

std::string ZoneJson(const char* name, const QUILL_COUNTERS& totals, const QuotaZoneRecord& quota,
                     std::int64_t preciseSystemTime) {
  return fmt::format(
      "\"{}\":{{\"rateInBps\":{},\"rateOutBps\":{},\"quota\":{{\"resetType\":\"{}\",\"quotaBytes\":{},"
      "\"resetValue\":{},\"startTime\":{},\"inboundBytes\":{},\"outboundBytes\":{}}}}}",
      name, CurrentRate(totals, 0, preciseSystemTime), CurrentRate(totals, 1, preciseSystemTime),
      QuotaResetTypeName(quota.resetType), quota.quotaBytes, quota.resetValue, quota.startTime, quota.inboundBytes,
      quota.outboundBytes);
}

}  // namespace

std::string OverviewSnapshotJson(const OverviewTrafficState& state, std::int64_t preciseSystemTime,
                                 std::int64_t unixSeconds) {
  return fmt::format("{{\"serverTimeUnixSeconds\":{},\"zones\":{{{},{}}}}}", unixSeconds,
                     ZoneJson("localNetwork", state.localTotals, state.zones[0], preciseSystemTime),
                     ZoneJson("internet", state.internetTotals, state.zones[1], preciseSystemTime));
}

}  // namespace quill
