// The resolver's turns on a manual clock: the settings' clamps, the lookup
// queue's rules, write coalescing, and the event session's lifecycle with the
// cache polls it switches.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "address_metadata/tests/resolver_test_support.h"
#include "platform/dns_client_events.h"
#include "platform/event_trace.h"
#include "platform/fault_injection.h"
#include "platform/wmi.h"

namespace quill {
namespace {

namespace pf = platform;
using namespace std::chrono_literals;
using testing::EventRecord;
using testing::Eventually;
using testing::RecordingStore;
using testing::Settings;
using testing::V4;

constexpr std::u16string_view kSessionName = u"Quillmarrow DNS Client";

class ResolverTest : public ::testing::Test {
 protected:
  // The test thread takes the worker's place, apartment included.
  void SetUp() override { ASSERT_TRUE(pf::Succeeded(pf::CoInitializeEx(pf::ComApartment::Multithreaded))); }
  void TearDown() override { pf::CoUninitialize(); }
  void Advance(std::chrono::nanoseconds by) { clock_.Advance(by); }
  void Turn() { ASSERT_TRUE(resolver_.RunTurn()); }
  // Turns until nothing is due now.
  void Settle() {
    for (int i = 0; i < 10; ++i) {
      const auto next = resolver_.RunTurn();
      ASSERT_TRUE(next);
      if (*next > clock_.SteadyNow()) return;
    }
  }

  pf::ManualClock clock_;
  pf::ScopedClockOverride clockOverride_{clock_};
  pf::ScopedDnsClientCache cache_{{pf::DnsCacheInstance(u"cached.test", u"10.9.9.9", 1, 0, 300)}};
  RecordingStore store_;
  IpMetadataResolver resolver_{store_};
};

TEST_F(ResolverTest, SettingsAreClampedToTheirRanges) {
  const std::tuple<int, int, int, int> cases[] = {
      {5, 0, 10, 1}, {7200, 1000, 3600, 600}, {10, 1, 10, 1}, {60, 30, 60, 30}, {-4, -9, 10, 1}};
  for (const auto& [poll, rate, wantPoll, wantRate] : cases) {
    resolver_.ApplyConfig(Settings(true, true, poll, rate));
    EXPECT_EQ(resolver_.CurrentConfig().pollingIntervalSeconds, wantPoll);
    EXPECT_EQ(resolver_.CurrentConfig().reverseDnsMaxLookupsPerMinute, wantRate);
  }
}

TEST_F(ResolverTest, QueueKeepsOneEntryPerAddressAndAtMost1024) {
  resolver_.ApplyConfig(Settings(false, true));
  resolver_.EnqueueReverseLookups({V4(10, 0, 0, 1), V4(10, 0, 0, 1), V4(0, 0, 0, 0), IpAddressKey{6, {}},
                                   IpAddressKey{5, {1}}});
  EXPECT_EQ(resolver_.QueuedLookupCount(), 1u);
  // The IPv4-mapped form is the same address.
  IpAddressKey mapped{6, {}};
  mapped.address[10] = mapped.address[11] = 0xFF;
  mapped.address[12] = 10;
  mapped.address[15] = 1;
  resolver_.EnqueueReverseLookups({mapped});
  EXPECT_EQ(resolver_.QueuedLookupCount(), 1u);

  std::vector<IpAddressKey> many;
  for (int i = 0; i < 1100; ++i) many.push_back(V4(10, 1, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)));
  resolver_.EnqueueReverseLookups(many);
  EXPECT_EQ(resolver_.QueuedLookupCount(), IpMetadataResolver::kMaxQueuedLookups);
}

TEST_F(ResolverTest, NothingIsQueuedWhileLookupsOrMetadataAreOff) {
  resolver_.ApplyConfig(Settings(false, false));
  resolver_.EnqueueReverseLookups({V4(10, 0, 0, 1)});
  ServiceConfig off = Settings(true, true);
  off.ipMetadataEnabled = false;
  resolver_.ApplyConfig(off);
  resolver_.EnqueueReverseLookups({V4(10, 0, 0, 2)});
  EXPECT_EQ(resolver_.QueuedLookupCount(), 0u);
  Settle();
  EXPECT_TRUE(store_.Writes().empty());
  EXPECT_FALSE(pf::TraceSessionRunning(kSessionName));
  EXPECT_EQ(cache_.Queries(), 0u);
}

TEST_F(ResolverTest, AnAddressWithoutAnAnswerRestsADay) {
  // The machine names no DNS server: every lookup finds nothing.
  resolver_.ApplyConfig(Settings(false, true));
  resolver_.EnqueueReverseLookups({V4(10, 0, 0, 1)});
  Settle();
  resolver_.EnqueueReverseLookups({V4(10, 0, 0, 1)});
  EXPECT_EQ(resolver_.QueuedLookupCount(), 0u);
  Advance(24h);
  resolver_.EnqueueReverseLookups({V4(10, 0, 0, 1)});
  EXPECT_EQ(resolver_.QueuedLookupCount(), 1u);
}

TEST_F(ResolverTest, AnAddressWithFreshNamesIsNotLookedUp) {
  resolver_.ApplyConfig(Settings(false, true));
  store_.MarkFresh(V4(10, 0, 0, 1));
  resolver_.EnqueueReverseLookups({V4(10, 0, 0, 1)});
  Settle();
  EXPECT_EQ(store_.FreshChecks(), 1);
  // No lookup ran, so no failure was recorded: it can be queued again.
  resolver_.EnqueueReverseLookups({V4(10, 0, 0, 1)});
  EXPECT_EQ(resolver_.QueuedLookupCount(), 1u);
}

TEST_F(ResolverTest, LookupsAreSpacedByTheRate) {
  resolver_.ApplyConfig(Settings(false, true, 60, 30));
  resolver_.EnqueueReverseLookups({V4(10, 0, 0, 1), V4(10, 0, 0, 2)});
  Turn();
  EXPECT_EQ(resolver_.QueuedLookupCount(), 1u);
  const auto next = resolver_.RunTurn();
  ASSERT_TRUE(next);
  EXPECT_EQ(*next - clock_.SteadyNow(), 2000ms);
  Advance(2s);
  Turn();
  EXPECT_EQ(resolver_.QueuedLookupCount(), 0u);
}

TEST_F(ResolverTest, TenHitsOfOneNameReachTheStoreInTwoWrites) {
  resolver_.ApplyConfig(Settings(false, false));
  const IpMetadataRecord hit = EventRecord(V4(10, 0, 0, 1), "a.test");
  for (int second = 0; second < 62; second += 2) {
    if (second < 20) resolver_.QueueEventRecords({hit});
    Settle();
    Advance(2s);
  }
  const auto writes = store_.Writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].at(0).hitCount + writes[1].at(0).hitCount, 10);
}

