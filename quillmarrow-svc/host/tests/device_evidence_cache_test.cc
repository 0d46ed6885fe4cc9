#include "host/device_evidence_cache.h"

#include <gtest/gtest.h>

#include <cstring>

#include "discovery/address_tables.h"
#include "platform/ip_adapters.h"
#include "platform/ip_neighbor_table.h"
#include "quilldrv/control_interface.h"

namespace quill {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;
using platform::NeighborState;

constexpr std::uint32_t kIf = 12;
const std::array<std::uint8_t, 16> kOwn{192, 168, 1, 5};
const std::array<std::uint8_t, 16> kPeer{192, 168, 1, 20};
const std::array<std::uint8_t, 16> kGateway{192, 168, 1, 1};

platform::AdapterAddress V4(std::array<std::uint8_t, 16> bytes) {
  platform::AdapterAddress address;
  address.bytes = bytes;
  address.onLinkPrefixLength = 24;
  return address;
}

platform::IpNeighborRow Row(std::array<std::uint8_t, 16> address, std::array<std::uint8_t, 6> mac,
                            NeighborState state = NeighborState::Reachable, std::uint16_t family = platform::kAfInet) {
  platform::IpNeighborRow row;
  row.family = family;
  row.address = address;
  row.interfaceIndex = kIf;
  row.interfaceLuid = 0x6000000000000;
  row.physicalAddress.assign(mac.begin(), mac.end());
  row.state = state;
  return row;
}

constexpr std::array<std::uint8_t, 6> kMac{0x00, 0x11, 0x32, 0xAA, 0xBB, 0xCC};

// One machine: adapter 12 with 192.168.1.5 and gateway 192.168.1.1.
class DeviceEvidenceTest : public ::testing::Test {
 protected:
  DeviceEvidenceTest() : adapters_(Adapters()) {}

  static std::vector<platform::AdapterAddresses> Adapters() {
    platform::AdapterAddresses adapter;
    adapter.ifIndex = kIf;
    adapter.luid = 0x6000000000000;
    adapter.adapterName = "{lan}";
    adapter.unicast = {V4(kOwn)};
    adapter.gateways = {V4(kGateway)};
    return {adapter};
  }

  system_clock::time_point At(std::int64_t second) const { return start_ + seconds(second); }

  std::vector<LocalDeviceDetection> Poll(std::int64_t second) {
    return CollectNeighborCacheDetections(cache_, At(second), "statsSweep");
  }

