// Which hosts the enrichment chooses and when it chooses them again (on a
// manual clock), the worker pool, and the removal of repeated records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "discovery/active_discovery.h"
#include "discovery/tests/local_network_fixture.h"
#include "platform/clock.h"
#include "platform/manual_clock.h"

namespace quill::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

LocalDeviceDetection SurelyKnownIpv6(std::uint8_t last) {
  LocalDeviceDetection host;
  host.addressFamily = 6;
  host.hasMac = true;
  host.evidenceLevel = 90;
  host.ipAddr = {0xfe, 0x80};
  host.ipAddr[15] = last;
  return host;
}

std::vector<std::uint8_t> LastBytes(const std::vector<const LocalDeviceDetection*>& hosts) {
  std::vector<std::uint8_t> last;
  for (const LocalDeviceDetection* host : hosts) last.push_back(host->ipAddr[host->addressFamily == 4 ? 3 : 15]);
  return last;
}

std::vector<std::uint8_t> LastBytes(const std::vector<LocalDeviceDetection>& hosts) {
  std::vector<std::uint8_t> last;
  for (const LocalDeviceDetection& host : hosts) last.push_back(host.ipAddr[host.addressFamily == 4 ? 3 : 15]);
  return last;
}

class HostSelectionTest : public ::testing::Test {
 protected:
  platform::ManualClock clock_;
  platform::ScopedClockOverride useClock_{clock_};
  ActiveDiscovery discovery_;
};