TEST_F(ResolverTest, ANameSeenAllTheTimeIsWrittenOnceAMinute) {
  resolver_.ApplyConfig(Settings(false, false));
  const IpMetadataRecord hit = EventRecord(V4(10, 0, 0, 1), "a.test");
  int queued = 0;
  for (int second = 0; second <= 130; second += 2) {
    resolver_.QueueEventRecords({hit});
    ++queued;
    Settle();
    Advance(2s);
  }
  // Written at 0 s, 60 s and 120 s; the rest at the end.
  EXPECT_EQ(store_.Writes().size(), 3u);
  resolver_.FinishWorker();
  int written = 0;
  for (const auto& write : store_.Writes()) written += write.at(0).hitCount;
  EXPECT_EQ(store_.Writes().size(), 4u);
  EXPECT_EQ(written, queued);
}

TEST_F(ResolverTest, PendingRecordsAreAllWrittenAtTheEnd) {
  resolver_.ApplyConfig(Settings(false, false));
  resolver_.QueueEventRecords({EventRecord(V4(10, 0, 0, 1), "a.test")});
  Settle();
  resolver_.QueueEventRecords({EventRecord(V4(10, 0, 0, 1), "a.test")});
  Settle();
  ASSERT_EQ(store_.Writes().size(), 1u);
  resolver_.FinishWorker();
  ASSERT_EQ(store_.Writes().size(), 2u);
}

TEST_F(ResolverTest, DistinctNamesBeyondTheLimitAreCountedAsDropped) {
  std::vector<IpMetadataRecord> records;
  for (std::size_t i = 0; i < IpMetadataResolver::kMaxPendingRecords + 3; ++i) {
    records.push_back(EventRecord(V4(10, 0, 0, 1), "n" + std::to_string(i) + ".test"));
  }
  resolver_.QueueEventRecords(std::move(records));
  EXPECT_EQ(resolver_.QueueDropped(), 3u);
}

