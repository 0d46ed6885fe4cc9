// Traffic tables on a fresh driver state, with a small vocabulary: track a
// flow (from a token, as the ALE callouts do), count bytes, close it, and
// read the snapshots the service reads. The platform's side of the flow
// association is a map of flow handle to context.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "driver/flow_tracking.h"
#include "driver/identity_scope.h"
#include "driver/node_snapshot.h"
#include "driver/realtime_snapshot.h"
#include "driver_state_fixture.h"
#include "platform/sid.h"
#include "platform/token.h"

namespace quill::drv {

// One connection as a test describes it.
struct Connection {
  std::u16string program = u"\\device\\harddiskvolume3\\apps\\browser.exe";
  std::uint32_t processId = 1000;
  FlowKind kind = FlowKind::Connect;
  std::uint32_t ipVersion = 4;
  std::vector<std::uint8_t> remote = {203, 0, 113, 5};
  std::uint32_t user = 1001;                  // the user SID's last sub-authority
  std::vector<std::uint32_t> serviceSids;     // S-1-5-80-n-1-2-3-4 per entry
};

class TrafficTest : public DriverStateTest {
 protected:
  void TearDown() override {
    // The platform ends every flow context still associated; then the tables
    // let go of what they hold, as the tear-down does.
    while (!Associated().empty()) Close(Associated().begin()->second);
    platform::kernel::ListEntry live;
    platform::kernel::ListEntry closed;
    platform::kernel::InitializeListHead(&live);
    platform::kernel::InitializeListHead(&closed);
    {
      platform::kernel::SpinLockGuard lock(Driver().traffic.lock);
      DetachAllFlowsLocked(&live, &closed);
    }
    ReleaseFlowList(&live);
    ReleaseFlowList(&closed);
    DriverStateTest::TearDown();
  }

  static std::map<std::uint64_t, FlowEntry*>& Associated() {
    static std::map<std::uint64_t, FlowEntry*> flows;
    return flows;
  }

  static NTSTATUS Associate(std::uint64_t flowHandle, const platform::Guid&, std::uint32_t, std::uint64_t context) {
    Associated()[flowHandle] = reinterpret_cast<FlowEntry*>(context);
    return platform::STATUS_SUCCESS;
  }

  static platform::TokenAccessRecord TokenOf(const Connection& connection) {
    platform::TokenAccessInformationBuilder builder;
    builder.Add(platform::TokenSidList::Groups, platform::Sid::Make(5, {21, 100, 200, 300, connection.user}));
    for (std::uint32_t service : connection.serviceSids) {
      builder.Add(platform::TokenSidList::Groups, platform::Sid::Make(5, {80, service, 1, 2, 3, 4}));
    }
    return builder.Build();
  }

  // The request the ALE callouts build for the connection; `token` must
  // outlive it.
  static FlowTrackRequest Request(std::uint64_t flowHandle, const Connection& connection,
                                  const platform::TokenAccessRecord& token) {
    const ConnectionIdentity identity = GetIdentityScope(token.get());
    FlowTrackRequest request;
    request.flowHandle = flowHandle;
    request.kind = connection.kind;
    request.key.direction = connection.kind == FlowKind::Connect ? 1 : 0;
    request.key.ipVersion = connection.ipVersion;
    request.key.protocol = 6;
    request.key.localPort = 50000;
    request.key.remotePort = 443;
    request.key.processId = connection.processId;
    std::memcpy(request.key.remoteAddress, connection.remote.data(), connection.remote.size());
    request.processPath = reinterpret_cast<const std::uint8_t*>(connection.program.c_str());
    request.processPathLength = static_cast<std::uint32_t>((connection.program.size() + 1) * sizeof(char16_t));
    request.identityScope = identity.scope;
    request.identitySid = identity.identitySid;
    request.identitySidLength = identity.identitySidLength;
    request.userSid = TokenUserSid(token.get(), &request.userSidLength);
    request.interfaceIndex = 7;
    request.compartmentId = 1;
    request.transportCalloutId = 1;
    request.associate = Associate;
    return request;
  }

  // Tracks the connection under `flowHandle`; the status TrackFlow gives.
  NTSTATUS TrackStatus(std::uint64_t flowHandle, const Connection& connection = {}) {
    const platform::TokenAccessRecord token = TokenOf(connection);
    return TrackFlow(Request(flowHandle, connection, token));
  }

