#include "driver/test_interface.h"

#include "driver/driver_state.h"
#include "driver/notification.h"

namespace quill::drv {

SettingsSnapshot ReadSettingsSnapshot() {
  DriverState& driver = Driver();
  SettingsSnapshot snapshot;
  // The cells are written with interlocked exchanges; read them the same way.
  snapshot.powerTransition = kernel::InterlockedRead(driver.powerTransition);
  snapshot.cnnRetentionDelaySeconds = kernel::InterlockedRead(driver.settings.cnnRetentionDelaySeconds);
  snapshot.discardTelemetryEnabled = kernel::InterlockedRead(driver.settings.discardTelemetryEnabled);
  snapshot.chartMask = kernel::InterlockedRead(driver.settings.chartMask);
  kernel::SpinLockGuard prefixes(driver.localPrefixes.lock);
  snapshot.localPrefixCount = driver.localPrefixes.count;
  return snapshot;
}

void RaiseTestNotificationBits(std::uint64_t bits) { RaiseNotificationBits(bits); }

}  // namespace quill::drv
