#include "statistics/chart_second_sums.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

TEST(ChartSecondSums, OverlappingWindowsAddUpAndGapsCountZero) {
  ChartSecondSums sums;
  sums.Add({true, false, 2, 100, {1, 2, 10, 20, 100, 200, 1000, 2000}});
  sums.Add({true, false, 1, 101, {5, 50, 500, 5000}});
  sums.Add({true, false, 1, 104, {7, 70, 700, 7000}});
  const ChartWindow window = sums.Window();
  EXPECT_EQ(window.count, 5u);
  EXPECT_EQ(window.firstSecond, 100);
  EXPECT_EQ(window.samples, (std::vector<std::uint64_t>{1, 7, 0, 0, 7, 10, 70, 0, 0, 70, 100, 700, 0, 0, 700, 1000,
                                                        7000, 0, 0, 7000}));
}

TEST(ChartSecondSums, OnlyThe300NewestSecondsAreKept) {
  ChartSecondSums sums;
  sums.Add({true, false, 1, 1000, {1, 1, 1, 1}});
  sums.Add({true, false, 1, 1400, {9, 9, 9, 9}});
  const ChartWindow window = sums.Window();
  EXPECT_EQ(window.count, 300u);
  EXPECT_EQ(window.firstSecond, 1101);
  EXPECT_EQ(window.samples[299], 9u);
  EXPECT_EQ(window.samples[0], 0u);
}

}  // namespace
}  // namespace quill
