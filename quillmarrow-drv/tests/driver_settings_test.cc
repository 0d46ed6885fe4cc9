// The settings block: mask groups and clamps, local prefixes (with the
// golden block the service sends), and power transitions.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/address_zone.h"
#include "driver/control_device.h"
#include "driver/driver_settings.h"
#include "driver_state_fixture.h"

namespace quill::drv {
namespace {

using Settings = QUILL_DRIVER_SETTINGS;

// The settings cells as one comparable value.
struct Cells {
  std::uint32_t keep, telemetry;
  std::int32_t retention;
  std::uint32_t capacity, batch, chartMask, global, app, instance, flow;
  bool operator==(const Cells&) const = default;
};

Cells ReadCells() {
  const DriverSettings& s = Driver().settings;
  return {s.keepClosedFlowsUntilRead, s.discardTelemetryEnabled, s.cnnRetentionDelaySeconds, s.discardRingCapacity,
          s.discardBatchLimit, s.chartMask, s.globalChartSeconds, s.appChartSeconds, s.instanceChartSeconds,
          s.flowChartSeconds};
}

std::ostream& operator<<(std::ostream& out, const Cells& c) {
  return out << "{keep " << c.keep << ", telemetry " << c.telemetry << ", retention " << c.retention << ", capacity "
             << c.capacity << ", batch " << c.batch << ", chartMask " << c.chartMask << ", charts " << c.global << "/"
             << c.app << "/" << c.instance << "/" << c.flow << "}";
}

constexpr Cells kDefaults{1, 0, 60, 4096, 256, 0x3, 1800, 1200, 600, 300};

QUILL_LOCAL_PREFIX Prefix4(std::uint32_t length, std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  QUILL_LOCAL_PREFIX prefix{4, length, {a, b, c, d}};
  return prefix;
}

std::vector<std::uint8_t> ReadHexBlock(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::uint8_t> bytes;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream hex(line.substr(line.find(':') + 1));
    unsigned value = 0;
    while (hex >> std::hex >> value) bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return bytes;
}

std::uint32_t ZoneOf(std::uint32_t version, std::vector<std::uint8_t> address) {
  address.resize(16);
  return ClassifyAddressZone(version, address.data());
}

using DriverSettingsTest = DriverStateTest;

TEST_F(DriverSettingsTest, MaskGroupsAndClamps) {
  struct Case {
    const char* what;
    void (*fill)(Settings&);
    NTSTATUS status;
    Cells expected;
  };
  const Case cases[] = {
      {"mask 0 changes nothing", [](Settings& s) { s.keepClosedFlowsUntilRead = 0, s.discardRingCapacity = 7; },
       platform::STATUS_SUCCESS, kDefaults},
      {"a bit above 0x3F fails whole", [](Settings& s) { s.mask = 0x7F, s.discardRingCapacity = 7; },
       platform::STATUS_INVALID_PARAMETER, kDefaults},
      {"0x1 off", [](Settings& s) { s.mask = 0x1, s.keepClosedFlowsUntilRead = 0; }, platform::STATUS_SUCCESS,
       {0, 0, 60, 4096, 256, 0x3, 1800, 1200, 600, 300}},
      {"0x1 any nonzero byte", [](Settings& s) { s.mask = 0x1, s.keepClosedFlowsUntilRead = 9; },
       platform::STATUS_SUCCESS, kDefaults},
      {"0x2 as sent, not range-checked", [](Settings& s) { s.mask = 0x2, s.cnnRetentionDelaySeconds = -5; },
       platform::STATUS_SUCCESS, {1, 0, -5, 4096, 256, 0x3, 1800, 1200, 600, 300}},
      {"0x4 any nonzero byte", [](Settings& s) { s.mask = 0x4, s.discardTelemetryEnabled = 7; },
       platform::STATUS_SUCCESS, {1, 1, 60, 4096, 256, 0x3, 1800, 1200, 600, 300}},
      {"0x8 in range", [](Settings& s) { s.mask = 0x8, s.discardRingCapacity = 1, s.discardBatchLimit = 4096; },
       platform::STATUS_SUCCESS, {1, 0, 60, 1, 4096, 0x3, 1800, 1200, 600, 300}},
      {"0x8 zero", [](Settings& s) { s.mask = 0x8; }, platform::STATUS_SUCCESS, kDefaults},
      {"0x8 above 4096", [](Settings& s) { s.mask = 0x8, s.discardRingCapacity = 5000, s.discardBatchLimit = 5000; },
       platform::STATUS_SUCCESS, {1, 0, 60, 4096, 4096, 0x3, 1800, 1200, 600, 300}},
      {"0x10 lowest lengths", [](Settings& s) {
         s.mask = 0x10, s.chartMask = 0xFF, s.globalChartSeconds = 60, s.appChartSeconds = 60,
         s.instanceChartSeconds = 60, s.flowChartSeconds = 60;
       }, platform::STATUS_SUCCESS, {1, 0, 60, 4096, 256, 0xF, 60, 60, 60, 60}},
      {"0x10 highest lengths", [](Settings& s) {
         s.mask = 0x10, s.chartMask = 0x2, s.globalChartSeconds = 3600, s.appChartSeconds = 3600,
         s.instanceChartSeconds = 3600, s.flowChartSeconds = 1200;
       }, platform::STATUS_SUCCESS, {1, 0, 60, 4096, 256, 0x2, 3600, 3600, 3600, 1200}},
      {"0x10 out of range", [](Settings& s) {
         s.mask = 0x10, s.chartMask = 0x10, s.globalChartSeconds = 59, s.appChartSeconds = 3601,
         s.instanceChartSeconds = -60, s.flowChartSeconds = 3600;
       }, platform::STATUS_SUCCESS, {1, 0, 60, 4096, 256, 0x0, 1800, 1200, 600, 300}},
      {"unselected groups are ignored", [](Settings& s) {
         s.mask = 0x2, s.cnnRetentionDelaySeconds = 5, s.keepClosedFlowsUntilRead = 0, s.discardRingCapacity = 7,
         s.chartMask = 0, s.flowChartSeconds = 100;
       }, platform::STATUS_SUCCESS, {1, 0, 5, 4096, 256, 0x3, 1800, 1200, 600, 300}},
  };
  for (const Case& c : cases) {
    Driver().settings = DriverSettings{};
    Settings settings{};
    c.fill(settings);
    EXPECT_EQ(ApplyDriverSettings(settings), c.status) << c.what;
    EXPECT_EQ(ReadCells(), c.expected) << c.what;
  }
}

TEST_F(DriverSettingsTest, ApplyingWakesTheWorker) {
  Driver().workerEvent.Clear();
  Settings settings{};
  ASSERT_EQ(ApplyDriverSettings(settings), platform::STATUS_SUCCESS);
  EXPECT_EQ(Driver().workerEvent.ReadState(), 1);
}

TEST_F(DriverSettingsTest, LocalPrefixesCountOnlyValidEntriesOfTheFirst32) {
  Settings settings{};
  settings.mask = QUILL_SETTINGS_LOCAL_PREFIXES;
  settings.localPrefixCount = 40;
  for (std::uint8_t i = 0; i < 32; ++i) settings.localPrefixes[i] = Prefix4(16, 30, i, 0, 0);
  settings.localPrefixes[1].family = 5;
  settings.localPrefixes[2].prefixLength = 0;
  settings.localPrefixes[3].prefixLength = 33;
  settings.localPrefixes[4] = {6, 129, {0x20, 0x01}};
  settings.localPrefixes[5] = {6, 128, {0x20, 0x01, 0x0d, 0xb8}};
  ASSERT_EQ(ApplyDriverSettings(settings), platform::STATUS_SUCCESS);

  const LocalPrefixState& table = Driver().localPrefixes;
  ASSERT_EQ(table.count, 28u);
  EXPECT_EQ(table.prefixes[0].address[1], 0u);
  EXPECT_EQ(table.prefixes[1].family, 6u) << "entries keep their order";
  EXPECT_EQ(table.prefixes[2].address[1], 6u);
  EXPECT_EQ(table.prefixes[27].address[1], 31u);
  EXPECT_EQ(ZoneOf(4, {30, 31, 9, 9}), 0u);
  EXPECT_EQ(ZoneOf(4, {30, 1, 9, 9}), QUILL_FLOW_INTERNET) << "an invalid entry is not applied";

  // A shorter count reads only its entries; a new table replaces the old.
  settings.localPrefixCount = 3;
  ASSERT_EQ(ApplyDriverSettings(settings), platform::STATUS_SUCCESS);
  EXPECT_EQ(table.count, 1u);
  EXPECT_EQ(ZoneOf(4, {30, 31, 9, 9}), QUILL_FLOW_INTERNET);
  EXPECT_EQ(ZoneOf(4, {30, 0, 9, 9}), 0u);
}

TEST_F(DriverSettingsTest, GoldenServiceBlockAppliesEveryGroupAndItsPrefixes) {
  const std::vector<std::uint8_t> block = ReadHexBlock(QUILLDRV_GOLDEN_DIR "/driver_settings_local_prefixes.hex");
  ASSERT_EQ(block.size(), sizeof(Settings));
  Settings settings;
  std::memcpy(&settings, block.data(), sizeof(settings));
  ASSERT_EQ(ApplyDriverSettings(settings), platform::STATUS_SUCCESS);

  EXPECT_EQ(ReadCells(), (Cells{1, 1, 60, 4096, 256, 0x3, 1800, 1200, 600, 300}));
  ASSERT_EQ(Driver().localPrefixes.count, 3u);
  EXPECT_EQ(ZoneOf(4, {192, 168, 1, 77}), 0u);
  EXPECT_EQ(ZoneOf(4, {100, 100, 0, 1}), 0u) << "100.64.0.0/10";
  EXPECT_EQ(ZoneOf(4, {100, 128, 0, 1}), QUILL_FLOW_INTERNET);
  EXPECT_EQ(ZoneOf(6, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), 0u) << "2001:db8::/32";
  EXPECT_EQ(ZoneOf(6, {0x20, 0x01, 0x0d, 0xb9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), QUILL_FLOW_INTERNET);
}

class PowerTransitionTest : public DriverStateTest {
 protected:
  void SetUp() override {
    DriverStateTest::SetUp();
    SetFlag(Driver().serviceConnected, true);
  }

  // A held connection as the ask callout queues it; its status.
  static NTSTATUS Hold() {
    HeldRequest* request = AllocateHeldRequest(QUILL_ASK_REQUEST_FIXED_SIZE);
    EXPECT_NE(request, nullptr);
    std::uint64_t id = 0;
    return HoldRequest(request, &id);
  }
};

TEST_F(PowerTransitionTest, BlocksWhatIsHeldAndAsksNothingWhileSet) {
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Hold(), platform::STATUS_SUCCESS);
  TakeNotification();

  ASSERT_EQ(SetPowerTransition(1), platform::STATUS_SUCCESS);
  EXPECT_EQ(HeldRequestCount(), 0);
  QUILL_EVENT_NOTIFICATION notification = TakeNotification();
  EXPECT_EQ(notification.eventBits, QUILL_EVENT_ASK_PENDING);
  EXPECT_EQ(notification.value, 0u);
  EXPECT_EQ(Hold(), platform::STATUS_DEVICE_NOT_READY) << "nothing is asked while it lasts";
  EXPECT_EQ(HeldRequestCount(), 0);

  // A second start with nothing held still says so.
  ASSERT_EQ(SetPowerTransition(1), platform::STATUS_SUCCESS);
  notification = TakeNotification();
  EXPECT_EQ(notification.eventBits, QUILL_EVENT_ASK_PENDING);
  EXPECT_EQ(notification.value, 0u);

  ASSERT_EQ(SetPowerTransition(0), platform::STATUS_SUCCESS);
  EXPECT_EQ(TakeNotification().eventBits, 0u);
  EXPECT_EQ(Hold(), platform::STATUS_SUCCESS);
  EXPECT_EQ(HeldRequestCount(), 1);
}

TEST_F(PowerTransitionTest, OtherValuesAreRefusedAndChangeNothing) {
  ASSERT_EQ(Hold(), platform::STATUS_SUCCESS);
  EXPECT_EQ(SetPowerTransition(2), platform::STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Driver().powerTransition, 0);
  EXPECT_EQ(HeldRequestCount(), 1);
}

TEST_F(PowerTransitionTest, ADisconnectDoesNotEndIt) {
  ASSERT_EQ(SetPowerTransition(1), platform::STATUS_SUCCESS);
  SetServiceConnected(false);
  SetServiceConnected(true);
  EXPECT_EQ(Driver().powerTransition, 1);
  EXPECT_EQ(Hold(), platform::STATUS_DEVICE_NOT_READY);
}

}  // namespace
}  // namespace quill::drv
