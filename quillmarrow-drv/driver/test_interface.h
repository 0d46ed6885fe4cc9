// What quillhost's test control ops see of the loaded driver: they read its
// settings and raise notification bits through these calls, never through
// the driver's state.
#pragma once

#include <cstdint>

namespace quill::drv {

struct SettingsSnapshot {
  std::int32_t powerTransition = 0;
  std::int32_t cnnRetentionDelaySeconds = 0;
  std::uint32_t discardTelemetryEnabled = 0;
  std::uint32_t chartMask = 0;
  std::uint32_t localPrefixCount = 0;
};

// The settings in force now. The driver must be loaded.
SettingsSnapshot ReadSettingsSnapshot();

// Raises event bits as the driver's own events do. The driver must be loaded.
void RaiseTestNotificationBits(std::uint64_t bits);

}  // namespace quill::drv
