#include "host/local_device_ports.h"

#include "host/service_runtime.h"
#include "quilldrv/control_interface.h"
#include "statistics/peer_addresses.h"

namespace quill {

LocalDevicePorts MakeLocalDevicePorts(ServiceRuntime& runtime) {
  LocalDevicePorts ports;
  ports.stopRequested = [&runtime] { return runtime.StopRequested(); };
  ports.stopEvent = runtime.StopEvent().Duplicate();
  ports.wakeEvent = runtime.LocalDeviceWakeEvent().Duplicate();
  ports.config = [&runtime] { return runtime.CurrentConfig(); };
  ports.takeWake = [&runtime] { return runtime.TakeLocalDeviceWakeRequest(); };
  ports.wake = [&runtime](std::string_view reason) { runtime.WakeLocalDevice(reason); };
  ports.nodeSnapshot = [&runtime]() -> std::vector<std::uint8_t> {
    if (!runtime.DeviceOpen()) return {};
    return runtime.Device().GetNodeData(QUILL_SECTION_FLOWS | QUILL_SECTION_IDENTITIES, 0);
  };
  ports.database = &runtime.Database();
  ports.publishSecurityEvents = [&runtime] { runtime.PublishSecurityEventsChanged(); };
  ports.broadcast = [&runtime](std::string_view topic, std::string_view message) {
    runtime.BroadcastUiEvent(topic, message);
  };
  ports.enqueueReverseLookups = [&runtime](const std::vector<IpAddressKey>& keys) {
    runtime.EnqueueReverseLookups(keys);
  };
  ports.localAddresses = CollectLocalAddresses;
  ports.takeAddressesChanged = [&runtime] { return runtime.TakeOwnAddressesChanged(); };
  return ports;
}

}  // namespace quill
