// The driver's test interface reads what the control codes set and raises
// bits as the driver's own events do.
#include "driver/test_interface.h"

#include <gtest/gtest.h>

#include "driver/driver_settings.h"
#include "driver_state_fixture.h"

namespace quill::drv {
namespace {

using TestInterfaceTest = DriverStateTest;

TEST_F(TestInterfaceTest, TheSnapshotShowsTheSettingsInForce) {
  const SettingsSnapshot defaults = ReadSettingsSnapshot();
  EXPECT_EQ(defaults.powerTransition, 0);
  EXPECT_EQ(defaults.cnnRetentionDelaySeconds, 60);
  EXPECT_EQ(defaults.discardTelemetryEnabled, 0u);
  EXPECT_EQ(defaults.chartMask, 0x3u);
  EXPECT_EQ(defaults.localPrefixCount, 0u);

  QUILL_DRIVER_SETTINGS settings{};
  settings.mask = QUILL_SETTINGS_RETENTION | QUILL_SETTINGS_DISCARD_TELEMETRY | QUILL_SETTINGS_CHARTS |
                  QUILL_SETTINGS_LOCAL_PREFIXES;
  settings.cnnRetentionDelaySeconds = 7;
  settings.discardTelemetryEnabled = 1;
  settings.chartMask = 0x2;
  settings.globalChartSeconds = 1800;
  settings.appChartSeconds = 1200;
  settings.instanceChartSeconds = 600;
  settings.flowChartSeconds = 300;
  settings.localPrefixCount = 2;
  settings.localPrefixes[0] = {4, 8, {10}};
  settings.localPrefixes[1] = {4, 16, {192, 168}};
  ASSERT_EQ(ApplyDriverSettings(settings), platform::STATUS_SUCCESS);
  ASSERT_EQ(SetPowerTransition(1), platform::STATUS_SUCCESS);

  const SettingsSnapshot applied = ReadSettingsSnapshot();
  EXPECT_EQ(applied.powerTransition, 1);
  EXPECT_EQ(applied.cnnRetentionDelaySeconds, 7);
  EXPECT_EQ(applied.discardTelemetryEnabled, 1u);
  EXPECT_EQ(applied.chartMask, 0x2u);
  EXPECT_EQ(applied.localPrefixCount, 2u);
  ASSERT_EQ(SetPowerTransition(0), platform::STATUS_SUCCESS);
}

TEST_F(TestInterfaceTest, RaisedBitsAwaitTheNextWait) {
  RaiseTestNotificationBits(QUILL_EVENT_DISCARDS);
  RaiseTestNotificationBits(QUILL_EVENT_LOCAL_INCOMING);
  EXPECT_EQ(TakeNotification().eventBits, QUILL_EVENT_DISCARDS | QUILL_EVENT_LOCAL_INCOMING);
}

}  // namespace
}  // namespace quill::drv
