// A connection breakdown in the making. The rows are summed first, by the
// build's own read or by the traffic statistics request's read of the same
// rows; the names are looked up afterwards with no lock held, so slow
// account lookups hold up neither the sweeps nor another report.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database/traffic_stats_records.h"
#include "statistics/cnn_breakdown_accumulator.h"
#include "statistics/cnn_identity_filter.h"
#include "statistics/cnn_stats_report.h"
#include "statistics/stats_period.h"

namespace quill {

class AppDb;
class ServiceRuntime;

class CnnBreakdownBuild {
 public:
  // `filter` (none: every row) must outlive the build. Takes the cache's
  // generation: call before the first row is read.
  CnnBreakdownBuild(ServiceRuntime& runtime, std::optional<std::int32_t> zone, const StatsPeriod& period,
                    const std::optional<CnnIdentityFilter>& filter);

  // Reads and sums the stored rows of the zone and period. Throws database errors.
  void ReadStoredRows(AppDb& database);
  // For a caller that reads the stored rows itself: a row the filter accepted,
  // and the read's timing once it is done.
  void AddMatchedRow(const CnnStatsRowView& row) { AccumulateCnnRow(accumulator_, row); }
  void SetStoredRowTiming(const CnnReportScanTiming& timing) { timing_ = timing; }
  void AddTrackerRows(const std::vector<CnnStatsRow>& rows);

  // Looks up the user names and address metadata, builds the report and
  // offers it to the cache. Throws database errors; the cache is then left
  // as it was.
  std::shared_ptr<const CnnStatsReport> Finish();

 private:
  static void AddStoredRow(const CnnStatsReportRow& row, void* build);

  ServiceRuntime& runtime_;
  std::optional<std::int32_t> zone_;
  StatsPeriod period_;
  const CnnIdentityFilter* filter_;
  std::uint64_t generation_;
  std::chrono::steady_clock::time_point start_;
  CnnBreakdownAccumulator accumulator_;
  CnnReportScanTiming timing_;
  std::int64_t trackerRows_ = 0;
};

// The cached breakdown of the zone (none: both), period and filter over the
// stored rows and `trackerRows`, or a new one built and cached. Throws
// database errors.
std::shared_ptr<const CnnStatsReport> BuildCnnStatsReport(ServiceRuntime& runtime,
                                                                std::optional<std::int32_t> zone,
                                                                const StatsPeriod& period,
                                                                const std::vector<CnnStatsRow>& trackerRows,
                                                                const std::optional<CnnIdentityFilter>& filter);

}  // namespace quill