TEST_F(HostSelectionTest, PreferredHostsUpToTheCapElseEveryHostUpToTheFallback) {
  struct Case {
    const char* what;
    std::vector<LocalDeviceDetection> hosts;
    std::vector<std::uint8_t> chosen;
  };
  std::vector<LocalDeviceDetection> surelyKnown;
  for (std::uint8_t i = 1; i <= 10; ++i) surelyKnown.push_back(SurelyKnownIpv6(i));
  std::vector<LocalDeviceDetection> oneIpv4 = surelyKnown;
  oneIpv4.insert(oneIpv4.begin() + 5, KnownHost({192, 168, 1, 50}));
  std::vector<LocalDeviceDetection> twelveIpv4;
  for (std::uint8_t i = 1; i <= 12; ++i) twelveIpv4.push_back(KnownHost({192, 168, 1, i}));
  const std::vector<Case> cases = {
      {"all surely known: the fallback cap", surelyKnown, {1, 2, 3, 4}},
      {"one IPv4 host among them: only it", oneIpv4, {50}},
      {"twelve IPv4 hosts: the cap of eight", twelveIpv4, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const Case& c : cases) {
    ActiveDiscovery fresh;
    EXPECT_EQ(LastBytes(fresh.SelectHostsToProbe(c.hosts, false, {}, nullptr)), c.chosen) << c.what;
  }
}

TEST_F(HostSelectionTest, AHostIsChosenAgainOnlyOnceTheIntervalHasPassed) {
  const std::vector<LocalDeviceDetection> hosts = {KnownHost({192, 168, 1, 20})};
  struct Step {
    std::chrono::seconds advance;
    bool chosen;
  };
  for (const Step& step : {Step{0s, true}, Step{299s, false}, Step{1s, true}, Step{300s, true}}) {
    clock_.Advance(step.advance);
    EXPECT_EQ(discovery_.SelectHostsToProbe(hosts, false, {}, nullptr).size(), step.chosen ? 1u : 0u)
        << step.advance.count();
  }
}

TEST_F(HostSelectionTest, OneAddressOnTwoInterfacesIsTwoHosts) {
  const std::vector<LocalDeviceDetection> hosts = {KnownHost({192, 168, 1, 20}, 7), KnownHost({192, 168, 1, 20}, 8)};
  EXPECT_EQ(discovery_.SelectHostsToProbe(hosts, false, {}, nullptr).size(), 2u);
  EXPECT_THAT(discovery_.SelectHostsToProbe(hosts, false, {}, nullptr), IsEmpty());
}

TEST_F(HostSelectionTest, ActiveProbesPassTheIntervalOnlyForAComposeAndComposedGetsTheHostsLeftOut) {
  const std::vector<LocalDeviceDetection> hosts = {KnownHost({192, 168, 1, 20}), KnownHost({192, 168, 1, 21})};
  ASSERT_EQ(discovery_.SelectHostsToProbe(hosts, false, {}, nullptr).size(), 2u);
  clock_.Advance(10s);
  EXPECT_THAT(discovery_.SelectHostsToProbe(hosts, true, {}, nullptr), IsEmpty()) << "activeProbes alone";

  std::vector<LocalDeviceDetection> composed;
  EXPECT_THAT(LastBytes(discovery_.SelectHostsToProbe(hosts, false, {}, &composed)), IsEmpty());
  EXPECT_THAT(LastBytes(composed), ElementsAre(20, 21)) << "left out for their interval";

  composed.clear();
  EXPECT_THAT(LastBytes(discovery_.SelectHostsToProbe(hosts, true, {}, &composed)), ElementsAre(20, 21));
  EXPECT_THAT(composed, IsEmpty());
}

TEST_F(HostSelectionTest, CancelEndsTheSelectionAndTheRestIsNeitherChosenNorComposed) {
  std::vector<LocalDeviceDetection> hosts;
  for (std::uint8_t i = 1; i <= 4; ++i) hosts.push_back(KnownHost({192, 168, 1, i}));
  discovery_.SelectHostsToProbe({hosts[0]}, false, {}, nullptr);  // host 1 within its interval
  int asked = 0;
  std::vector<LocalDeviceDetection> composed;
  const auto chosen = discovery_.SelectHostsToProbe(hosts, false, [&] { return ++asked > 3; }, &composed);
  EXPECT_THAT(LastBytes(chosen), ElementsAre(2, 3));
  EXPECT_THAT(LastBytes(composed), ElementsAre(1));
}

TEST_F(HostSelectionTest, HistoryKeepsAtMost4096ChoicesAndExpiresWithTheInterval) {
  LocalDeviceDetection host = KnownHost({10, 0, 0, 0});
  for (std::uint32_t i = 0; i < 5000; ++i) {
    host.ipAddr[2] = static_cast<std::uint8_t>(i >> 8);
    host.ipAddr[3] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(discovery_.ShouldProbe(host, clock_.SteadyNow(), false));
  }
  EXPECT_EQ(discovery_.ProbeHistorySize(), 4096u);
  EXPECT_EQ(discovery_.RememberedHostCount(), 4096u);
  host.ipAddr[2] = 0;
  host.ipAddr[3] = 0;
  EXPECT_TRUE(discovery_.ShouldProbe(host, clock_.SteadyNow(), false)) << "the oldest choice was forgotten";
  clock_.Advance(300s);
  EXPECT_TRUE(discovery_.ShouldProbe(host, clock_.SteadyNow(), false));
  EXPECT_EQ(discovery_.ProbeHistorySize(), 1u);
  EXPECT_EQ(discovery_.RememberedHostCount(), 1u);
}

std::size_t ThreadsOfThisProcess() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

TEST(RunParallelTest, ThirtyTwoThreadsForThreeHostsStartTwoMore) {
  // ThreadSanitizer starts a thread of its own with the first thread made.
  std::thread([] {}).join();
  const std::size_t before = ThreadsOfThisProcess();
  std::mutex mutex;
  std::condition_variable allIn;
  std::size_t inside = 0;
  std::size_t threadsSeen = 0;
  std::set<std::thread::id> ids;
  RunParallel(3, 32, {}, [&](std::size_t) {
    std::unique_lock lock(mutex);
    ids.insert(std::this_thread::get_id());
    ++inside;
    allIn.notify_all();
    // Each body waits for the other two, so three workers must hold one each.
    ASSERT_TRUE(allIn.wait_for(lock, 10s, [&] { return inside == 3; }));
    threadsSeen = std::max(threadsSeen, ThreadsOfThisProcess());
  });
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_TRUE(ids.contains(std::this_thread::get_id()));
  EXPECT_EQ(threadsSeen, before + 2);
}

TEST(RunParallelTest, AThrowingBodyStopsFurtherIndexesAndTheExceptionReachesTheCaller) {
  std::atomic<std::size_t> ran{0};
  EXPECT_THROW(RunParallel(100, 1, {},
                           [&](std::size_t index) {
                             ++ran;
                             if (index == 4) throw std::runtime_error("probe failed");
                           }),
               std::runtime_error);
  EXPECT_EQ(ran.load(), 5u);
  ran = 0;
  int asked = 0;
  RunParallel(100, 1, [&] { return ++asked > 7; }, [&](std::size_t) { ++ran; });
  EXPECT_EQ(ran.load(), 7u);
  RunParallel(0, 4, {}, [&](std::size_t) { ADD_FAILURE() << "no index for count 0"; });
}

LocalDeviceDetection Answer(std::string source, std::uint8_t last, std::vector<LocalDeviceMetadataFact> facts) {
  LocalDeviceDetection record = KnownHost({192, 168, 1, last});
  record.source = std::move(source);
  record.metadata = std::move(facts);
  return record;
}

TEST(DeduplicateDetectionsTest, SameSourceAddressAndFactsAreOneRecordWhateverTheirServices) {
  std::vector<LocalDeviceDetection> records = {
      Answer("ssdp", 20, {{"ssdp", "st", "a", 55}, {"ssdp", "usn", "b", 55}}),
      Answer("ssdp", 20, {{"ssdp", "usn", "b", 55}, {"ssdp", "st", "a", 55}}),  // facts in another order
      Answer("ssdp", 21, {{"ssdp", "st", "a", 55}}),
      Answer("mdns", 20, {{"ssdp", "st", "a", 55}, {"ssdp", "usn", "b", 55}}),
      Answer("ssdp", 20, {{"ssdp", "st", "a", 60}, {"ssdp", "usn", "b", 55}}),  // another evidence level
  };
  records[1].services.push_back({"ssdp", "udp", 1900, "ssdp", "responded", "", 55});
  records[1].remotePort = 4711;
  records[1].interfaceIndex = 9;
  DeduplicateDetections(records);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_TRUE(records[0].services.empty()) << "the first one is kept";
  EXPECT_EQ(records[1].ipAddr[3], 21);
  EXPECT_EQ(records[2].source, "mdns");
  EXPECT_EQ(records[3].metadata[0].evidenceLevel, 60);
}

}  // namespace
}  // namespace quill::testing
