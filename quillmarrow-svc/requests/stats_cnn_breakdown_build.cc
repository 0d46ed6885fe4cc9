#include "requests/stats_cnn_breakdown_build.h"

#include <fmt/format.h>

#include "common/elapsed_time.h"
#include "common/service_log.h"
#include "common/system_clock_now.h"
#include "database/app_db.h"
#include "host/service_runtime.h"
#include "statistics/cnn_report_cache.h"
#include "statistics/cnn_stats_row_view.h"

namespace quill {
namespace {

std::vector<std::u16string> UserSidsOf(const CnnBreakdownAccumulator& accumulator) {
  std::vector<std::u16string> sids;
  sids.reserve(accumulator.users.size());
  for (const auto& [sid, sums] : accumulator.users) sids.push_back(sid);
  return sids;
}

std::vector<IpAddressKey> RemoteAddressesOf(const CnnBreakdownAccumulator& accumulator) {
  std::vector<IpAddressKey> keys;
  keys.reserve(accumulator.remoteIps.size());
  for (const auto& [key, sums] : accumulator.remoteIps) keys.push_back(key);
  return keys;
}

void LogBuilt(const CnnStatsReport& report, std::int64_t totalMs) {
  ServiceLog::Info(
      "Built CNN stats report; start={} end={} zone={} filter={} rows={} dbQueryMs={} aggregationMs={} sortMs={} "
      "totalMs={} remoteIps={} remotePorts={} localPorts={} protocols={} users={}",
      report.periodStart, report.periodEndExclusive, report.hasZone ? fmt::format("{}", report.zone) : "all",
      report.filterKey.empty() ? std::string("none") : report.filterKey, report.rows, report.dbQueryMs,
      report.aggregationMs, report.sortMs, totalMs, report.remoteIps.both.size(), report.remotePorts.both.size(),
      report.localPorts.both.size(), report.protocols.both.size(), report.users.both.size());
}

}  // namespace

CnnBreakdownBuild::CnnBreakdownBuild(ServiceRuntime& runtime, std::optional<std::int32_t> zone,
                                     const StatsPeriod& period, const std::optional<CnnIdentityFilter>& filter)
    : runtime_(runtime),
      zone_(zone),
      period_(period),
      filter_(filter ? &*filter : nullptr),
      generation_(runtime.CnnReports().Generation()),
      start_(SteadyNow()) {}

void CnnBreakdownBuild::AddStoredRow(const CnnStatsReportRow& row, void* build) {
  auto& self = *static_cast<CnnBreakdownBuild*>(build);
  const CnnStatsRowView view = ViewOf(row);
  if (self.filter_ == nullptr || self.filter_->Matches(view)) self.AddMatchedRow(view);
}

void CnnBreakdownBuild::ReadStoredRows(AppDb& database) {
  timing_ = database.ForEachCnnStatsReportRow(zone_, period_.start, period_.endExclusive, &AddStoredRow, this);
}

void CnnBreakdownBuild::AddTrackerRows(const std::vector<CnnStatsRow>& rows) {
  for (const CnnStatsRow& row : rows) {
    const CnnStatsRowView view = ViewOf(row);
    if (filter_ == nullptr || filter_->Matches(view)) AddMatchedRow(view);
  }
  trackerRows_ += static_cast<std::int64_t>(rows.size());
}

std::shared_ptr<const CnnStatsReport> CnnBreakdownBuild::Finish() {
  CnnBreakdownInputs inputs;
  inputs.zone = zone_;
  inputs.periodStart = period_.start;
  inputs.periodEndExclusive = period_.endExclusive;
  inputs.filterKey = filter_ ? filter_->ToKey() : std::string();
  inputs.rows = timing_.rowCount + trackerRows_;
  inputs.dbQueryMs = timing_.queryMilliseconds;
  inputs.callbackMs = timing_.callbackMilliseconds;
  inputs.userNames = runtime_.ResolveUserNames(UserSidsOf(accumulator_), false).names;
  inputs.ipMetadata = runtime_.Database().GetIpMetadataForAddresses(RemoteAddressesOf(accumulator_));
  inputs.now = SystemClockToUnixSeconds(SystemClockNow());
  auto report = std::make_shared<const CnnStatsReport>(BuildCnnBreakdown(accumulator_, std::move(inputs)));
  runtime_.CnnReports().Store(report, generation_);
  LogBuilt(*report, ElapsedMs(start_));
  return report;
}

std::shared_ptr<const CnnStatsReport> BuildCnnStatsReport(ServiceRuntime& runtime,
                                                                std::optional<std::int32_t> zone,
                                                                const StatsPeriod& period,
                                                                const std::vector<CnnStatsRow>& trackerRows,
                                                                const std::optional<CnnIdentityFilter>& filter) {
  const std::string filterKey = filter ? filter->ToKey() : std::string();
  if (auto cached = runtime.CnnReports().Find(zone, period.start, period.endExclusive, filterKey)) return cached;
  CnnBreakdownBuild build(runtime, zone, period, filter);
  build.ReadStoredRows(runtime.Database());
  build.AddTrackerRows(trackerRows);
  return build.Finish();
}

}  // namespace quill
