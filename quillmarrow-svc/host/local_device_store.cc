// The store every producer of detections goes through, this computer's own
// endpoints, the prune, the discovery queue and "local_devices.changed".
#include <algorithm>

#include <fmt/format.h>

#include "common/json_text.h"
#include "common/service_log.h"
#include "common/system_clock_now.h"
#include "database/app_db.h"
#include "host/local_device_inventory.h"
#include "platform/clock.h"

namespace quill {
namespace {

constexpr auto kAddressRefreshInterval = std::chrono::seconds(60);

std::string SelfKey(std::uint32_t interfaceIndex, std::uint32_t family, const std::array<std::uint8_t, 16>& address) {
  LocalDeviceDetection probe;
  probe.interfaceIndex = interfaceIndex;
  probe.addressFamily = family;
  probe.ipAddr = address;
  return LocalDeviceHostKey(probe);
}

std::int64_t UnixNow() { return SystemClockToUnixSeconds(SystemClockNow()); }

}  // namespace

LocalDeviceInventory::LocalDeviceInventory(LocalDevicePorts ports, std::unique_ptr<PassiveListener> listener)
    : ports_(std::move(ports)), listener_(std::move(listener)) {}

LocalDeviceInventory::~LocalDeviceInventory() { StopPassiveListener(); }

bool LocalDeviceInventory::StoreLocalDeviceDetections(std::vector<LocalDeviceDetection> detections) {
  std::lock_guard lock(selfMutex_);
  RefreshSelfEndpoints();
  const std::size_t before = detections.size();
  std::erase_if(detections, [this](const LocalDeviceDetection& detection) { return IsSelfEndpoint(detection); });
  if (detections.size() != before) {
    ServiceLog::Debug("Ignored {} self endpoint observation(s)", before - detections.size());
    if (detections.empty()) return false;
  }
  const bool evidence = std::any_of(detections.begin(), detections.end(),
                                    [](const LocalDeviceDetection& detection) { return detection.HasIdentityEvidence(); });
  const std::vector<LocalDeviceDetection> observations = ports_.database->UpsertLocalDeviceDetections(detections);
  recentEndpoints_.Update(detections, observations, UnixNow());
  return evidence;
}

void LocalDeviceInventory::RefreshSelfEndpoints() {
  const bool changed = ports_.takeAddressesChanged();
  const auto now = platform::ClockSource::Current().SteadyNow();
  if (!changed && lastAddressRefresh_ && now - *lastAddressRefresh_ < kAddressRefreshInterval) return;
  lastAddressRefresh_ = now;
  const auto addresses = ports_.localAddresses();
  ownAddresses_.clear();
  ownAddressSet_.clear();
  if (!addresses) {
    ServiceLog::Warn("Could not refresh assigned local addresses; self-endpoint filtering is temporarily unavailable");
    return;
  }
  ownAddressSet_.reserve(addresses->size() * 2);
  for (const LocalAddress& address : *addresses) {
    ownAddresses_.push_back({address.interfaceIndex, static_cast<std::int32_t>(address.family), address.address});
    ownAddressSet_.insert(SelfKey(address.interfaceIndex, address.family, address.address));
    ownAddressSet_.insert(SelfKey(0, address.family, address.address));
  }
}

bool LocalDeviceInventory::IsSelfEndpoint(const LocalDeviceDetection& detection) const {
  if (detection.addressFamily != 4 && detection.addressFamily != 6) return false;
  return ownAddressSet_.contains(SelfKey(detection.interfaceIndex, detection.addressFamily, detection.ipAddr));
}

LocalDevicePruneStats LocalDeviceInventory::PruneLocalDevices() {
  std::lock_guard lock(selfMutex_);
  RefreshSelfEndpoints();
  return ports_.database->PruneLocalDevices(ownAddresses_);
}

bool LocalDeviceInventory::EnqueueLocalDiscovery(LocalDiscoveryRequest request) {
  const std::int32_t depth = ports_.config().localDeviceDiscoveryQueueMaxDepth;
  return queue_.Enqueue(std::move(request), depth);
}

void LocalDeviceInventory::PublishLocalDevicesChanged(std::string_view reason, std::int64_t runId) {
  // The reason goes out escaped: every reason is the service's own today,
  // but a wake reason is a producer's text.
  ports_.broadcast("local_devices.changed",
                   fmt::format("{{\"reason\":\"{}\",\"runId\":{}}}", EscapeJsonString(reason), runId));
}

}  // namespace quill
