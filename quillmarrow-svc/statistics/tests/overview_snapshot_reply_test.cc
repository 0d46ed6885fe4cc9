#include "statistics/overview_snapshot_reply.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "statistics/quota_period.h"

namespace quill {
namespace {

constexpr std::int64_t kNowFileTime = 134100000000000000;  // FILETIME, 100 ns since 1601
constexpr std::int64_t kFiveSeconds = 50'000'000;

QUILL_COUNTERS Rates(std::uint64_t inbound, std::uint64_t inboundTime, std::uint64_t outbound,
                     std::uint64_t outboundTime) {
  QUILL_COUNTERS counters{};
  counters.totalBytes[0] = 999;  // totals and deltas are not part of the reply
  counters.deltaBytes[1] = 888;
  counters.rate[0] = inbound;
  counters.rateTime[0] = inboundTime;
  counters.rate[1] = outbound;
  counters.rateTime[1] = outboundTime;
  return counters;
}

TEST(OverviewSnapshotReply, FixedStateGivesTheExactReply) {
  OverviewTrafficState state;
  state.localTotals = Rates(1000, kNowFileTime - 10, 2000, kNowFileTime);
  state.internetTotals = Rates(30, kNowFileTime - kFiveSeconds + 1, 40, kNowFileTime - kFiveSeconds);
  state.zones[0] = {0, 3, 5000000000, 2, 1776031200, 123, 456};
  state.zones[1] = {1, 5, 18446744073709551615u, 0, 1700000000, 18446744073709551614u, 7};
  EXPECT_EQ(OverviewSnapshotJson(state, kNowFileTime, 1776240000),
            "{\"serverTimeUnixSeconds\":1776240000,\"zones\":{"
            "\"localNetwork\":{\"rateInBps\":1000,\"rateOutBps\":2000,\"quota\":{\"resetType\":\"weekly\","
            "\"quotaBytes\":5000000000,\"resetValue\":2,\"startTime\":1776031200,\"inboundBytes\":123,"
            "\"outboundBytes\":456}},"
            "\"internet\":{\"rateInBps\":30,\"rateOutBps\":0,\"quota\":{\"resetType\":\"manual\","
            "\"quotaBytes\":18446744073709551615,\"resetValue\":0,\"startTime\":1700000000,"
            "\"inboundBytes\":18446744073709551614,\"outboundBytes\":7}}}}");
}

struct RateCase {
  const char* name;
  std::uint64_t rateTime;
  bool kept;
};

// The reply of an all-zero quota state with the given four rates.
std::string ReplyWithRates(const std::uint64_t (&rates)[4]) {
  const std::string quota =
      "\"quota\":{\"resetType\":\"monthly\",\"quotaBytes\":0,\"resetValue\":0,\"startTime\":0,"
      "\"inboundBytes\":0,\"outboundBytes\":0}";
  return "{\"serverTimeUnixSeconds\":1,\"zones\":{\"localNetwork\":{\"rateInBps\":" + std::to_string(rates[0]) +
         ",\"rateOutBps\":" + std::to_string(rates[1]) + "," + quota +
         "},\"internet\":{\"rateInBps\":" + std::to_string(rates[2]) + ",\"rateOutBps\":" + std::to_string(rates[3]) +
         "," + quota + "}}}";
}

TEST(OverviewSnapshotReply, RatesFiveSecondsOldOrOlderAreZero) {
  const RateCase cases[] = {
      {"updated now", kNowFileTime, true},
      {"just under 5 s old", kNowFileTime - kFiveSeconds + 1, true},
      {"5 s old", kNowFileTime - kFiveSeconds, false},
      {"an hour old", kNowFileTime - 3600 * 10'000'000LL, false},
      {"never updated", 0, false},
      {"updated after now", kNowFileTime + kFiveSeconds * 2, true},
      {"at the end of time", UINT64_MAX, true},
  };
  // Each direction of each zone on its own, the other three updated now.
  for (const RateCase& c : cases) {
    for (int slot = 0; slot < 4; ++slot) {
      SCOPED_TRACE(std::string(c.name) + ", slot " + std::to_string(slot));
      std::uint64_t times[4] = {kNowFileTime, kNowFileTime, kNowFileTime, kNowFileTime};
      times[slot] = c.rateTime;
      OverviewTrafficState state;
      state.localTotals = Rates(11, times[0], 22, times[1]);
      state.internetTotals = Rates(33, times[2], 44, times[3]);
      std::uint64_t expected[4] = {11, 22, 33, 44};
      if (!c.kept) expected[slot] = 0;
      EXPECT_EQ(OverviewSnapshotJson(state, kNowFileTime, 1), ReplyWithRates(expected));
    }
  }
}

struct NameCase {
  std::uint32_t type;
  const char* name;
};

TEST(OverviewSnapshotReply, ResetTypeNames) {
  const NameCase cases[] = {{1, "hourly"}, {2, "daily"},   {3, "weekly"},  {4, "monthly"},
                            {5, "manual"}, {0, "monthly"}, {6, "monthly"}, {0xFFFFFFFFu, "monthly"}};
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(QuotaResetTypeName(c.type), c.name);
  }
}

}  // namespace
}  // namespace quill
