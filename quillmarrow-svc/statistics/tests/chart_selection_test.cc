#include "statistics/chart_selection.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace quill {
namespace {

constexpr char kRefused[] = "Invalid Realtime chart selection.";

void ExpectRefused(const std::string& json) {
  SCOPED_TRACE(json);
  try {
    ParseChartSelection(json);
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), kRefused);
  }
}

TEST(ChartSelection, FlowIdsThatAreNotPlainDigitsOf64BitsAreRefused) {
  for (const char* flowId : {"18446744073709551616", "-1", "", "12a", "+1", " 1", "0x10"}) {
    ExpectRefused(std::string(R"({"flowId":")") + flowId + "\"}");
  }
}

TEST(ChartSelection, NegativeIntegersAreRefused) {
  ExpectRefused(R"({"appIdentityId":-1})");
  ExpectRefused(R"({"afterBucketSecond":-5})");
}

TEST(ChartSelection, TheLargestFlowIdIsTakenAndANumericOneCountsAsZero) {
  const ChartSelection largest = ParseChartSelection(R"({"flowId":"18446744073709551615","appIdentityId":7})");
  EXPECT_EQ(largest.flowId, 18446744073709551615u);
  EXPECT_EQ(largest.appIdentityId, 7);
  const ChartSelection numeric = ParseChartSelection(R"({"flowId":42,"appIdentityId":7,"afterBucketSecond":99})");
  EXPECT_EQ(numeric.flowId, 0u);
  EXPECT_EQ(numeric.appIdentityId, 7);
  EXPECT_EQ(numeric.afterBucketSecond, 99);
  EXPECT_EQ(ParseChartSelection("{}").flowId, 0u);
}

}  // namespace
}  // namespace quill
