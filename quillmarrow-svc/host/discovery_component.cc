#include "host/discovery_component.h"

#include <mutex>

#include "host/local_device_inventory.h"
#include "host/passive_listener_adapter.h"

namespace quill {
namespace {

void ApplySettings(ActiveDiscovery& active, const ActiveDiscoverySettings& settings) {
  active.probeTimeoutMs = settings.probeTimeoutMs;
  active.smbConnectTimeoutMs = settings.smbConnectTimeoutMs;
  active.scanIntervalSeconds = settings.scanIntervalSeconds;
  active.maxAddressProbesPerRefresh = settings.maxAddressProbesPerRefresh;
  active.fallbackAddressProbesPerRefresh = settings.fallbackAddressProbesPerRefresh;
  active.tryHardDefaults.maxHosts = settings.tryHardMaxHosts;
  active.tryHardDefaults.probeTimeoutMs = settings.tryHardProbeTimeoutMs;
  active.tryHardDefaults.overallTimeoutSeconds = settings.tryHardOverallTimeoutSeconds;
  active.tryHardDefaults.parallelism = settings.tryHardParallelism;
  if (!settings.tryHardTcpPorts.empty()) active.tryHardDefaults.tcpPorts = settings.tryHardTcpPorts;
  active.tryHardDefaults.icmpEnabled = settings.tryHardIcmpEnabled;
}

class RuntimeDiscovery final : public DiscoveryComponent {
 public:
  void ConfigureActiveDiscovery(const ActiveDiscoverySettings& settings) override {
    std::lock_guard lock(mutex_);
    settings_ = settings;
    if (inventory_) ApplySettings(inventory_->Active(), settings_);
  }
  void ApplyPassiveDiscoveryState(ServiceRuntime& runtime) override { Of(runtime).ApplyPassiveDiscoveryState(); }
  bool PassiveListenerRunning() const override {
    std::lock_guard lock(mutex_);
    return inventory_ && inventory_->PassiveListenerRunning();
  }
  void StopPassiveListener() override {
    if (LocalDeviceInventory* inventory = Existing()) inventory->StopPassiveListener();
  }
  void LocalDeviceLoop(ServiceRuntime& runtime) override { Of(runtime).LocalDeviceLoop(); }
  void LocalDiscoveryLoop(ServiceRuntime& runtime) override { Of(runtime).LocalDiscoveryLoop(); }
  void WakeDiscoveryQueue() override {
    if (LocalDeviceInventory* inventory = Existing()) inventory->WakeQueue();
  }
  LocalDeviceInventory* Inventory(ServiceRuntime& runtime) override { return &Of(runtime); }
  void RunStatsDuties(ServiceRuntime& runtime, std::chrono::system_clock::time_point now) override {
    Of(runtime).RunStatsDuties(now);
  }
  void PublishDiscardDeviceHints(ServiceRuntime& runtime, const DiscardTelemetryBatch& batch) override {
    Of(runtime).PublishDiscardDeviceHints(batch);
  }

 private:
  LocalDeviceInventory& Of(ServiceRuntime& runtime) {
    std::lock_guard lock(mutex_);
    if (!inventory_) {
      inventory_ = std::make_unique<LocalDeviceInventory>(MakeLocalDevicePorts(runtime), MakePassiveListener());
      ApplySettings(inventory_->Active(), settings_);
    }
    return *inventory_;
  }
  LocalDeviceInventory* Existing() const {
    std::lock_guard lock(mutex_);
    return inventory_.get();
  }

  mutable std::mutex mutex_;
  ActiveDiscoverySettings settings_;                // mutex_
  std::unique_ptr<LocalDeviceInventory> inventory_;  // mutex_; lives as long as the component
};

}  // namespace

std::unique_ptr<DiscoveryComponent> MakeDiscoveryComponent() { return std::make_unique<RuntimeDiscovery>(); }

}  // namespace quill