  platform::ScopedAdapterTable adapters_;
  platform::ScopedNeighborTable neighbors_{{}};
  LocalDeviceEvidenceCache cache_;
  const system_clock::time_point start_ = system_clock::time_point(seconds(1'800'000'000));
};

TEST_F(DeviceEvidenceTest, AReachableNeighbourIsReportedInPairs) {
  neighbors_.Replace({Row(kPeer, kMac)});
  std::vector<std::int64_t> reported;
  for (std::int64_t second = 0; second <= 400; ++second) {
    if (!Poll(second).empty()) reported.push_back(second);
  }
  EXPECT_EQ(reported, (std::vector<std::int64_t>{0, 5, 185, 190, 370, 375}));
}

TEST_F(DeviceEvidenceTest, AChangedHardwareAddressIsReportedAtOnce) {
  neighbors_.Replace({Row(kPeer, kMac)});
  ASSERT_EQ(Poll(0).size(), 1u);
  ASSERT_EQ(Poll(5).size(), 1u);
  neighbors_.Replace({Row(kPeer, {0x00, 0x11, 0x32, 0, 0, 1})});
  const auto again = Poll(6);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].macAddr[5], 1);
  EXPECT_EQ(cache_.neighborEmissions.begin()->second.emitCount, 1u);
}

TEST_F(DeviceEvidenceTest, AReachableRecordCarriesTheBinding) {
  auto gateway = Row(kGateway, kMac);
  gateway.isRouter = true;
  neighbors_.Replace({gateway});
  const auto records = Poll(0);
  ASSERT_EQ(records.size(), 1u);
  const LocalDeviceDetection& record = records[0];
  EXPECT_EQ(record.source, "neighborCache");
  EXPECT_EQ(record.reason, "statsSweep");
  EXPECT_EQ(record.evidenceLevel, 90);
  EXPECT_TRUE(record.online);
  EXPECT_TRUE(record.confirmsAddressBinding);
  EXPECT_TRUE(record.isRouter);
  EXPECT_TRUE(record.isGateway);
  EXPECT_EQ(record.interfaceLuid, 0x6000000000000u);
  EXPECT_EQ(record.detectionTime, 1'800'000'000);
}

TEST_F(DeviceEvidenceTest, AStaleNeighbourIsReportedOnceAsOffline) {
  neighbors_.Replace({Row(kPeer, kMac, NeighborState::Stale)});
  const auto first = Poll(0);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_FALSE(first[0].online);
  EXPECT_EQ(first[0].evidenceLevel, 40);
  EXPECT_FALSE(first[0].confirmsAddressBinding);
  EXPECT_TRUE(Poll(400).empty());
}

TEST_F(DeviceEvidenceTest, GroupZeroOwnAndMulticastRowsAreIgnored) {
  std::array<std::uint8_t, 16> v6all{0xFF, 0x02};
  v6all[15] = 1;
  neighbors_.Replace({
      Row(kPeer, {0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB}),
      Row(kPeer, {0, 0, 0, 0, 0, 0}),
      Row({224, 0, 0, 251}, kMac),
      Row({255, 255, 255, 255}, kMac),
      Row(v6all, kMac, NeighborState::Reachable, platform::kAfInet6),
      Row(kOwn, kMac),
  });
  EXPECT_TRUE(Poll(0).empty());
}

TEST_F(DeviceEvidenceTest, LookupNeighborNeedsOneEntryOnTheAskedInterface) {
  auto first = Row(kPeer, kMac);
  auto second = Row(kPeer, kMac);
  second.interfaceIndex = 13;
  neighbors_.Replace({first, second});
  const NeighborTable table = BuildNeighborTable(true, false);
  EXPECT_FALSE(LookupNeighbor(table, 4, kPeer, 0));
  EXPECT_FALSE(LookupNeighbor(table, 4, kPeer, 14));
  EXPECT_TRUE(LookupNeighbor(table, 4, kPeer, 13));
}

// A snapshot of the header and the given flow rows.
std::vector<std::uint8_t> Snapshot(const std::vector<QUILL_NODE_FLOW>& flows) {
  QUILL_NODE_SNAPSHOT header{};
  header.flowCount = static_cast<std::uint32_t>(flows.size());
  header.flowsOffset = sizeof header;
  header.totalSize = static_cast<std::uint32_t>(sizeof header + flows.size() * sizeof(QUILL_NODE_FLOW));
  std::vector<std::uint8_t> bytes(header.totalSize);
  std::memcpy(bytes.data(), &header, sizeof header);
  if (!flows.empty()) std::memcpy(bytes.data() + sizeof header, flows.data(), flows.size() * sizeof(QUILL_NODE_FLOW));
  return bytes;
}

QUILL_NODE_FLOW OutboundTcp(std::array<std::uint8_t, 16> peer) {
  QUILL_NODE_FLOW flow{};
  flow.flowId = 77;
  flow.appId = 4;
  flow.interfaceIndex = kIf;
  flow.direction = 1;
  flow.protocol = 6;
  flow.ipVersion = 4;
  flow.localPort = 50000;
  flow.remotePort = 445;
  std::memcpy(flow.remoteAddress, peer.data(), 16);
  return flow;
}

TEST_F(DeviceEvidenceTest, AnOutboundFlowShowsADeviceOnlyWithABinding) {
  const auto bytes = Snapshot({OutboundTcp(kPeer)});
  EXPECT_TRUE(DetectionsFromTrafficSnapshot(cache_.trafficKeys, bytes, At(0), "passiveSync").empty());
  auto router = Row(kPeer, kMac);
  router.isRouter = true;
  neighbors_.Replace({router});
  const auto records = DetectionsFromTrafficSnapshot(cache_.trafficKeys, bytes, At(0), "passiveSync");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].source, "cnn");
  EXPECT_EQ(records[0].evidenceLevel, 90);
  EXPECT_TRUE(records[0].hasMac);
  EXPECT_TRUE(records[0].isRouter);
  EXPECT_EQ(records[0].remotePort, 445u);
  EXPECT_EQ(records[0].drvFlowId, 77u);
  EXPECT_EQ(records[0].drvAppIndex, 4u);
}

