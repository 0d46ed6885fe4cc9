#include "statistics/cnn_stats_report.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "common/elapsed_time.h"
#include "platform/clock.h"

namespace quill {
namespace {

std::chrono::steady_clock::time_point SteadyNow() { return platform::ClockSource::Current().SteadyNow(); }

CnnBreakdownGroup SortTimed(std::vector<CnnBreakdownRow> rows, std::int64_t& sortMs) {
  const auto start = SteadyNow();
  CnnBreakdownGroup group = SortBreakdownGroup(std::move(rows));
  sortMs += ElapsedMs(start);
  return group;
}

}  // namespace

bool CnnStatsReport::Covers(std::optional<std::int32_t> wantedZone, std::int64_t start, std::int64_t end,
                            const std::string& key) const {
  return hasZone == wantedZone.has_value() && (!wantedZone || zone == *wantedZone) && periodStart == start &&
         periodEndExclusive == end && filterKey == key;
}

CnnStatsReport BuildCnnBreakdown(const CnnBreakdownAccumulator& accumulator, CnnBreakdownInputs inputs) {
  const auto start = SteadyNow();
  CnnStatsReport report;
  report.hasZone = inputs.zone.has_value();
  report.zone = inputs.zone.value_or(0);
  report.periodStart = inputs.periodStart;
  report.periodEndExclusive = inputs.periodEndExclusive;
  report.filterKey = std::move(inputs.filterKey);
  report.rows = inputs.rows;
  report.dbQueryMs = inputs.dbQueryMs;
  std::int64_t sortMs = 0;
  report.remoteIps = SortTimed(BuildRemoteIpBreakdownRows(accumulator, inputs.ipMetadata, inputs.now), sortMs);
  report.remotePorts = SortTimed(BuildPortBreakdownRows(accumulator.remotePorts), sortMs);
  report.localPorts = SortTimed(BuildPortBreakdownRows(accumulator.localPorts), sortMs);
  report.protocols = SortTimed(BuildProtocolBreakdownRows(accumulator), sortMs);
  report.users = SortTimed(BuildUserBreakdownRows(accumulator, inputs.userNames), sortMs);
  report.sortMs = sortMs;
  report.aggregationMs = inputs.callbackMs + std::max<std::int64_t>(0, ElapsedMs(start) - sortMs);
  report.ipMetadata = std::move(inputs.ipMetadata);
  return report;
}

}  // namespace quill
