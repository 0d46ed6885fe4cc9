// The identity report's request: the required filter, the clamped offset
// and limit and the fallbacks of the sort, direction and zone texts.
#include "statistics/cnn_identity_query.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace quill {
namespace {

constexpr std::int64_t kNowTicks = 17672691000000000;  // 2026-01-01 12:05 UTC in 100-ns units

std::string RequestWith(const std::string& keys) { return R"({"filter":{"appId":12})" + keys + "}"; }

TEST(CnnIdentityQueryTest, AMissingOrDoubleFilterIsRefusedWithItsText) {
  const struct {
    const char* request;
    const char* error;
  } cases[] = {
      {"{}", "CNN identity report requires exactly one filter field."},
      {R"({"filter":{}})", "CNN identity report requires exactly one filter field."},
      {R"({"filter":{"name":"x"},"appId":3})", "CNN identity report requires exactly one filter field."},
      {R"({"filter":{"appId":5,"protocol":6}})", "CNN identity filter requires exactly one filter field."},
      {R"({"filter":{"remotePort":80,"localPort":80}})", "CNN identity filter requires exactly one filter field."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    try {
      ParseCnnIdentityQuery(c.request, kNowTicks);
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), c.error);
    }
  }
}

TEST(CnnIdentityQueryTest, TheDefaultsAreTheInternetsTopTwentyByTotalDescending) {
  const CnnIdentityQuery query = ParseCnnIdentityQuery(RequestWith(""), kNowTicks);
  EXPECT_EQ(query.filter.ToKey(), "appId:12");
  EXPECT_EQ(query.period.name, "last24Hours");
  EXPECT_EQ(query.sortBy, "totalBytes");
  EXPECT_EQ(query.direction, SortDirection::Descending);
  EXPECT_EQ(query.offset, 0);
  EXPECT_EQ(query.limit, 20);
  EXPECT_EQ(query.zone, std::optional<std::int32_t>(1));
}

TEST(CnnIdentityQueryTest, OffsetAndLimitAreClampedAndUnreadableValuesFallBack) {
  const struct {
    const char* keys;
    std::int32_t offset;
    std::int32_t limit;
  } cases[] = {
      {R"(,"offset":-5,"limit":-3)", 0, 1},
      {R"(,"offset":25,"limit":0)", 25, 1},
      {R"(,"offset":99999999999,"limit":100000)", 2147483647, 500},
      {R"(,"offset":99999999999999999999,"limit":99999999999999999999)", 0, 20},
      {R"(,"offset":"7","limit":"7")", 0, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    const CnnIdentityQuery query = ParseCnnIdentityQuery(RequestWith(c.keys), kNowTicks);
    EXPECT_EQ(query.offset, c.offset);
    EXPECT_EQ(query.limit, c.limit);
  }
}

TEST(CnnIdentityQueryTest, OnlyExactTextsChooseTheAscendingOrderAndTheOtherZones) {
  const struct {
    const char* keys;
    SortDirection direction;
    std::optional<std::int32_t> zone;
  } cases[] = {
      {R"(,"sortDirection":"asc","zone":"all")", SortDirection::Ascending, std::nullopt},
      {R"(,"sortDirection":"ASC","zone":"localNetwork")", SortDirection::Descending, 0},
      {R"(,"sortDirection":"ascending","zone":"lan")", SortDirection::Descending, 1},
      {R"(,"sortDirection":1,"zone":0)", SortDirection::Descending, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    const CnnIdentityQuery query = ParseCnnIdentityQuery(RequestWith(c.keys), kNowTicks);
    EXPECT_EQ(query.direction, c.direction);
    EXPECT_EQ(query.zone, c.zone);
  }
}

}  // namespace
}  // namespace quill
