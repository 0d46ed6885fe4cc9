// The local-device worker: one detection sync per batch of wake-ups, never
// sooner than the minimum interval after the previous one. A failed sync is
// logged and the worker goes on after a second, so that one bad snapshot or
// database error does not end the inventory for the rest of the run.
#include <algorithm>
#include <array>

#include "common/reply_format.h"
#include "common/service_log.h"
#include "common/system_clock_now.h"
#include "host/failure_log.h"
#include "host/local_device_inventory.h"
#include "platform/clock.h"
#include "statistics/peer_addresses.h"

namespace quill {
namespace {

std::string HardwareText(const LocalDeviceDetection& detection) {
  HardwareAddressRecord record;
  record.hasAddress = detection.hasMac;
  record.address = detection.macAddr;
  record.length = detection.macLength;
  return FormatHardwareAddress(record);
}

void LogDetections(const std::vector<LocalDeviceDetection>& detections, const std::string& reason,
                   std::size_t seenFlows) {
  const auto strong = static_cast<std::size_t>(std::count_if(
      detections.begin(), detections.end(), [](const LocalDeviceDetection& detection) { return detection.hasMac; }));
  ServiceLog::Debug(
      "Synchronized local-device detections; newDetections={} strongEvidence={} weakEvidence={} reason={} "
      "seenFlows={}",
      detections.size(), strong, detections.size() - strong, reason, seenFlows);
  for (const LocalDeviceDetection& d : detections) {
    ServiceLog::Debug(
        "Local-device detection source={} reason={} evidence={} ip={} mac={} interfaceLuid={} interfaceIndex={} "
        "direction={} protocol={} localPort={} remotePort={} flow={} appIndex={}",
        d.source, d.reason, d.evidenceLevel, FormatIpAddress(static_cast<std::int32_t>(d.addressFamily), d.ipAddr),
        HardwareText(d), d.interfaceLuid, d.interfaceIndex, d.direction, d.protocol, d.localPort, d.remotePort,
        d.drvFlowId, d.drvAppIndex);
  }
}

}  // namespace

bool LocalDeviceInventory::WaitForStop(std::uint32_t timeoutMs) {
  return Stopping() || platform::WaitForEvent(ports_.stopEvent, timeoutMs) == platform::WAIT_OBJECT_0;
}

void LocalDeviceInventory::LocalDeviceLoop() {
  const std::array<const platform::Event*, 2> events = {&ports_.stopEvent, &ports_.wakeEvent};
  while (!Stopping()) {
    const std::uint32_t woke = platform::WaitForEvents(events, platform::WaitFor::Any, platform::INFINITE);
    if (woke == platform::WAIT_OBJECT_0 || Stopping()) return;
    if (woke != platform::WAIT_OBJECT_0 + 1) continue;
    while (!Stopping()) {
      std::optional<std::string> reason = ports_.takeWake();
      if (!reason) break;
      if (reason->empty()) *reason = "scheduled";
      const auto interval = std::chrono::milliseconds(ports_.config().localDeviceRefreshMinIntervalMs);
      if (lastSync_) {
        const auto since = platform::ClockSource::Current().SteadyNow() - *lastSync_;
        if (since < interval) {
          const auto rest = std::chrono::ceil<std::chrono::milliseconds>(interval - since);
          if (WaitForStop(static_cast<std::uint32_t>(rest.count()))) return;
        }
      }
      try {
        const std::vector<std::uint8_t> snapshot = ports_.nodeSnapshot();
        SyncLocalDeviceDetections(snapshot, SystemTimePointNow(), *reason);
      } catch (...) {
        LogCaughtFailure(LogLevel::Warning, "Local-device detection sync failed", OtherFailureText::WithWhat);
        lastSync_ = platform::ClockSource::Current().SteadyNow();
        if (WaitForStop(kFailureRetryMs)) return;
        continue;
      }
      lastSync_ = platform::ClockSource::Current().SteadyNow();
    }
  }
}

void LocalDeviceInventory::SyncLocalDeviceDetections(std::span<const std::uint8_t> snapshot,
                                                     std::chrono::system_clock::time_point now,
                                                     const std::string& reason) {
  if (!snapshot.empty()) ports_.enqueueReverseLookups(CollectPeerAddresses(snapshot));
  std::vector<LocalDeviceDetection> detections;
  std::size_t seenFlows = 0;
  {
    std::lock_guard lock(evidenceMutex_);
    detections = DetectionsFromTrafficSnapshot(evidence_.trafficKeys, snapshot, now, reason);
    std::vector<LocalDeviceDetection> neighbors = CollectNeighborCacheDetections(evidence_, now, reason);
    detections.insert(detections.end(), std::make_move_iterator(neighbors.begin()),
                      std::make_move_iterator(neighbors.end()));
    seenFlows = evidence_.trafficKeys.size();
  }
  if (!detections.empty() && StoreLocalDeviceDetections(detections)) {
    ports_.publishSecurityEvents();
    PublishLocalDevicesChanged("passiveSync", 0);
    LogDetections(detections, reason, seenFlows);
  }
  if (detections.empty() || !ports_.config().activeDiscoveryEnabled) return;
  LocalDiscoveryRequest request;
  request.seeds = std::move(detections);
  request.reason = reason;
  if (!EnqueueLocalDiscovery(std::move(request))) {
    ServiceLog::Debug("Skipped background local-device discovery enqueue; reason={}", reason);
  }
}

}  // namespace quill
