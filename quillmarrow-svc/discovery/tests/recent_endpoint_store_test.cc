#include "discovery/recent_endpoint_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quill {
namespace {

class RecentEndpointStoreTest : public testing::Test {
 protected:
  // An address-only IPv4 detection of 192.168.<third>.<last>.
  static LocalDeviceDetection Seen(std::uint32_t interfaceIndex, std::uint8_t last, std::int64_t time,
                                   std::uint8_t third = 1) {
    LocalDeviceDetection d;
    d.detectionTime = time;
    d.interfaceIndex = interfaceIndex;
    d.addressFamily = 4;
    d.ipAddr[0] = 192;
    d.ipAddr[1] = 168;
    d.ipAddr[2] = third;
    d.ipAddr[3] = last;
    d.source = "neighbor";
    d.reason = "statsSweep";
    return d;
  }
  static LocalDeviceDetection Traffic(std::uint8_t last, std::int64_t time, std::uint32_t direction) {
    LocalDeviceDetection d = Seen(7, last, time);
    d.source = "traffic";
    d.observedFromTraffic = true;
    d.direction = direction;
    return d;
  }
  static LocalDeviceDetection Identified(std::uint32_t interfaceIndex, std::uint8_t last) {
    LocalDeviceDetection d = Seen(interfaceIndex, last, 500);
    d.hasMac = true;
    return d;
  }

  // What the service does for a batch that the database handed back whole.
  void Observe(const std::vector<LocalDeviceDetection>& detections, std::int64_t now) {
    store_.Update(detections, detections, now);
  }
  void Identify(const LocalDeviceDetection& detection, std::int64_t now = 1000) { store_.Update({detection}, {}, now); }
  std::vector<RecentEndpoint> Endpoints(std::int64_t now = 1000) { return store_.Snapshot(now, 5000).endpoints; }
  static std::vector<std::pair<std::uint32_t, std::uint8_t>> Keys(const std::vector<RecentEndpoint>& endpoints) {
    std::vector<std::pair<std::uint32_t, std::uint8_t>> keys;
    for (const RecentEndpoint& e : endpoints) keys.emplace_back(e.interfaceIndex, e.address[3]);
    return keys;
  }

