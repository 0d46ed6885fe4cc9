#include "discovery/local_discovery_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace quill {
namespace {

LocalDeviceDetection Seed(std::uint32_t interfaceIndex, std::uint8_t last) {
  LocalDeviceDetection seed;
  seed.interfaceIndex = interfaceIndex;
  seed.addressFamily = 4;
  seed.ipAddr = {192, 168, 1, last};
  return seed;
}

LocalDiscoveryRequest Balanced(std::vector<LocalDeviceDetection> seeds = {}) {
  LocalDiscoveryRequest request;
  request.seeds = std::move(seeds);
  request.reason = "scheduled";
  return request;
}

LocalDiscoveryRequest TryHard(std::string start, std::string end) {
  LocalDiscoveryRequest request;
  request.mode = LocalDiscoveryMode::TryHard;
  request.startAddress = std::move(start);
  request.endAddress = std::move(end);
  return request;
}

LocalDiscoveryRequest Compose() {
  LocalDiscoveryRequest request = Balanced({Seed(3, 9)});
  request.compose = true;
  return request;
}

TEST(MakeLocalDiscoveryKey, NamesTheWorkNotItsOrder) {
  struct Case {
    LocalDiscoveryRequest request;
    const char* key;
  } cases[] = {
      {Balanced(), "balanced:seedless"},
      {TryHard("", ""), "tryHard:auto-auto:256:800:seedless"},
      {TryHard("192.168.1.1", "192.168.1.254"), "tryHard:192.168.1.1-192.168.1.254:256:800:seedless"},
      {Balanced({Seed(3, 10), Seed(3, 7)}), "balanced:3:4:192.168.1.10:3:4:192.168.1.7"},
      {Balanced({Seed(3, 7), Seed(3, 10)}), "balanced:3:4:192.168.1.10:3:4:192.168.1.7"},
      {Balanced({Seed(3, 7), Seed(3, 7)}), "balanced:3:4:192.168.1.7:3:4:192.168.1.7"},
      {Compose(), "compose"},
  };
  for (const Case& c : cases) EXPECT_EQ(MakeLocalDiscoveryKey(c.request), c.key);
}

TEST(MakeEndpointKey, IsTwelveBytesForIpv4AndTwentyFourOtherwise) {
  std::array<std::uint8_t, 16> address{10, 0, 0, 1, 9, 9};
  EXPECT_EQ(MakeEndpointKey(3, 4, address).size(), 12u);
  EXPECT_EQ(MakeEndpointKey(3, 6, address).size(), 24u);
  // Bytes past the fourth do not count for IPv4.
  std::array<std::uint8_t, 16> other{10, 0, 0, 1};
  EXPECT_EQ(MakeEndpointKey(3, 4, address), MakeEndpointKey(3, 4, other));
  EXPECT_NE(MakeEndpointKey(3, 4, address), MakeEndpointKey(4, 4, address));
}

TEST(LocalDiscoveryQueue, RefusesAnEqualRequestUntilTheFirstStarted) {
  LocalDiscoveryQueue queue;
  EXPECT_TRUE(queue.Enqueue(Balanced({Seed(3, 10), Seed(3, 7)}), 32));
  EXPECT_FALSE(queue.Enqueue(Balanced({Seed(3, 7), Seed(3, 10)}), 32));
  ASSERT_TRUE(queue.WaitNext([] { return false; }).has_value());
  EXPECT_TRUE(queue.Enqueue(Balanced({Seed(3, 7), Seed(3, 10)}), 32));
}

TEST(LocalDiscoveryQueue, DepthOneRefusesASecondKey) {
  LocalDiscoveryQueue queue;
  EXPECT_TRUE(queue.Enqueue(Balanced(), 1));
  EXPECT_FALSE(queue.Enqueue(TryHard("", ""), 1));
  EXPECT_EQ(queue.Size(), 1u);
}

TEST(LocalDiscoveryQueue, ComposeStaysPendingUntilReleased) {
  LocalDiscoveryQueue queue;
  EXPECT_TRUE(queue.Enqueue(Compose(), 32));
  EXPECT_FALSE(queue.Enqueue(Compose(), 32));
  const auto taken = queue.WaitNext([] { return false; });
  ASSERT_TRUE(taken && taken->compose);
  EXPECT_TRUE(queue.IsPending(kComposeDiscoveryKey));
  EXPECT_FALSE(queue.Enqueue(Compose(), 32));  // running still covers it
  queue.ReleaseCompose();
  EXPECT_TRUE(queue.Enqueue(Compose(), 32));
}

TEST(LocalDiscoveryQueue, RequestsRunInQueueOrder) {
  LocalDiscoveryQueue queue;
  ASSERT_TRUE(queue.Enqueue(TryHard("", ""), 32));
  ASSERT_TRUE(queue.Enqueue(Balanced(), 32));
  EXPECT_EQ(queue.WaitNext([] { return false; })->mode, LocalDiscoveryMode::TryHard);
  EXPECT_EQ(queue.WaitNext([] { return false; })->mode, LocalDiscoveryMode::Balanced);
}

TEST(LocalDiscoveryQueue, AWakeAfterTheStopEndsTheWait) {
  LocalDiscoveryQueue queue;
  std::atomic<bool> stop{false};
  std::atomic<bool> ended{false};
  std::thread worker([&] {
    EXPECT_FALSE(queue.WaitNext([&] { return stop.load(); }).has_value());
    ended = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(ended.load());
  stop = true;
  queue.WakeAll();
  worker.join();
  EXPECT_TRUE(ended.load());
}

}  // namespace
}  // namespace quill