  FlowEntry* Track(std::uint64_t flowHandle, const Connection& connection = {}) {
    EXPECT_EQ(TrackStatus(flowHandle, connection), platform::STATUS_SUCCESS);
    const auto found = Associated().find(flowHandle);
    return found == Associated().end() ? nullptr : found->second;
  }

  // The platform's flow-delete callback.
  static void Close(FlowEntry* flow) {
    Associated().erase(flow->flowId);
    RetireFlow(flow);
  }

  static constexpr std::uint32_t kIn = 0;
  static constexpr std::uint32_t kOut = 1;

  // A whole node snapshot.
  struct Node {
    std::vector<std::uint8_t> bytes;
    const QUILL_NODE_SNAPSHOT& Header() const { return *reinterpret_cast<const QUILL_NODE_SNAPSHOT*>(bytes.data()); }
    template <typename Record>
    Record At(std::uint32_t offset, std::uint32_t index) const {
      Record record;
      std::memcpy(&record, bytes.data() + offset + index * sizeof(Record), sizeof(Record));
      return record;
    }
    QUILL_NODE_APP App(std::uint32_t i) const { return At<QUILL_NODE_APP>(Header().appsOffset, i); }
    QUILL_NODE_INSTANCE Instance(std::uint32_t i) const { return At<QUILL_NODE_INSTANCE>(Header().instancesOffset, i); }
    QUILL_NODE_FLOW Flow(std::uint32_t i) const { return At<QUILL_NODE_FLOW>(Header().flowsOffset, i); }
    QUILL_NODE_IDENTITY Identity(std::uint32_t i) const {
      return At<QUILL_NODE_IDENTITY>(Header().identitiesOffset, i);
    }
    // The names section decoded.
    std::vector<std::u16string> Names() const {
      std::vector<std::u16string> names;
      const std::uint8_t* at = bytes.data() + Header().namesOffset;
      const std::uint8_t* end = at + Header().namesLength;
      while (at < end) {
        std::uint16_t units;
        std::memcpy(&units, at, 2);
        std::u16string name(units, u'\0');
        std::memcpy(name.data(), at + 2, units * 2u);
        names.push_back(name);
        at += 2 + units * 2u;
      }
      return names;
    }
  };

  // Every section, all identities and names, no delta taking.
  static QUILL_NODE_QUERY FullQuery() {
    QUILL_NODE_QUERY query = DefaultNodeQuery();
    query.sections |= QUILL_SECTION_FLOWS;
    return query;
  }

  static Node NodeSnapshot(QUILL_NODE_QUERY query = FullQuery()) {
    std::uint32_t information = 0;
    std::uint32_t needed = 0;
    EXPECT_EQ(QueryNodeSnapshot(nullptr, 0, query, &information, &needed), platform::STATUS_BUFFER_TOO_SMALL);
    Node node;
    node.bytes.resize(needed);
    EXPECT_EQ(QueryNodeSnapshot(node.bytes.data(), node.bytes.size(), query, &information, &needed),
              platform::STATUS_SUCCESS);
    EXPECT_EQ(information, needed);
    return node;
  }
  static Node TakeDeltas() {
    QUILL_NODE_QUERY query = FullQuery();
    query.takeDeltas = 1;
    return NodeSnapshot(query);
  }

  static QUILL_REALTIME_QUERY RealtimeQuery(std::uint32_t kind, std::uint32_t zone, std::uint32_t appId = 0) {
    return {sizeof(QUILL_REALTIME_QUERY), 1, kind, zone, appId, 0};
  }
  // The rows of a realtime snapshot (header checked against them).
  static std::vector<QUILL_REALTIME_ROW> Realtime(const QUILL_REALTIME_QUERY& query) {
    std::vector<std::uint8_t> bytes(sizeof(QUILL_REALTIME_SNAPSHOT) + 64 * sizeof(QUILL_REALTIME_ROW));
    std::uint32_t information = 0;
    std::uint32_t needed = 0;
    EXPECT_EQ(QueryRealtimeEntries(query, bytes.data(), bytes.size(), &information, &needed), platform::STATUS_SUCCESS);
    QUILL_REALTIME_SNAPSHOT header;
    std::memcpy(&header, bytes.data(), sizeof(header));
    EXPECT_EQ(header.totalSize, information);
    std::vector<QUILL_REALTIME_ROW> rows(header.rowCount);
    if (!rows.empty()) std::memcpy(rows.data(), bytes.data() + sizeof(header), rows.size() * sizeof(QUILL_REALTIME_ROW));
    return rows;
  }
};

}  // namespace quill::drv
