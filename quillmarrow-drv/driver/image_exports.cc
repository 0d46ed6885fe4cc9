// The entry points of the driver image that the stand-in loader looks up by
// name (platform/kernel_driver_image.h).
#include <algorithm>
#include <string>
#include <type_traits>

#include "driver/driver_entry.h"
#include "driver/test_interface.h"
#include "platform/kernel_driver_image.h"

namespace {

namespace kernel = quill::platform::kernel;

std::string StateText() {
  const quill::drv::SettingsSnapshot s = quill::drv::ReadSettingsSnapshot();
  return "{\"powerTransition\":" + std::to_string(s.powerTransition) +
         ",\"cnnRetentionDelaySeconds\":" + std::to_string(s.cnnRetentionDelaySeconds) +
         ",\"discardTelemetryEnabled\":" + std::to_string(s.discardTelemetryEnabled) +
         ",\"chartMask\":" + std::to_string(s.chartMask) + ",\"localPrefixCount\":" + std::to_string(s.localPrefixCount) +
         "}";
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) quill::platform::NTSTATUS DriverEntry(kernel::DriverObject* driverObject,
                                                                             std::u16string_view registryPath) {
  return quill::drv::DriverEntry(driverObject, registryPath);
}

__attribute__((visibility("default"))) void DriverTestNotify(std::uint64_t bits) {
  quill::drv::RaiseTestNotificationBits(bits);
}

__attribute__((visibility("default"))) std::size_t DriverTestState(char* text, std::size_t capacity) {
  const std::string state = StateText();
  std::copy_n(state.data(), std::min(capacity, state.size()), text);
  return state.size();
}

}  // extern "C"

// The loader calls them through these types.
static_assert(std::is_same_v<decltype(&DriverEntry), kernel::DriverEntryRoutine>);
static_assert(std::is_same_v<decltype(&DriverTestNotify), kernel::DriverTestNotifyRoutine>);
static_assert(std::is_same_v<decltype(&DriverTestState), kernel::DriverTestStateRoutine>);