TEST_F(DeviceEvidenceTest, TrafficIsReportedOncePerPeerAndSlot) {
  QUILL_NODE_FLOW inbound = OutboundTcp(kPeer);
  inbound.direction = 0;
  QUILL_NODE_FLOW received = OutboundTcp(kPeer);
  received.flags = 0x8;
  const auto bytes = Snapshot({inbound, received});
  // 1'800'000'000 is a slot boundary: 299 s later is the same slot.
  EXPECT_EQ(DetectionsFromTrafficSnapshot(cache_.trafficKeys, bytes, At(0), "r").size(), 1u);
  EXPECT_TRUE(DetectionsFromTrafficSnapshot(cache_.trafficKeys, bytes, At(299), "r").empty());
  EXPECT_EQ(DetectionsFromTrafficSnapshot(cache_.trafficKeys, bytes, At(300), "r").size(), 1u);
}

TEST_F(DeviceEvidenceTest, FlowsOutsideTheLocalZoneOrSnapshotGiveNothing) {
  QUILL_NODE_FLOW internet = OutboundTcp(kPeer);
  internet.direction = 0;
  internet.flags = 0x1;
  EXPECT_TRUE(DetectionsFromTrafficSnapshot(cache_.trafficKeys, Snapshot({internet}), At(0), "r").empty());
  QUILL_NODE_FLOW inbound = OutboundTcp(kPeer);
  inbound.direction = 0;
  auto bytes = Snapshot({inbound});
  QUILL_NODE_SNAPSHOT header;
  std::memcpy(&header, bytes.data(), sizeof header);
  header.flowsOffset = header.totalSize;  // the section outside the buffer
  std::memcpy(bytes.data(), &header, sizeof header);
  EXPECT_TRUE(DetectionsFromTrafficSnapshot(cache_.trafficKeys, bytes, At(0), "r").empty());
}

TEST_F(DeviceEvidenceTest, DiscardHintsSkipOwnAddressesAlsoWithoutAnInterface) {
  const std::vector<DiscardPeerHint> hints = {{4, kOwn, kIf}, {4, kOwn, 0}, {4, kPeer, kIf}, {4, {224, 0, 0, 251}, kIf}};
  const auto records = DetectionsFromDiscardEvents(cache_, hints, At(0), "localDiscardInbound");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].source, "discard");
  EXPECT_EQ(records[0].ipAddr, kPeer);
  EXPECT_EQ(records[0].evidenceLevel, 40);
  EXPECT_TRUE(DetectionsFromDiscardEvents(cache_, hints, At(10), "localDiscardInbound").empty());
}

TEST_F(DeviceEvidenceTest, EnrichingRaisesEvidenceAndKeepsKnownMacs) {
  neighbors_.Replace({Row(kPeer, kMac)});
  LocalDeviceDetection low;
  low.interfaceIndex = kIf;
  low.addressFamily = 4;
  low.ipAddr = kPeer;
  low.evidenceLevel = 55;
  LocalDeviceDetection high = low;
  high.evidenceLevel = 95;
  LocalDeviceDetection known = low;
  known.hasMac = true;
  known.macLength = 6;
  std::vector<LocalDeviceDetection> batch = {low, high, known};
  EXPECT_EQ(EnrichWithNeighborMacs(batch), 2u);
  EXPECT_EQ(batch[0].evidenceLevel, 90);
  EXPECT_EQ(batch[1].evidenceLevel, 95);
  EXPECT_EQ(batch[2].macAddr[0], 0);
}

}  // namespace
}  // namespace quill
