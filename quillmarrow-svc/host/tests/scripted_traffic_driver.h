// A scripted driver that counts bytes: applications numbered 1, 2, ... by
// their device paths, their per-zone deltas and flows, answered to node-data
// queries as the driver lays them out; a query with takeDeltas takes the
// deltas, so each byte is handed out once. A test can make the next answers
// fail with a device error or an inconsistent snapshot.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "firewall/tests/scripted_device.h"

namespace quill::testing {

struct ScriptedFlow {
  std::uint64_t flowId = 0;
  std::uint32_t appId = 0;
  std::uint32_t kind = 1;   // 1 connect, 2 receive-accept, 3 listen
  std::uint32_t flags = 0;  // 0x1 internet, 0x2 loopback, 0x4 closed
  std::uint32_t protocol = 6;
  std::array<std::uint8_t, 4> remoteAddress{10, 0, 0, 1};
  std::uint32_t localPort = 50000;
  std::uint32_t remotePort = 443;
};

class ScriptedTrafficDriver {
 public:
  enum class Failure { DeviceError, InvalidSnapshot };

  explicit ScriptedTrafficDriver(std::vector<std::u16string> devicePaths) : devicePaths_(std::move(devicePaths)) {}

  // Bytes of application `appId` (1-based) in `zone` (0 local, 1 internet).
  void AddAppBytes(std::uint32_t appId, std::uint32_t zone, std::uint64_t inbound, std::uint64_t outbound);
  // Bytes of a flow; the flow stays listed until EndFlow.
  void AddFlowBytes(const ScriptedFlow& flow, std::uint64_t received, std::uint64_t sent);
  void EndFlow(std::uint64_t flowId);
  // The next `count` node-data queries fail as `failure` says.
  void FailNext(Failure failure, int count = 1);

  ScriptedAnswer Answer(const ScriptedCall& call);

 private:
  struct AppBytes {
    std::uint64_t delta[2][2] = {};  // [zone][direction]
    std::uint64_t total[2][2] = {};
  };
  struct FlowBytes {
    ScriptedFlow flow;
    std::uint64_t delta[2] = {};  // received, sent
    std::uint64_t total[2] = {};
  };

  std::mutex mutex_;
  const std::vector<std::u16string> devicePaths_;
  std::map<std::uint32_t, AppBytes> apps_;
  std::map<std::uint64_t, FlowBytes> flows_;
  std::vector<Failure> failures_;
};

}  // namespace quill::testing