  RecentEndpointStore store_;
};

TEST_F(RecentEndpointStoreTest, AnOlderDetectionWidensFirstSeenOnly) {
  Observe({Seen(7, 20, 100)}, 1000);
  LocalDeviceDetection older = Seen(7, 20, 50);
  older.source = "discard";
  older.remotePort = 445;
  Observe({older}, 1001);
  const std::vector<RecentEndpoint> endpoints = Endpoints();
  ASSERT_EQ(endpoints.size(), 1u);
  EXPECT_EQ(endpoints[0].firstSeen, 50);
  EXPECT_EQ(endpoints[0].lastSeen, 100);
  EXPECT_EQ(endpoints[0].observationCount, 2u);
  EXPECT_EQ(endpoints[0].source, "neighbor");
  EXPECT_EQ(endpoints[0].remotePort, 0u);

  LocalDeviceDetection newer = Seen(7, 20, 100);
  newer.source = "traffic";
  newer.remotePort = 80;
  Observe({newer}, 1002);  // equal times count as the latest
  EXPECT_EQ(Endpoints()[0].source, "traffic");
  EXPECT_EQ(Endpoints()[0].remotePort, 80u);
  EXPECT_EQ(Endpoints()[0].observationCount, 3u);
}

TEST_F(RecentEndpointStoreTest, AnEndpointExpiresHalfAnHourAfterItsLastUpdate) {
  Observe({Seen(7, 20, 900)}, 1000);
  EXPECT_EQ(store_.Snapshot(2799, 10).endpoints.size(), 1u);
  const RecentEndpointSnapshot gone = store_.Snapshot(2800, 10);
  EXPECT_TRUE(gone.endpoints.empty());
  EXPECT_EQ(gone.totalCount, 0u);

  // An update renews the half hour.
  Observe({Seen(7, 21, 900)}, 1000);
  Observe({Seen(7, 21, 901)}, 2000);
  EXPECT_EQ(store_.Snapshot(3799, 10).totalCount, 1u);
  store_.PruneExpired(3800);
  EXPECT_EQ(store_.Snapshot(0, 10).totalCount, 0u);
}

TEST_F(RecentEndpointStoreTest, TheEndpointBeyondCapacityEvictsTheLeastRecentlyUpdated) {
  std::vector<LocalDeviceDetection> batch;
  for (std::size_t i = 0; i < RecentEndpointStore::kCapacity; ++i) {
    batch.push_back(Seen(7, static_cast<std::uint8_t>(i % 256), 100, static_cast<std::uint8_t>(i / 256)));
  }
  Observe(batch, 1000);
  Observe({batch[0]}, 1001);  // the first becomes the most recent; the second is now the oldest
  EXPECT_EQ(store_.Snapshot(1001, 1).evictedCount, 0u);

  Observe({Seen(7, 1, 100, 200)}, 1002);
  const RecentEndpointSnapshot snapshot = store_.Snapshot(1002, 5000);
  EXPECT_EQ(snapshot.evictedCount, 1u);
  EXPECT_EQ(snapshot.totalCount, RecentEndpointStore::kCapacity);
  ASSERT_EQ(snapshot.endpoints.size(), RecentEndpointStore::kCapacity);
  EXPECT_EQ(snapshot.endpoints.front().address[2], 200);
  EXPECT_EQ(snapshot.endpoints[1].address[3], 0);
  for (const RecentEndpoint& e : snapshot.endpoints) {
    EXPECT_FALSE(e.address[2] == 0 && e.address[3] == 1) << "the least recently updated endpoint stayed";
  }
}

TEST_F(RecentEndpointStoreTest, SnapshotLimitsAreClampedAndListTheMostRecentFirst) {
  Observe({Seen(7, 1, 100), Seen(7, 2, 100), Seen(7, 3, 100)}, 1000);
  Observe({Seen(7, 2, 101)}, 1001);
  struct Case {
    std::int64_t limit;
    std::size_t size;
  };
  for (const Case c : {Case{0, 1}, Case{-5, 1}, Case{2, 2}, Case{5000, 3}}) {
    SCOPED_TRACE(c.limit);
    const RecentEndpointSnapshot snapshot = store_.Snapshot(1001, c.limit);
    EXPECT_EQ(snapshot.endpoints.size(), c.size);
    EXPECT_EQ(snapshot.totalCount, 3u);
    EXPECT_EQ(snapshot.retentionSeconds, 1800);
    EXPECT_EQ(snapshot.capacity, 2048u);
  }
  EXPECT_EQ(Keys(Endpoints()), (std::vector<std::pair<std::uint32_t, std::uint8_t>>{{7, 2}, {7, 3}, {7, 1}}));

  std::vector<LocalDeviceDetection> many;
  for (int i = 0; i < 3000; ++i) many.push_back(Seen(7, static_cast<std::uint8_t>(i % 256), 100, 10 + i / 256));
  Observe(many, 1002);
  EXPECT_EQ(store_.Snapshot(1002, 5000).endpoints.size(), 2048u);
}

TEST_F(RecentEndpointStoreTest, AnIdentifiedDetectionForgetsItsInterfaceAndTheUnattachedEndpoint) {
  Observe({Seen(7, 20, 100), Seen(0, 20, 100), Seen(9, 20, 100), Seen(7, 21, 100)}, 1000);
  Identify(Identified(7, 20));
  EXPECT_EQ(Keys(Endpoints()), (std::vector<std::pair<std::uint32_t, std::uint8_t>>{{7, 21}, {9, 20}}));
}

TEST_F(RecentEndpointStoreTest, AnUnattachedIdentifiedDetectionForgetsAnInterfaceOnlyWhenItIsTheOnlyOne) {
  Observe({Seen(7, 20, 100), Seen(9, 20, 100), Seen(0, 20, 100), Seen(7, 30, 100), Seen(0, 30, 100)}, 1000);
  Identify(Identified(0, 20));  // 7 or 9: cannot be told
  Identify(Identified(0, 30));  // only 7
  EXPECT_EQ(Keys(Endpoints()), (std::vector<std::pair<std::uint32_t, std::uint8_t>>{{9, 20}, {7, 20}}));
}

TEST_F(RecentEndpointStoreTest, OnlyAddressOnlyObservationsAreRecorded) {
  LocalDeviceDetection named = Seen(7, 1, 100);
  named.metadata.push_back({"mdns", "hostname", "printer.local", 55});
  LocalDeviceDetection zero = Seen(7, 0, 100, 0);
  zero.ipAddr[0] = zero.ipAddr[1] = 0;
  LocalDeviceDetection untimed = Seen(7, 3, 0);
  LocalDeviceDetection otherFamily = Seen(7, 4, 100);
  otherFamily.addressFamily = 2;
  LocalDeviceDetection v6 = Seen(7, 5, 100);
  v6.addressFamily = 6;
  store_.Update({}, {named, zero, untimed, otherFamily, v6}, 1000);
  const std::vector<RecentEndpoint> endpoints = Endpoints();
  ASSERT_EQ(endpoints.size(), 1u);
  EXPECT_EQ(endpoints[0].addressFamily, 6u);
  EXPECT_EQ(endpoints[0].addressLength, 16u);
  EXPECT_EQ(endpoints[0].address, v6.ipAddr);
}

TEST_F(RecentEndpointStoreTest, AnAddressOnlyDetectionTheDatabaseKeptForgetsItsEndpoint) {
  // The database hands back what it did not turn into a device; a batch
  // detection missing from that belonged to a known device.
  Observe({Seen(7, 20, 100), Seen(7, 21, 100)}, 1000);
  store_.Update({Seen(7, 20, 200), Seen(7, 21, 200)}, {Seen(7, 21, 200)}, 1001);
  EXPECT_EQ(Keys(Endpoints()), (std::vector<std::pair<std::uint32_t, std::uint8_t>>{{7, 21}}));
  EXPECT_EQ(Endpoints()[0].lastSeen, 200);
}

TEST_F(RecentEndpointStoreTest, TrafficInBothDirectionsIsRemembered) {
  Observe({Traffic(20, 100, 0)}, 1000);
  Observe({Traffic(20, 101, 1)}, 1001);
  Observe({Seen(7, 20, 102)}, 1002);  // not traffic: changes neither
  const std::vector<RecentEndpoint> endpoints = Endpoints();
  ASSERT_EQ(endpoints.size(), 1u);
  EXPECT_TRUE(endpoints[0].sawInbound);
  EXPECT_TRUE(endpoints[0].sawOutbound);
  EXPECT_FALSE(endpoints[0].observedFromTraffic);
  EXPECT_EQ(endpoints[0].observationCount, 3u);

  Observe({Traffic(21, 100, 1)}, 1003);
  EXPECT_FALSE(Endpoints()[0].sawInbound);
  EXPECT_TRUE(Endpoints()[0].sawOutbound);
}

}  // namespace
}  // namespace quill
