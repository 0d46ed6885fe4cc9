#include "statistics/live_flow_map.h"

#include <fmt/format.h>

#include <array>

#include "common/reply_format.h"
#include "quilldrv/control_interface.h"
#include "traffic/driver_record_bytes.h"
#include "traffic/node_snapshot_header.h"

namespace quill {
namespace {

constexpr std::uint32_t kTcp = 6;
constexpr std::uint32_t kListenKind = 3;

template <typename Record, typename Visit>
void ForEachRecord(std::span<const std::uint8_t> bytes, std::uint32_t offset, std::uint32_t count, Visit visit) {
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = std::size_t{offset} + std::size_t{i} * sizeof(Record);
    if (!RecordsFit<Record>(bytes, at)) return;
    visit(LoadRecord<Record>(bytes, at));
  }
}

bool IsLinkLocalIpv6(const std::uint8_t* address) { return address[0] == 0xFE && (address[1] & 0xC0) == 0x80; }

// A link-local IPv6 address of a flow is scoped by the flow's interface.
std::string FlowAddressText(const QUILL_NODE_FLOW& flow, const std::uint8_t* address) {
  std::array<std::uint8_t, 16> bytes{};
  std::copy(address, address + bytes.size(), bytes.begin());
  const bool scoped = flow.ipVersion != 4 && IsLinkLocalIpv6(address);
  return FormatScopedIpAddress(static_cast<std::int32_t>(flow.ipVersion), bytes, scoped ? flow.interfaceIndex : 0);
}

FlowAttribution AttributionOf(const QUILL_NODE_FLOW& flow, std::span<const DriverAppIdentity> known) {
  FlowAttribution value{flow.direction, 0, 0};
  for (const DriverAppIdentity& app : known) {
    if (app.appId != flow.appId) continue;
    value.appId = app.appDbId;
    value.appIdentityId = app.appIdentityDbId;
    break;
  }
  return value;
}

void AddFlow(NodeAttribution& node, const QUILL_NODE_FLOW& flow, std::span<const DriverAppIdentity> known) {
  if (flow.protocol != kTcp || (flow.flags & QUILL_FLOW_CLOSED) != 0 || flow.flowKind == kListenKind) return;
  const std::string key = FlowKey(flow.ipVersion, FlowAddressText(flow, flow.localAddress), flow.localPort,
                                  FlowAddressText(flow, flow.remoteAddress), flow.remotePort);
  const FlowAttribution value = AttributionOf(flow, known);
  const auto [entry, inserted] = node.flows.try_emplace(key, value);
  if (!inserted && entry->second != value) entry->second = {FlowAttribution::kAmbiguous, 0, 0};
}

}  // namespace

std::string FlowKey(std::int64_t family, std::string_view localAddress, std::uint32_t localPort,
                    std::string_view remoteAddress, std::uint32_t remotePort) {
  return fmt::format("{}|{}|{}|{}|{}", family, localAddress, localPort, remoteAddress, remotePort);
}

NodeAttribution ReadNodeAttribution(std::span<const std::uint8_t> snapshot,
                                    std::span<const DriverAppIdentity> known) {
  NodeAttribution node;
  const std::optional<QUILL_NODE_SNAPSHOT> header = GetNodeSnapshotHeader(snapshot);
  if (!header) return node;
  ForEachRecord<QUILL_NODE_INSTANCE>(snapshot, header->instancesOffset, header->instanceCount,
                                     [&](const QUILL_NODE_INSTANCE& instance) {
                                       node.appsOfProcess.emplace(instance.processId, instance.appId);
                                     });
  ForEachRecord<QUILL_NODE_FLOW>(snapshot, header->flowsOffset, header->flowCount,
                                 [&](const QUILL_NODE_FLOW& flow) { AddFlow(node, flow, known); });
  return node;
}

}  // namespace quill
