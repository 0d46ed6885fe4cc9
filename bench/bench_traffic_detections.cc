// The local-device worker's traffic detections over a node snapshot of
// 20,000 flows, against the snapshot's header check plus a bare walk of the
// same flow rows (the fields the detections read, summed), in the same run.
// The figure is flows per second of DetectionsFromTrafficSnapshot over
// those of the walk: what the own-address, gateway and neighbour tables,
// the repeat keys and the records cost on top of reading the rows at all.
//
// The world: one adapter (192.168.0.10/16, gateway 192.168.0.1) and 512
// reachable neighbours; a quarter of the flows go to the internet, the rest
// to 4,000 local peers, inbound and outbound, half of them with data
// received. Each call starts from an empty repeat set, as the first sync of
// a five-minute slot does, so every peer gives its record.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "baseline_ratio.h"
#include "host/device_evidence_cache.h"
#include "platform/ip_adapters.h"
#include "platform/ip_neighbor_table.h"
#include "quilldrv/control_interface.h"
#include "traffic/node_snapshot_header.h"
#include "world_size.h"

namespace {

namespace p = quill::platform;

const int kFlows = quill::bench::WorldSize(20'000, 500);
constexpr int kLocalPeers = 4'000;
constexpr int kNeighbors = 512;
constexpr std::uint32_t kIf = 12;
constexpr std::uint32_t kZoneInternet = 0x2;
constexpr std::uint32_t kReceivedData = 0x8;

std::array<std::uint8_t, 16> LocalPeer(int peer) {
  const int host = 2 + peer;  // past the gateway and this computer's own address
  return {192, 168, static_cast<std::uint8_t>(host >> 8), static_cast<std::uint8_t>(host)};
}

std::vector<p::AdapterAddresses> Adapters() {
  p::AdapterAddresses adapter;
  adapter.ifIndex = kIf;
  adapter.luid = 0x6000000000000;
  adapter.adapterName = "{lan}";
  p::AdapterAddress own;
  own.bytes = {192, 168, 0, 10};
  own.onLinkPrefixLength = 16;
  adapter.unicast = {own};
  p::AdapterAddress gateway;
  gateway.bytes = {192, 168, 0, 1};
  adapter.gateways = {gateway};
  return {adapter};
}

std::vector<p::IpNeighborRow> Neighbors() {
  std::vector<p::IpNeighborRow> rows;
  for (int i = 0; i < kNeighbors; ++i) {
    p::IpNeighborRow row;
    row.family = p::kAfInet;
    row.address = LocalPeer(i * (kLocalPeers / kNeighbors));
    row.interfaceIndex = kIf;
    row.interfaceLuid = 0x6000000000000;
    row.physicalAddress = {0x00, 0x11, 0x32, 0x00, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
    row.state = p::NeighborState::Reachable;
    rows.push_back(row);
  }
  return rows;
}

QUILL_NODE_FLOW Flow(int i) {
  QUILL_NODE_FLOW flow{};
  flow.flowId = 1000 + static_cast<std::uint64_t>(i);
  flow.appId = static_cast<std::uint32_t>(i % 64);
  flow.interfaceIndex = kIf;
  flow.direction = static_cast<std::uint32_t>(i % 2);
  flow.protocol = i % 3 == 0 ? 17 : 6;
  flow.ipVersion = 4;
  flow.localPort = 49152 + static_cast<std::uint32_t>(i % 16000);
  flow.remotePort = i % 5 == 0 ? 445 : 443;
  if (i % 4 == 3) {
    flow.flags = kZoneInternet;
    const std::array<std::uint8_t, 4> remote{203, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
    std::memcpy(flow.remoteAddress, remote.data(), remote.size());
  } else {
    flow.flags = i % 8 < 4 ? kReceivedData : 0;
    const auto remote = LocalPeer(i % kLocalPeers);
    std::memcpy(flow.remoteAddress, remote.data(), remote.size());
  }
  return flow;
}

std::vector<std::uint8_t> MakeSnapshot() {
  QUILL_NODE_SNAPSHOT header{};
  header.flowCount = static_cast<std::uint32_t>(kFlows);
  header.flowsOffset = sizeof header;
  header.totalSize = static_cast<std::uint32_t>(sizeof header + kFlows * sizeof(QUILL_NODE_FLOW));
  std::vector<std::uint8_t> bytes(header.totalSize);
  std::memcpy(bytes.data(), &header, sizeof header);
  for (int i = 0; i < kFlows; ++i) {
    const QUILL_NODE_FLOW flow = Flow(i);
    std::memcpy(bytes.data() + sizeof header + i * sizeof flow, &flow, sizeof flow);
  }
  return bytes;
}

struct World {
  p::ScopedAdapterTable adapters{Adapters()};
  p::ScopedNeighborTable neighbors{Neighbors()};
  std::vector<std::uint8_t> snapshot = MakeSnapshot();
};

World& TheWorld() {
  static World world;
  return world;
}

void CountFlows(benchmark::State& state) {
  state.counters["flows_per_second"] =
      benchmark::Counter(static_cast<double>(kFlows) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_DetectionsFromTrafficSnapshot(benchmark::State& state) {
  const std::vector<std::uint8_t>& snapshot = TheWorld().snapshot;
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  std::size_t detections = 0;
  for (auto _ : state) {
    quill::EvidenceKeySet keys;
    const auto found = quill::DetectionsFromTrafficSnapshot(keys, snapshot, now, "localIncomingCnn");
    detections = found.size();
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["detections"] = static_cast<double>(detections);
  CountFlows(state);
}

template <typename T>
T ReadAt(const std::uint8_t* row, std::size_t offset) {
  T value;
  std::memcpy(&value, row + offset, sizeof value);
  return value;
}

void BM_HeaderAndBareFlowWalk(benchmark::State& state) {
  const std::vector<std::uint8_t>& snapshot = TheWorld().snapshot;
  for (auto _ : state) {
    const auto header = quill::GetNodeSnapshotHeader(snapshot);
    if (!header) {
      state.SkipWithError("the snapshot's header was refused");
      break;
    }
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < header->flowCount; ++i) {
      const std::size_t offset = header->flowsOffset + i * sizeof(QUILL_NODE_FLOW);
      if (offset + sizeof(QUILL_NODE_FLOW) > snapshot.size()) break;
      const std::uint8_t* row = snapshot.data() + offset;
      sum += ReadAt<std::uint32_t>(row, offsetof(QUILL_NODE_FLOW, flags));
      sum += ReadAt<std::uint32_t>(row, offsetof(QUILL_NODE_FLOW, flowKind));
      sum += ReadAt<std::uint32_t>(row, offsetof(QUILL_NODE_FLOW, ipVersion));
      sum += ReadAt<std::uint32_t>(row, offsetof(QUILL_NODE_FLOW, interfaceIndex));
      sum += ReadAt<std::uint32_t>(row, offsetof(QUILL_NODE_FLOW, direction));
      sum += ReadAt<std::uint64_t>(row, 16);
      sum += ReadAt<std::uint64_t>(row, offsetof(QUILL_NODE_FLOW, remoteAddress));
      sum += ReadAt<std::uint64_t>(row, offsetof(QUILL_NODE_FLOW, remoteAddress) + 8);
    }
    benchmark::DoNotOptimize(sum);
  }
  CountFlows(state);
}

BENCHMARK(BM_HeaderAndBareFlowWalk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DetectionsFromTrafficSnapshot)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return quill::bench::RunWithRatios(
      argc, argv, {{"BM_DetectionsFromTrafficSnapshot", "BM_HeaderAndBareFlowWalk", "flows_per_second"}});
}
