// The driver's traffic tables on a fresh driver state, outside a loaded
// driver, for the benchmarks of flow tracking, accounting and snapshots.
// The platform's flow association is a no-op that keeps nothing; the
// destructor ends every flow as the platform and the tear-down would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/driver_state.h"
#include "driver/flow_tracking.h"
#include "driver/traffic_lookup.h"

namespace quill::bench {

class TrafficTablesBench {
 public:
  TrafficTablesBench() {
    drv::ResetDriverImageState();
    drv::InitDriverState();
    // Closed flows leave at the next snapshot, so tables stay the same size.
    drv::Driver().settings.keepClosedFlowsUntilRead = 0;
    drv::Driver().settings.cnnRetentionDelaySeconds = 0;
  }
  ~TrafficTablesBench() {
    namespace kernel = platform::kernel;
    for (std::uint64_t handle : live_) {
      if (drv::FlowEntry* flow = drv::ReferenceLiveFlow(handle)) {
        drv::RetireFlow(flow);  // the platform's flow-delete
        drv::ReleaseFlow(flow);
      }
    }
    kernel::ListEntry live;
    kernel::ListEntry closed;
    kernel::InitializeListHead(&live);
    kernel::InitializeListHead(&closed);
    {
      kernel::SpinLockGuard lock(drv::Driver().traffic.lock);
      drv::DetachAllFlowsLocked(&live, &closed);
    }
    drv::ReleaseFlowList(&live);
    drv::ReleaseFlowList(&closed);
    drv::FreeTrafficTables();
    drv::ResetDriverImageState();
  }
  TrafficTablesBench(const TrafficTablesBench&) = delete;
  TrafficTablesBench& operator=(const TrafficTablesBench&) = delete;

  // An outbound flow of `program` (process `processId`) to an internet
  // address; true when it was tracked. Kept for the destructor.
  bool Open(std::uint64_t handle, const std::u16string& program, std::uint32_t processId = 1000) {
    if (!platform::NtSuccess(drv::TrackFlow(Request(handle, program, processId)))) return false;
    live_.push_back(handle);
    return true;
  }
  // A connection that opens and ends at once (not kept).
  static bool OpenAndClose(std::uint64_t handle, const std::u16string& program, std::uint32_t processId) {
    if (!platform::NtSuccess(drv::TrackFlow(Request(handle, program, processId)))) return false;
    drv::FlowEntry* flow = drv::ReferenceLiveFlow(handle);
    if (flow == nullptr) return false;
    drv::RetireFlow(flow);
    drv::ReleaseFlow(flow);
    return true;
  }

  static drv::FlowTrackRequest Request(std::uint64_t handle, const std::u16string& program, std::uint32_t processId) {
    drv::FlowTrackRequest request;
    request.flowHandle = handle;
    request.kind = drv::FlowKind::Connect;
    request.key.direction = 1;
    request.key.ipVersion = 4;
    request.key.protocol = 6;
    request.key.localPort = 50000;
    request.key.remotePort = 443;
    request.key.processId = processId;
    request.key.remoteAddress[0] = 203;
    request.key.remoteAddress[3] = 5;
    request.processPath = reinterpret_cast<const std::uint8_t*>(program.data());
    request.processPathLength = static_cast<std::uint32_t>(program.size() * sizeof(char16_t));
    request.identityScope = 1;
    request.associate = [](std::uint64_t, const platform::Guid&, std::uint32_t, std::uint64_t) -> platform::NTSTATUS {
      return platform::STATUS_SUCCESS;
    };
    return request;
  }

  static std::u16string Program(std::size_t i) {
    const std::string digits = std::to_string(i);
    return u"\\device\\harddiskvolume3\\program files\\vendor\\app" + std::u16string(digits.begin(), digits.end()) +
           u".exe";
  }

 private:
  std::vector<std::uint64_t> live_;
};

}  // namespace quill::bench
