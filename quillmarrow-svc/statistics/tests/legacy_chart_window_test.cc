#include "statistics/legacy_chart_window.h"

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/text.h"
#include "traffic/tests/driver_reply_builder.h"

namespace quill::testing {
namespace {

constexpr std::int64_t kNow = 1767269100;  // Unix second of the request
constexpr std::int64_t kLast = kNow - 1;   // the newest whole second
constexpr std::uint64_t kTo1601 = 11644473600;
constexpr std::uint32_t kRingSeconds = 10;

// A ring of 10 seconds whose newest second (in slot `head`) is `lastUnix`;
// slot k of series s holds 100 x s + k + 1.
Bytes Ring(std::uint32_t head, std::int64_t lastUnix) {
  Bytes bytes = NodeChartReply(kRingSeconds, head);
  PutU64(bytes, kNodeChartLastSecond, static_cast<std::uint64_t>(lastUnix) + kTo1601);
  for (std::uint32_t s = 0; s < 4; ++s) {
    for (std::uint32_t k = 0; k < kRingSeconds; ++k) PutU64(bytes, 48 + 8 * (s * kRingSeconds + k), 100 * s + k + 1);
  }
  return bytes;
}

TEST(LegacyChartWindow, AReaderUpToDateGetsAValidEmptyWindowWithoutReset) {
  const ChartWindow window = LegacyChartWindow(Ring(3, kLast), kNow - 1, kNow);
  EXPECT_TRUE(window.valid);
  EXPECT_FALSE(window.windowReset);
  EXPECT_EQ(window.count, 0u);
  EXPECT_EQ(window.firstSecond, 0);
  EXPECT_TRUE(window.samples.empty());
}

TEST(LegacyChartWindow, NoSecondOrOneTooOldOrInTheFutureGivesTheLast300WithReset) {
  for (const std::int64_t after : {std::int64_t{0}, kLast - 301, kLast + 1}) {
    SCOPED_TRACE(after);
    const ChartWindow window = LegacyChartWindow(Ring(3, kLast), after, kNow);
    EXPECT_TRUE(window.valid);
    EXPECT_TRUE(window.windowReset);
    EXPECT_EQ(window.count, 300u);
    EXPECT_EQ(window.firstSecond, kLast - 299);
    ASSERT_EQ(window.samples.size(), 1200u);
  }
  const ChartWindow oldest = LegacyChartWindow(Ring(3, kLast), kLast - 300, kNow);
  EXPECT_FALSE(oldest.windowReset);
  EXPECT_EQ(oldest.count, 300u);
}

// Head 1: the seconds before the newest wrap around to the ring's end.
TEST(LegacyChartWindow, SecondsMapToRingSlotsBackwardsFromTheHead) {
  const ChartWindow window = LegacyChartWindow(Ring(1, kLast - 1), kLast - 4, kNow);
  ASSERT_EQ(window.count, 4u);
  EXPECT_EQ(window.firstSecond, kLast - 3);
  // kLast - 3 .. kLast - 1 are 2, 1, 0 seconds behind the ring's newest:
  // slots 9, 0, 1; kLast is newer than the ring holds.
  EXPECT_EQ(window.samples, (std::vector<std::uint64_t>{10, 1, 2, 0, 110, 101, 102, 0, 210, 201, 202, 0, 310, 301,
                                                        302, 0}));
}

TEST(LegacyChartWindow, SecondsOlderThanTheRingCountZero) {
  const ChartWindow window = LegacyChartWindow(Ring(4, kLast), 0, kNow);
  ASSERT_EQ(window.count, 300u);
  EXPECT_EQ(window.samples[299], 5u);   // kLast in slot 4
  EXPECT_EQ(window.samples[290], 6u);   // 9 seconds behind: slot 5
  EXPECT_EQ(window.samples[289], 0u);   // 10 behind: gone from the ring
  EXPECT_EQ(window.samples[3 * 300 + 299], 305u);
}

TEST(LegacyChartWindow, BrokenChartsFailAsInvalidDataWithTheirText) {
  constexpr char kHeaderText[] = "The driver returned an invalid legacy chart header";
  constexpr char kSizeText[] = "The driver returned an invalid legacy chart size";
  Bytes appScope = Ring(0, kLast);
  PutU32(appScope, kNodeChartScope, 2);
  Bytes headOutside = Ring(0, kLast);
  PutU32(headOutside, kNodeChartHead, kRingSeconds);
  Bytes totalOff = Ring(0, kLast);
  PutU32(totalOff, 0, 48 + 32 * kRingSeconds + 32);
  Bytes trailing = Ring(0, kLast);
  trailing.resize(trailing.size() + 8);
  Bytes secondsOff = Ring(0, kLast);
  PutU32(secondsOff, kNodeChartSeconds, kRingSeconds - 1);
  const std::pair<Bytes, const char*> cases[] = {
      {Bytes(47, 0), kHeaderText},    {appScope, kHeaderText},      {NodeChartReply(0, 0), kHeaderText},
      {headOutside, kHeaderText},     {totalOff, kSizeText},        {trailing, kSizeText},
      {secondsOff, kSizeText},
  };
  for (const auto& [chart, text] : cases) {
    SCOPED_TRACE(text);
    try {
      LegacyChartWindow(chart, 0, kNow);
      ADD_FAILURE() << "accepted";
    } catch (const platform::HresultError& error) {
      EXPECT_EQ(static_cast<std::uint32_t>(error.code()), 0x8007000Du);
      EXPECT_EQ(platform::Utf16ToUtf8(error.message()), text);
    }
  }
}

}  // namespace
}  // namespace quill::testing