TEST_F(ResolverTest, CacheIsPolledWhileTheSessionCannotStartAndOnceAfterItStarts) {
  resolver_.ApplyConfig(Settings(true, false, 60));
  {
    pf::ScopedFault refused(pf::etw::kStartTrace, pf::ERROR_ACCESS_DENIED);
    Settle();
    EXPECT_EQ(cache_.Queries(), 1u);
    EXPECT_EQ(store_.Writes().size(), 1u);
    for (int minute = 1; minute < 10; ++minute) {
      Advance(60s);
      Settle();
    }
    EXPECT_EQ(cache_.Queries(), 10u);
    EXPECT_FALSE(resolver_.EventSessionActive());
  }
  Advance(60s);  // 600 s after the failed start
  Settle();
  EXPECT_TRUE(resolver_.EventSessionActive());
  EXPECT_EQ(cache_.Queries(), 11u);
  Advance(60s);
  Settle();
  Advance(60s);
  Settle();
  EXPECT_EQ(cache_.Queries(), 11u);
  resolver_.FinishWorker();
}

TEST_F(ResolverTest, ADeadSessionSendsTheResolverBackToTheCacheUntilItRestarts) {
  resolver_.ApplyConfig(Settings(true, false, 60));
  Settle();
  ASSERT_TRUE(resolver_.EventSessionActive());
  const std::uint32_t afterStart = cache_.Queries();
  ASSERT_TRUE(pf::EndTraceSession(kSessionName, pf::ERROR_WMI_INSTANCE_NOT_FOUND));
  Advance(1s);
  // The processing thread notices the end on its own.
  Settle();
  ASSERT_TRUE(Eventually([&] {
    Settle();
    return !resolver_.EventSessionActive();
  }));
  EXPECT_EQ(cache_.Queries(), afterStart + 1);
  for (int minute = 1; minute < 10; ++minute) {
    Advance(60s);
    Settle();
  }
  EXPECT_EQ(cache_.Queries(), afterStart + 10);
  EXPECT_FALSE(resolver_.EventSessionActive());
  Advance(60s);
  Settle();
  EXPECT_TRUE(resolver_.EventSessionActive());
  resolver_.FinishWorker();
}

TEST_F(ResolverTest, ALeftoverSessionIsReplacedAndEventsBecomeRecords) {
  pf::EventTraceProperties leftover;
  leftover.wnode.bufferSize = sizeof leftover;
  leftover.logFileMode = pf::EVENT_TRACE_REAL_TIME_MODE;
  pf::TraceHandle handle = 0;
  ASSERT_EQ(pf::StartTraceW(&handle, kSessionName, &leftover), pf::ERROR_SUCCESS);

  resolver_.ApplyConfig(Settings(true, false, 60));
  Settle();
  ASSERT_TRUE(resolver_.EventSessionActive());
  const std::size_t beforeEvents = store_.Writes().size();
  ASSERT_EQ(pf::WriteDnsClientEvent(pf::BuildDnsQueryCompletedUserData({u"Live.Test.", 1, 0, 0, u"10.2.3.4;"})), 1u);
  ASSERT_EQ(pf::WriteDnsClientEvent({1, 2, 3}), 1u);   // cut short
  ASSERT_EQ(pf::WriteDnsClientEvent({}, 3009), 0u);    // filtered out by id
  ASSERT_TRUE(Eventually([&] {
    Settle();
    return store_.Writes().size() > beforeEvents;
  }));
  const auto written = store_.Writes().back();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].name, "Live.Test.");
  EXPECT_EQ(written[0].normalizedName, "live.test");
  EXPECT_EQ(written[0].source, "dnsQuery");
  resolver_.FinishWorker();
  EXPECT_FALSE(pf::TraceSessionRunning(kSessionName));
}

TEST_F(ResolverTest, WithWindowsDnsOffNeitherSessionNorCacheRuns) {
  resolver_.ApplyConfig(Settings(false, false));
  Settle();
  Advance(600s);
  Settle();
  EXPECT_FALSE(pf::TraceSessionRunning(kSessionName));
  EXPECT_EQ(cache_.Queries(), 0u);
}

TEST_F(ResolverTest, TurningWindowsDnsOffStopsTheSession) {
  resolver_.ApplyConfig(Settings(true, false));
  Settle();
  ASSERT_TRUE(pf::TraceSessionRunning(kSessionName));
  resolver_.ApplyConfig(Settings(false, false));
  Settle();
  EXPECT_FALSE(pf::TraceSessionRunning(kSessionName));
  EXPECT_FALSE(resolver_.EventSessionActive());
}

}  // namespace
}  // namespace quill
