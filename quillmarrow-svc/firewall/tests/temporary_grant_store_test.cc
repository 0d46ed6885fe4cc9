#include "firewall/temporary_grant_store.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

TEST(TemporaryDurationTest, TheLadderIsExactAndCaseSensitive) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"5m", 300},          {"1h", 3600},          {"15m", 900},          {"30m", 1800},
      {"3h", 10800},        {"6h", 21600},         {"12h", 43200},        {"2h", std::nullopt},
      {"5M", std::nullopt}, {"5m ", std::nullopt}, {"", std::nullopt},    {"untilExit", std::nullopt},
  };
  for (const auto& [label, seconds] : cases) EXPECT_EQ(TemporaryDurationSeconds(label), seconds) << label;
}

TEST(TemporaryGrantStoreTest, GrantsCarryTheirExpiryInBothClocksAndBadOnesAreRefused) {
  TemporaryGrantStore store;
  const std::optional<TemporaryGrant> timed = store.Grant(7, "5m", 1000, 50'000);
  ASSERT_TRUE(timed);
  EXPECT_EQ(std::tie(timed->expiresAtUnix, timed->expiresAtTick), std::make_tuple(1300, 350'000ull));
  const std::optional<TemporaryGrant> untilExit = store.Grant(8, "untilExit", 1000, 50'000);
  ASSERT_TRUE(untilExit);
  EXPECT_EQ(std::tie(untilExit->expiresAtUnix, untilExit->expiresAtTick), std::make_tuple(0, 0ull));

  EXPECT_FALSE(store.Grant(0, "5m", 1000, 0));
  EXPECT_FALSE(store.Grant(9, "2h", 1000, 0));
  EXPECT_FALSE(store.Grant(9, "UntilExit", 1000, 0));
  EXPECT_EQ(store.Snapshot().size(), 2u);
}

TEST(TemporaryGrantStoreTest, ANewGrantReplacesTheOldOne) {
  TemporaryGrantStore store;
  store.Grant(7, "untilExit", 1000, 0);
  store.Grant(7, "1h", 2000, 10'000);
  ASSERT_EQ(store.Snapshot().size(), 1u);
  EXPECT_EQ(store.Snapshot()[0].duration, "1h");
  EXPECT_TRUE(store.SnapshotUntilExit().empty());
  EXPECT_EQ(store.NextExpiryTick(), 3'610'000ull);
}

TEST(TemporaryGrantStoreTest, OnlyTimedGrantsWhoseTickCameExpire) {
  TemporaryGrantStore store;
  store.Grant(1, "5m", 0, 0);         // tick 300000
  store.Grant(2, "12h", 0, 0);        // tick 43200000
  store.Grant(3, "untilExit", 0, 0);  // never by time
  EXPECT_EQ(store.NextExpiryTick(), 300'000ull);
  EXPECT_TRUE(store.TakeExpired(299'999).empty());
  const std::vector<TemporaryGrant> expired = store.TakeExpired(300'000);
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_EQ(expired[0].appIdentityId, 1);
  EXPECT_EQ(store.NextExpiryTick(), 43'200'000ull);
  EXPECT_EQ(store.SnapshotUntilExit().size(), 1u);

  EXPECT_TRUE(store.Remove(2));
  EXPECT_FALSE(store.Remove(2));
  EXPECT_EQ(store.TakeAll().size(), 1u);
  EXPECT_TRUE(store.Snapshot().empty());
  EXPECT_FALSE(store.NextExpiryTick());
}

}  // namespace
}  // namespace quill
