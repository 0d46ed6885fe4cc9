#include "statistics/chart_range_window.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "platform/error.h"
#include "platform/text.h"
#include "traffic/tests/driver_reply_builder.h"

namespace quill::testing {
namespace {

constexpr std::int64_t kUnixFirst = 1767269100;
constexpr std::uint64_t kFirst = kUnixFirst + 11644473600;

// A consistent reply of `count` seconds from kFirst on; sample (s, i) is
// 1000 x s + i + 1.
Bytes Range(std::uint32_t count) {
  Bytes bytes = ChartRangeReply(count);
  if (count != 0) {
    PutU64(bytes, kChartRangeFirstSecond, kFirst);
    PutU64(bytes, kChartRangeLastSecond, kFirst + count - 1);
    PutU64(bytes, kChartRangeCompleteSecond, kFirst + count - 1);
  }
  for (std::uint32_t s = 0; s < 4; ++s) {
    for (std::uint32_t i = 0; i < count; ++i) PutU64(bytes, 64 + 8 * (s * count + i), 1000 * s + i + 1);
  }
  return bytes;
}

struct BadReply {
  const char* name;
  std::function<Bytes()> make;
  const char* text;
};

constexpr char kHeader[] = "The driver returned an invalid chart range header";
constexpr char kSize[] = "The driver returned an invalid chart range size";
constexpr char kEmpty[] = "The driver returned timestamps for an empty chart range";
constexpr char kTimeline[] = "The driver returned an invalid chart range timeline";

Bytes With32(Bytes bytes, std::size_t offset, std::uint32_t value) {
  PutU32(bytes, offset, value);
  return bytes;
}
Bytes With64(Bytes bytes, std::size_t offset, std::uint64_t value) {
  PutU64(bytes, offset, value);
  return bytes;
}

const BadReply kBadReplies[] = {
    {"short", [] { return Bytes(63, 0); }, kHeader},
    {"version 2", [] { return With32(Range(2), kChartRangeVersion, 2); }, kHeader},
    {"application scope", [] { return With32(Range(2), kChartRangeScope, 2); }, kHeader},
    {"three series", [] { return With32(Range(2), kChartRangeSeriesCount, 3); }, kHeader},
    {"301 seconds", [] { return Range(301); }, kHeader},
    {"totalSize off", [] { return With32(Range(2), 0, 64 + 32 * 2 + 8); }, kSize},
    {"count off", [] { return With32(Range(2), kChartRangeCount, 1); }, kSize},
    {"trailing bytes", [] {
       Bytes bytes = Range(2);
       bytes.resize(bytes.size() + 32);
       return bytes;
     }, kSize},
    {"empty with a first second", [] { return With64(Range(0), kChartRangeFirstSecond, kFirst); }, kEmpty},
    {"empty with a last second", [] { return With64(Range(0), kChartRangeLastSecond, kFirst); }, kEmpty},
    {"first second before 1970", [] {
       Bytes bytes = With64(Range(1), kChartRangeFirstSecond, 11644473599);
       return With64(With64(bytes, kChartRangeLastSecond, 11644473599), kChartRangeCompleteSecond, 11644473599);
     }, kTimeline},
    {"last before first", [] { return With64(Range(2), kChartRangeLastSecond, kFirst - 1); }, kTimeline},
    {"span other than count", [] {
       return With64(With64(Range(2), kChartRangeLastSecond, kFirst + 2), kChartRangeCompleteSecond, kFirst + 2);
     }, kTimeline},
    {"last second beyond the signed range", [] {
       Bytes bytes = With64(Range(1), kChartRangeFirstSecond, 0x8000000000000000);
       bytes = With64(bytes, kChartRangeLastSecond, 0x8000000000000000);
       return With64(bytes, kChartRangeCompleteSecond, 0x8000000000000000);
     }, kTimeline},
    {"complete before last", [] { return With64(Range(2), kChartRangeCompleteSecond, kFirst); }, kTimeline},
};

TEST(ParseChartRange, EachBrokenReplyFailsAsInvalidDataWithItsText) {
  for (const BadReply& bad : kBadReplies) {
    SCOPED_TRACE(bad.name);
    try {
      ParseChartRange(bad.make());
      ADD_FAILURE() << "accepted";
    } catch (const platform::HresultError& error) {
      EXPECT_EQ(static_cast<std::uint32_t>(error.code()), 0x8007000Du);
      EXPECT_EQ(platform::Utf16ToUtf8(error.message()), bad.text);
    }
  }
}

TEST(ParseChartRange, AGoodReplyGivesItsUnixSecondsAndSamplesAsTheyAre) {
  const ChartWindow window = ParseChartRange(With32(Range(3), kChartRangeWindowReset, 1));
  EXPECT_TRUE(window.valid);
  EXPECT_TRUE(window.windowReset);
  EXPECT_EQ(window.count, 3u);
  EXPECT_EQ(window.firstSecond, kUnixFirst);
  EXPECT_EQ(window.samples, (std::vector<std::uint64_t>{1, 2, 3, 1001, 1002, 1003, 2001, 2002, 2003, 3001, 3002, 3003}));
}

TEST(ParseChartRange, AnEmptyReplyIsAValidWindowWithTheDriversResetBit) {
  const ChartWindow continued = ParseChartRange(With32(Range(0), kChartRangeWindowReset, 2));
  EXPECT_TRUE(continued.valid);
  EXPECT_FALSE(continued.windowReset);
  EXPECT_EQ(continued.count, 0u);
  EXPECT_TRUE(ParseChartRange(With32(Range(0), kChartRangeWindowReset, 1)).windowReset);
}

TEST(ParseRealtimeChartRange, RefusesAnotherScopeAndABrokenTimelineButNotAMissingCompleteSecond) {
  const Bytes flow = With32(Range(2), kChartRangeScope, 4);
  EXPECT_EQ(ParseRealtimeChartRange(With64(flow, kChartRangeCompleteSecond, 0), 4).samples.size(), 8u);
  for (const Bytes& bad : {flow, With64(Range(2), kChartRangeLastSecond, kFirst + 5), Range(301), Bytes(64, 0)}) {
    EXPECT_THROW(
        {
          try {
            ParseRealtimeChartRange(bad, 1);
          } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Invalid Realtime chart range.");
            throw;
          }
        },
        std::runtime_error);
  }
}

}  // namespace
}  // namespace quill::testing
