// The producers outside the inventory's own workers: the passive listener's
// batches and its switch, the statistics worker's minute and the discard
// pipeline's inbound peers.
#include "common/service_log.h"
#include "common/system_clock_now.h"
#include "host/failure_log.h"
#include "host/local_device_inventory.h"
#include "platform/clock.h"
#include "quilldrv/control_interface.h"

namespace quill {

void LocalDeviceInventory::ApplyPassiveDiscoveryState() {
  if (!listener_) return;
  if (!ports_.config().passiveDiscoveryEnabled) {
    listener_->Stop();
    ServiceLog::Info("Passive discovery disabled");
    return;
  }
  const bool started =
      listener_->Start([this](std::vector<LocalDeviceDetection>&& batch) { HandlePassiveBatch(std::move(batch)); });
  ServiceLog::Info("Passive discovery {}", started ? "listening" : "enabled, but no multicast group could be opened");
}

void LocalDeviceInventory::StopPassiveListener() {
  if (listener_) listener_->Stop();
}

void LocalDeviceInventory::HandlePassiveBatch(std::vector<LocalDeviceDetection>&& batch) {
  if (batch.empty()) return;
  // The listener's thread must survive a failing store: the next batch may
  // well go through.
  try {
    std::size_t enriched = 0;
    {
      std::lock_guard lock(evidenceMutex_);
      enriched = EnrichWithNeighborMacs(batch);
    }
    if (enriched > 0) {
      ServiceLog::Debug("Enriched {} passive local-device response(s) from one current neighbor snapshot", enriched);
    }
    if (StoreLocalDeviceDetections(std::move(batch))) {
      ports_.publishSecurityEvents();
      PublishLocalDevicesChanged("passiveSync", 0);
    }
  } catch (...) {
    LogCaughtFailure(LogLevel::Warning, "Failed to store passive local-device detections", OtherFailureText::WithWhat);
  }
}

void LocalDeviceInventory::RunStatsDuties(std::chrono::system_clock::time_point now) {
  std::vector<LocalDeviceDetection> detections;
  {
    std::lock_guard lock(evidenceMutex_);
    detections = CollectNeighborCacheDetections(evidence_, now, "statsSweep");
  }
  if (!detections.empty() && StoreLocalDeviceDetections(std::move(detections))) {
    ports_.publishSecurityEvents();
    PublishLocalDevicesChanged("passiveSync", 0);
  }
  if (!ports_.config().activeDiscoveryEnabled) return;
  const auto steadyNow = platform::ClockSource::Current().SteadyNow();
  {
    std::lock_guard lock(statsMutex_);
    if (lastPeriodicMulticast_ && steadyNow - *lastPeriodicMulticast_ < std::chrono::seconds(kPeriodicMulticastSeconds)) {
      return;
    }
    lastPeriodicMulticast_ = steadyNow;
  }
  LocalDiscoveryRequest request;
  request.reason = "periodicMulticast";
  EnqueueLocalDiscovery(std::move(request));
}

void LocalDeviceInventory::PublishDiscardDeviceHints(const DiscardTelemetryBatch& batch) {
  std::vector<DiscardPeerHint> hints;
  for (const QUILL_DISCARD_RECORD& record : batch.records) {
    if (record.direction != 0 || record.zone != 0 || (record.flags & 0x2) != 0) continue;
    DiscardPeerHint hint;
    hint.addressFamily = record.ipVersion;
    std::copy(std::begin(record.remoteAddress), std::end(record.remoteAddress), hint.address.begin());
    hint.interfaceIndex = record.interfaceIndex;
    hints.push_back(hint);
  }
  if (hints.empty()) return;
  std::vector<LocalDeviceDetection> detections;
  {
    std::lock_guard lock(evidenceMutex_);
    detections = DetectionsFromDiscardEvents(evidence_, hints, SystemTimePointNow(), "localDiscardInbound");
  }
  if (detections.empty()) return;
  if (StoreLocalDeviceDetections(std::move(detections))) {
    ports_.publishSecurityEvents();
    PublishLocalDevicesChanged("passiveSync", 0);
  }
  ports_.wake("localDiscard");
}

}  // namespace quill
