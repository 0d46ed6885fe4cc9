// The report caches: a breakdown or identity report answers only the exact
// zone, period and filter it was built for, until both are dropped.
#include "statistics/cnn_report_cache.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>

namespace quill {
namespace {

struct Parameters {
  std::optional<std::int32_t> zone;
  std::int64_t start = 100;
  std::int64_t end = 200;
  std::string filterKey;
};

template <typename Report = CnnStatsReport>
Report ReportFor(const Parameters& p) {
  Report report;
  report.hasZone = p.zone.has_value();
  report.zone = p.zone.value_or(0);
  report.periodStart = p.start;
  report.periodEndExclusive = p.end;
  report.filterKey = p.filterKey;
  return report;
}

const Parameters kBuilt{1, 100, 200, "remotePort:443"};
const struct {
  const char* what;
  Parameters asked;
  bool hit;
} kCases[] = {
    {"the same", kBuilt, true},
    {"no zone", {std::nullopt, 100, 200, "remotePort:443"}, false},
    {"the other zone", {0, 100, 200, "remotePort:443"}, false},
    {"another start", {1, 101, 200, "remotePort:443"}, false},
    {"another end", {1, 100, 199, "remotePort:443"}, false},
    {"no filter", {1, 100, 200, ""}, false},
    {"another filter", {1, 100, 200, "remotePort:443:protocol:6"}, false},
};

TEST(CnnReportCacheTest, TheCachedReportAnswersOnlyTheParametersItWasBuiltFor) {
  const Parameters& built = kBuilt;
  CnnReportCache cache;
  std::lock_guard lock(cache.Mutex());
  EXPECT_EQ(cache.FindLocked(built.zone, built.start, built.end, built.filterKey), nullptr);
  const CnnStatsReport& stored = cache.StoreLocked(ReportFor(built));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const CnnStatsReport* found = cache.FindLocked(c.asked.zone, c.asked.start, c.asked.end, c.asked.filterKey);
    EXPECT_EQ(found, c.hit ? &stored : nullptr);
  }
}

TEST(CnnReportCacheTest, AWholeZoneReportIsNotTheReportOfZoneZero) {
  CnnReportCache cache;
  std::lock_guard lock(cache.Mutex());
  cache.StoreLocked(ReportFor({std::nullopt, 100, 200, ""}));
  EXPECT_EQ(cache.FindLocked(0, 100, 200, ""), nullptr);
  EXPECT_NE(cache.FindLocked(std::nullopt, 100, 200, ""), nullptr);
}

TEST(CnnReportCacheTest, ADroppedReportAnswersNothingAndANewBuildReplacesTheOld) {
  CnnReportCache cache;
  {
    std::lock_guard lock(cache.Mutex());
    cache.StoreLocked(ReportFor({1, 100, 200, ""}));
    cache.StoreLocked(ReportFor({1, 300, 400, ""}));
    EXPECT_EQ(cache.FindLocked(1, 100, 200, ""), nullptr);
    EXPECT_NE(cache.FindLocked(1, 300, 400, ""), nullptr);
  }
  cache.Invalidate();
  std::lock_guard lock(cache.Mutex());
  EXPECT_EQ(cache.FindLocked(1, 300, 400, ""), nullptr);
}

TEST(CnnReportCacheTest, TheCachedIdentityReportAnswersOnlyTheParametersItWasBuiltFor) {
  CnnReportCache cache;
  std::lock_guard lock(cache.Mutex());
  EXPECT_EQ(cache.FindIdentityLocked(kBuilt.zone, kBuilt.start, kBuilt.end, kBuilt.filterKey), nullptr);
  const CnnIdentityReport& stored = cache.StoreIdentityLocked(ReportFor<CnnIdentityReport>(kBuilt));
  EXPECT_EQ(cache.FindLocked(kBuilt.zone, kBuilt.start, kBuilt.end, kBuilt.filterKey), nullptr);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const CnnIdentityReport* found =
        cache.FindIdentityLocked(c.asked.zone, c.asked.start, c.asked.end, c.asked.filterKey);
    EXPECT_EQ(found, c.hit ? &stored : nullptr);
  }
}

TEST(CnnReportCacheTest, InvalidatingDropsBothReports) {
  CnnReportCache cache;
  {
    std::lock_guard lock(cache.Mutex());
    cache.StoreLocked(ReportFor(kBuilt));
    cache.StoreIdentityLocked(ReportFor<CnnIdentityReport>(kBuilt));
  }
  cache.Invalidate();
  std::lock_guard lock(cache.Mutex());
  EXPECT_EQ(cache.FindLocked(kBuilt.zone, kBuilt.start, kBuilt.end, kBuilt.filterKey), nullptr);
  EXPECT_EQ(cache.FindIdentityLocked(kBuilt.zone, kBuilt.start, kBuilt.end, kBuilt.filterKey), nullptr);
}

}  // namespace
}  // namespace quill
