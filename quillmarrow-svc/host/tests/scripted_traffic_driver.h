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
#include <utility>
#include <vector>

#include "firewall/tests/scripted_device.h"
#include "quilldrv/control_interface.h"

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

  // Realtime replies: the application rows of `zone` (behind a global row
  // that sums their totals) and the flow rows of one application there,
  // each in the order given. Every reply carries the driver's stamps and a
  // snapshot time that grows by one per reply.
  void SetRealtimeAppRows(std::uint32_t zone, std::vector<QUILL_REALTIME_ROW> rows);
  void SetRealtimeFlowRows(std::uint32_t zone, std::uint32_t appId, std::vector<QUILL_REALTIME_ROW> rows);
  // The counters are reset (the reset generation advances) right after the
  // next `replies` realtime replies, as a reset between two queries would.
  void ResetAfterRealtimeReplies(int replies);
  // A new application (the next appId) with `devicePath`, empty for one
  // the driver knows no image of.
  void AddDevicePath(std::u16string devicePath);
  // The counter reset request: the generation advances at once.
  void ResetCounters();
  ScriptedAnswer AnswerRealtime(const ScriptedCall& call);
  static constexpr std::uint64_t kDriverStartTime = 133'000'000'000'000'000;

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
  std::vector<std::u16string> devicePaths_;  // grows by AddDevicePath
  std::map<std::uint32_t, AppBytes> apps_;
  std::map<std::uint64_t, FlowBytes> flows_;
  std::vector<Failure> failures_;

  std::map<std::uint32_t, std::vector<QUILL_REALTIME_ROW>> realtimeAppRows_;  // by zone
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<QUILL_REALTIME_ROW>> realtimeFlowRows_;
  std::uint64_t resetGeneration_ = 1;
  std::uint64_t realtimeReplies_ = 0;
  int repliesBeforeReset_ = -1;  // -1: no reset scheduled
};

// Per-second charts answered to chart range queries as the driver lays
// them out: the seconds after the query's afterSecond up to the last whole
// second of the platform clock, or the newest 300 with windowReset when it
// asks for none, one too old or one ahead. A chart nobody added bytes to is
// unknown (STATUS_NOT_FOUND).
class ScriptedCharts {
 public:
  using Seconds = std::array<std::uint64_t, 4>;  // the four series of one second
  // Bytes of chart `scope` (1 global, 2 application, 4 flow) of `id` (the
  // appId or flowId; 0 for the global chart) in Unix second `unixSecond`.
  void AddBytes(std::uint32_t scope, std::uint64_t id, std::int64_t unixSecond, const Seconds& bytes);
  // The next answer resets the window whatever it asks, as a driver that
  // no longer holds the reader's seconds.
  void ResetNext();
  ScriptedAnswer Answer(const ScriptedCall& call);

 private:
  std::mutex mutex_;
  std::map<std::pair<std::uint32_t, std::uint64_t>, std::map<std::int64_t, Seconds>> charts_;
  bool resetNext_ = false;
};

}  // namespace quill::testing
