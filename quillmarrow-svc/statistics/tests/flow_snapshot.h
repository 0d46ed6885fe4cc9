// Node snapshots with filled flow and application records, written byte by
// byte at the driver's record offsets (not through the shared header), for
// the statistics tests.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/tests/le_bytes.h"
#include "firewall/driver_app_identity.h"
#include "traffic/tests/driver_reply_builder.h"

namespace quill::testing {

inline constexpr std::int64_t kTicksPerSecond = 10'000'000;
// The statistics interval in minutes.
inline constexpr std::int32_t kInterval = 5;
// 12:00:00 UTC, a multiple of five minutes.
inline constexpr std::int64_t kNoon = 1'800'014'400;
inline constexpr std::int64_t kFileTimeToUnixSeconds = 11'644'473'600;

// The driver's time (100 ns since 1601) of a Unix second.
inline std::uint64_t DriverTime(std::int64_t unixSecond) {
  return static_cast<std::uint64_t>((unixSecond + kFileTimeToUnixSeconds) * kTicksPerSecond);
}

// Flow flags and kinds, as the driver's record tables number them.
inline constexpr std::uint32_t kInternetFlag = 0x1, kLoopbackFlag = 0x2, kClosedFlag = 0x4, kReceivedFlag = 0x8;
inline constexpr std::uint32_t kConnectKind = 1, kAcceptKind = 2, kListenKind = 3;

using Address = std::array<std::uint8_t, 16>;

inline DriverAppIdentity KnownApp(std::uint32_t appId, std::int64_t appDbId, std::int64_t appIdentityDbId) {
  DriverAppIdentity app;
  app.appId = appId;
  app.appDbId = appDbId;
  app.appIdentityDbId = appIdentityDbId;
  return app;
}

// Driver applications 7 and 8 are registered; 9 lacks its application id,
// 10 its identity id.
inline const std::vector<DriverAppIdentity> kKnown = {
    KnownApp(7, 70, 700),
    KnownApp(8, 80, 800),
    KnownApp(9, 0, 900),
    KnownApp(10, 100, 0),
};

struct FlowSpec {
  std::uint64_t flowId = 1;
  std::uint32_t appId = 7;
  std::uint64_t received = 0;  // deltaBytes
  std::uint64_t sent = 0;
  std::uint32_t flags = 0;
  std::uint32_t kind = kConnectKind;
  std::uint32_t direction = 1;
  std::uint32_t protocol = 6;
  std::uint32_t ipVersion = 4;
  Address local = {192, 168, 1, 10};
  Address remote = {10, 0, 0, 1};
  std::uint32_t localPort = 50000;
  std::uint32_t remotePort = 443;
  std::int64_t firstSeen = 0;  // Unix seconds; 0 leaves the driver's field 0
  std::int64_t lastActivity = 0;
  std::uint32_t sidLength = 0;
  Bytes sid{};  // at most 68 bytes
};

struct AppSpec {
  std::uint32_t appId = 0;
  std::uint64_t localIn = 0, localOut = 0;
  std::uint64_t internetIn = 0, internetOut = 0;
};

inline void PutFlow(Bytes& bytes, std::size_t at, const FlowSpec& flow) {
  if (flow.firstSeen != 0) PutU64(bytes, at + 0, DriverTime(flow.firstSeen));
  if (flow.lastActivity != 0) PutU64(bytes, at + 8, DriverTime(flow.lastActivity));
  PutU64(bytes, at + 32, flow.received);
  PutU64(bytes, at + 40, flow.sent);
  PutU64(bytes, at + 96, flow.flowId);
  PutU32(bytes, at + 104, flow.kind);
  PutU32(bytes, at + 108, flow.appId);
  PutU32(bytes, at + 112, flow.flags);
  PutU32(bytes, at + 120, flow.direction);
  PutU32(bytes, at + 124, flow.protocol);
  PutU32(bytes, at + 128, flow.ipVersion);
  PutU32(bytes, at + 132, flow.localPort);
  PutU32(bytes, at + 136, flow.remotePort);
  for (std::size_t i = 0; i < 16; ++i) bytes.at(at + 140 + i) = flow.local[i];
  for (std::size_t i = 0; i < 16; ++i) bytes.at(at + 156 + i) = flow.remote[i];
  PutU32(bytes, at + 172, flow.sidLength);
  for (std::size_t i = 0; i < flow.sid.size(); ++i) bytes.at(at + 180 + i) = flow.sid[i];
}

inline void PutApp(Bytes& bytes, std::size_t at, const AppSpec& app) {
  PutU32(bytes, at + 4, app.appId);
  PutU64(bytes, at + 120, app.localIn);
  PutU64(bytes, at + 128, app.localOut);
  PutU64(bytes, at + 216, app.internetIn);
  PutU64(bytes, at + 224, app.internetOut);
}

// A consistent snapshot with these application and flow records.
inline Bytes FlowSnapshot(const std::vector<FlowSpec>& flows, const std::vector<AppSpec>& apps = {}) {
  NodeSnapshotSpec spec;
  for (const AppSpec& app : apps) spec.appIds.push_back(app.appId);
  spec.flows = static_cast<std::uint32_t>(flows.size());
  Bytes bytes = NodeSnapshot(spec);
  for (std::size_t i = 0; i < apps.size(); ++i) PutApp(bytes, GetU32(bytes, kNodeAppsOffset) + 280 * i, apps[i]);
  for (std::size_t i = 0; i < flows.size(); ++i) PutFlow(bytes, GetU32(bytes, kNodeFlowsOffset) + 248 * i, flows[i]);
  return bytes;
}

}  // namespace quill::testing
