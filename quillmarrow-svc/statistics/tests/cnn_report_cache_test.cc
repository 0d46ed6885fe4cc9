// The report caches: a breakdown or identity report answers only the exact
// zone, period and filter it was built for, until both are dropped; a report
// built across a drop is not kept.
#include "statistics/cnn_report_cache.h"

#include <gtest/gtest.h>

#include <memory>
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
std::shared_ptr<const Report> ReportFor(const Parameters& p) {
  auto report = std::make_shared<Report>();
  report->hasZone = p.zone.has_value();
  report->zone = p.zone.value_or(0);
  report->periodStart = p.start;
  report->periodEndExclusive = p.end;
  report->filterKey = p.filterKey;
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
  CnnReportCache cache;
  EXPECT_EQ(cache.Find(kBuilt.zone, kBuilt.start, kBuilt.end, kBuilt.filterKey), nullptr);
  const auto stored = ReportFor(kBuilt);
  cache.Store(stored, cache.Generation());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cache.Find(c.asked.zone, c.asked.start, c.asked.end, c.asked.filterKey), c.hit ? stored : nullptr);
  }
}

TEST(CnnReportCacheTest, AWholeZoneReportIsNotTheReportOfZoneZero) {
  CnnReportCache cache;
  cache.Store(ReportFor({std::nullopt, 100, 200, ""}), cache.Generation());
  EXPECT_EQ(cache.Find(0, 100, 200, ""), nullptr);
  EXPECT_NE(cache.Find(std::nullopt, 100, 200, ""), nullptr);
}

TEST(CnnReportCacheTest, ADroppedReportAnswersNothingAndANewBuildReplacesTheOld) {
  CnnReportCache cache;
  cache.Store(ReportFor({1, 100, 200, ""}), cache.Generation());
  cache.Store(ReportFor({1, 300, 400, ""}), cache.Generation());
  EXPECT_EQ(cache.Find(1, 100, 200, ""), nullptr);
  EXPECT_NE(cache.Find(1, 300, 400, ""), nullptr);
  cache.Invalidate();
  EXPECT_EQ(cache.Find(1, 300, 400, ""), nullptr);
}

TEST(CnnReportCacheTest, TheCachedIdentityReportAnswersOnlyTheParametersItWasBuiltFor) {
  CnnReportCache cache;
  EXPECT_EQ(cache.FindIdentity(kBuilt.zone, kBuilt.start, kBuilt.end, kBuilt.filterKey), nullptr);
  const auto stored = ReportFor<CnnIdentityReport>(kBuilt);
  cache.StoreIdentity(stored, cache.Generation());
  EXPECT_EQ(cache.Find(kBuilt.zone, kBuilt.start, kBuilt.end, kBuilt.filterKey), nullptr);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cache.FindIdentity(c.asked.zone, c.asked.start, c.asked.end, c.asked.filterKey),
              c.hit ? stored : nullptr);
  }
}

TEST(CnnReportCacheTest, InvalidatingDropsBothReports) {
  CnnReportCache cache;
  cache.Store(ReportFor(kBuilt), cache.Generation());
  cache.StoreIdentity(ReportFor<CnnIdentityReport>(kBuilt), cache.Generation());
  cache.Invalidate();
  EXPECT_EQ(cache.Find(kBuilt.zone, kBuilt.start, kBuilt.end, kBuilt.filterKey), nullptr);
  EXPECT_EQ(cache.FindIdentity(kBuilt.zone, kBuilt.start, kBuilt.end, kBuilt.filterKey), nullptr);
}

TEST(CnnReportCacheTest, AReportWhoseReadsBeganBeforeADropIsNotKept) {
  CnnReportCache cache;
  const std::uint64_t readsBegan = cache.Generation();
  cache.Invalidate();  // new traffic folded in while the report was being built
  cache.Store(ReportFor(kBuilt), readsBegan);
  cache.StoreIdentity(ReportFor<CnnIdentityReport>(kBuilt), readsBegan);
  EXPECT_EQ(cache.Find(kBuilt.zone, kBuilt.start, kBuilt.end, kBuilt.filterKey), nullptr);
  EXPECT_EQ(cache.FindIdentity(kBuilt.zone, kBuilt.start, kBuilt.end, kBuilt.filterKey), nullptr);
  cache.Store(ReportFor(kBuilt), cache.Generation());
  EXPECT_NE(cache.Find(kBuilt.zone, kBuilt.start, kBuilt.end, kBuilt.filterKey), nullptr);
}

}  // namespace
}  // namespace quill
