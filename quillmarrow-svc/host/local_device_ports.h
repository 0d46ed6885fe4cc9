// What the device inventory needs of the service, as plain calls, so that a
// test can drive every step: MakeLocalDevicePorts binds them to the runtime.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/adapter_queries.h"
#include "common/ip_address_key.h"
#include "config/service_config.h"
#include "platform/sync.h"

namespace quill {

class AppDb;
class ServiceRuntime;

struct LocalDevicePorts {
  std::function<bool()> stopRequested;
  // Second owners of the runtime's stop and local-device wake events.
  platform::Event stopEvent{platform::EventReset::Manual};
  platform::Event wakeEvent{platform::EventReset::Auto};
  // A copy of the current settings, taken under the settings lock.
  std::function<ServiceConfig()> config;
  // Takes the pending wake-up's reason under the wake lock (nothing when
  // none is pending); `wake` sets one and signals the wake event.
  std::function<std::optional<std::string>()> takeWake;
  std::function<void(std::string_view reason)> wake;
  // The driver's node snapshot with the flows (empty without the driver).
  std::function<std::vector<std::uint8_t>()> nodeSnapshot;
  AppDb* database = nullptr;
  std::function<void()> publishSecurityEvents;
  // One event to every UI session.
  std::function<void(std::string_view topic, std::string_view message)> broadcast;
  std::function<void(const std::vector<IpAddressKey>&)> enqueueReverseLookups;
  // This computer's unicast addresses; nothing when they cannot be read.
  std::function<std::optional<std::vector<LocalAddress>>()> localAddresses;
  // Whether the own addresses changed since the last call (and clears it).
  std::function<bool()> takeAddressesChanged;
};

LocalDevicePorts MakeLocalDevicePorts(ServiceRuntime& runtime);

}  // namespace quill
