// The remote addresses of a snapshot's flows for the reverse lookups.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "statistics/peer_addresses.h"
#include "statistics/tests/flow_snapshot.h"

namespace quill {
namespace {

using testing::Address;
using testing::FlowSnapshot;
using testing::FlowSpec;

IpAddressKey Key(std::int32_t family, Address address) { return {family, address}; }

TEST(PeerAddressesTest, SortedUniqueRemoteAddressesOfCountedFlows) {
  const Address v4 = {10, 0, 0, 1};
  const Address v4High = {200, 0, 0, 1};  // sorts after 10.0.0.1 only when bytes compare unsigned
  const Address v6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  Address v4WithTrailingBytes = v4;
  v4WithTrailingBytes[15] = 0xAA;
  const std::vector<FlowSpec> flows = {
      {.flowId = 1, .ipVersion = 6, .remote = v6},
      {.flowId = 2, .remote = v4High},
      {.flowId = 3, .remote = v4},
      {.flowId = 4, .remote = v4WithTrailingBytes},
      {.flowId = 5, .flags = testing::kLoopbackFlag, .remote = {127, 0, 0, 1}},
      {.flowId = 6, .kind = testing::kListenKind, .remote = {10, 0, 0, 8}},
      {.flowId = 7, .ipVersion = 5, .remote = {10, 0, 0, 9}},
  };
  EXPECT_THAT(CollectPeerAddresses(FlowSnapshot(flows)),
              ::testing::ElementsAre(Key(4, v4), Key(4, v4High), Key(6, v6)));
}

TEST(PeerAddressesTest, SnapshotWithoutUsableFlowsGivesNothing) {
  testing::Bytes refused = FlowSnapshot({FlowSpec{}});
  testing::PutU32(refused, testing::kNodeFlowCount, 2);
  for (const testing::Bytes& snapshot : {FlowSnapshot({}), refused, testing::Bytes(40, 0)}) {
    EXPECT_THAT(CollectPeerAddresses(snapshot), ::testing::IsEmpty());
  }
}

}  // namespace
}  // namespace quill
