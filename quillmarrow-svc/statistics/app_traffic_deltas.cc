#include "statistics/app_traffic_deltas.h"

#include <cstddef>
#include <unordered_map>

#include "quilldrv/control_interface.h"
#include "statistics/driver_app_id_hash.h"
#include "traffic/driver_record_bytes.h"
#include "traffic/node_snapshot_header.h"

namespace quill {

namespace {

using IdentityByAppId = std::unordered_map<std::uint32_t, std::int64_t, DriverAppIdHash>;

IdentityByAppId RegisteredIdentities(std::span<const DriverAppIdentity> known) {
  IdentityByAppId identities;
  for (const DriverAppIdentity& app : known) {
    if (app.appIdentityDbId > 0) identities.emplace(app.appId, app.appIdentityDbId);
  }
  return identities;
}

void AddDelta(std::vector<AppTrafficDelta>& deltas, std::int64_t identity, std::uint32_t appId,
              std::uint32_t zone, const QUILL_COUNTERS& counters) {
  const std::uint64_t inbound = counters.deltaBytes[0];
  const std::uint64_t outbound = counters.deltaBytes[1];
  if (inbound != 0 || outbound != 0) deltas.push_back({identity, appId, zone, inbound, outbound});
}

}  // namespace

std::vector<AppTrafficDelta> BuildAppTrafficDeltas(std::span<const std::uint8_t> snapshot,
                                                   std::span<const DriverAppIdentity> known) {
  std::vector<AppTrafficDelta> deltas;
  const auto header = GetNodeSnapshotHeader(snapshot);
  if (!header || header->appCount == 0 || header->appsOffset >= snapshot.size()) return deltas;
  const IdentityByAppId identities = RegisteredIdentities(known);
  for (std::uint32_t i = 0; i < header->appCount; ++i) {
    const std::size_t offset = header->appsOffset + std::size_t{i} * sizeof(QUILL_NODE_APP);
    if (!RecordsFit<QUILL_NODE_APP>(snapshot, offset)) break;
    const auto app = LoadRecord<QUILL_NODE_APP>(snapshot, offset);
    const auto identity = identities.find(app.appId);
    if (identity == identities.end()) continue;
    AddDelta(deltas, identity->second, app.appId, 0, app.local);
    AddDelta(deltas, identity->second, app.appId, 1, app.internet);
  }
  return deltas;
}

}  // namespace quill
