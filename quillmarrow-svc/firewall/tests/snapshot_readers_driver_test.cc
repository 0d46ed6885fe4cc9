// Every snapshot reader against the driver loaded into the in-process
// kernel, with the filtering engine and the simulated network: the driver's
// replies pass the readers' checks and fill the caches.
#include <gtest/gtest.h>

#include "driver/driver_entry.h"
#include "firewall/quillmarrow_device.h"
#include "platform/clock.h"
#include "platform/filtering_engine.h"
#include "platform/kernel_device_io.h"
#include "platform/kernel_io_manager.h"
#include "platform/kernel_sync.h"
#include "platform/kernel_wfp.h"
#include "platform/manual_clock.h"
#include "platform/simulated_network.h"
#include "quilldrv/control_interface.h"
#include "traffic/node_snapshot_header.h"

namespace quill {
namespace {

namespace kernel = platform::kernel;

class ReadersAgainstDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kernel::LoadDriver(drv::kDriverServiceName, drv::DriverEntry), platform::STATUS_SUCCESS);
    kernel::SettleTimedWaits();
    device_.Open();
    network_ = std::make_unique<platform::SimulatedNetwork>();
  }
  void TearDown() override {
    network_.reset();
    device_.Close();
    EXPECT_EQ(kernel::UnloadDriver(drv::kDriverServiceName), platform::STATUS_SUCCESS);
  }

  // One outbound connection of C:\Apps\Browser.exe to an internet address.
  platform::ConnectionStatus Connect() {
    platform::ConnectionRequest request;
    request.kind = platform::ConnectionKind::Connect;
    request.endpoints.localAddress = "192.168.1.10";
    request.endpoints.localPort = 50000;
    request.endpoints.remoteAddress = "203.0.113.5";
    request.endpoints.remotePort = 443;
    request.endpoints.interfaceIndex = 7;
    request.process.processId = 1234;
    request.process.devicePath = u"\\Device\\HarddiskVolume3\\Apps\\Browser.exe";
    request.process.userSid = "S-1-5-21-1-2-3-1001";
    return network_->Open(request);
  }

  platform::ManualClock clock_;
  platform::ScopedClockOverride clockOverride_{clock_};
  platform::FilteringEngine engine_;
  kernel::ScopedFilteringEngine installedEngine_{engine_};
  kernel::InProcessDeviceIo io_;
  platform::ScopedDeviceIoProvider provider_{io_};
  QuillmarrowDevice device_;
  std::unique_ptr<platform::SimulatedNetwork> network_;
};

TEST_F(ReadersAgainstDriverTest, EveryReaderAcceptsTheIdleDriversReplies) {
  const std::vector<std::uint8_t> node = device_.GetNodeData(QUILL_SECTION_DEFAULT, 1);
  const auto header = GetNodeSnapshotHeader(node);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->appCount, 0u);
  EXPECT_TRUE(device_.GetKnownApps().empty());

  EXPECT_EQ(device_.GetRealtimeSnapshot(1, 0, 0).size(), 56u + 152);
  EXPECT_EQ(device_.GetRealtimeSnapshot(2, 1, 0).size(), 56u + 152);
  EXPECT_EQ(device_.GetRealtimeSnapshot(4, 0, 12345).size(), 56u);

  EXPECT_EQ(device_.GetNodeChart().size(), 48u + 32 * 1800);  // the default global chart
  const ChartRange range = device_.GetChartRange(1, 0, 0, 0);
  EXPECT_TRUE(range.available);

  const DiscardTelemetryBatch discards = device_.GetDiscardTelemetry(16);
  EXPECT_TRUE(discards.records.empty());
  EXPECT_EQ(discards.capacity, 4096u);

  const ReplyEvidenceSnapshot evidence = device_.GetReplyEvidenceSnapshot();
  EXPECT_NE(evidence.driverSession, 0u);
  EXPECT_TRUE(evidence.records.empty());
}

TEST_F(ReadersAgainstDriverTest, ReadersSeeAConnectionAndItsApplication) {
  const platform::ConnectionStatus connection = Connect();
  ASSERT_EQ(connection.outcome, platform::ConnectionOutcome::Permitted);
  ASSERT_EQ(network_->SendPacket(connection.connectionId, platform::PacketDirection::Outbound, 1200),
            platform::STATUS_SUCCESS);

  const std::vector<std::uint8_t> node = device_.GetNodeData(QUILL_SECTION_DEFAULT, 1);
  ASSERT_TRUE(GetNodeSnapshotHeader(node));
  const std::vector<DriverAppIdentity> apps = device_.GetKnownApps();
  ASSERT_EQ(apps.size(), 1u);
  // The platform supplies the application id path in lower case.
  EXPECT_EQ(apps[0].devicePath, u"\\device\\harddiskvolume3\\apps\\browser.exe");
  EXPECT_EQ(apps[0].dosPath, u"C:\\apps\\browser.exe");
  EXPECT_EQ(apps[0].identitySid, u"");
  const std::uint32_t appId = apps[0].appId;

  EXPECT_EQ(device_.GetRealtimeSnapshot(2, 1, 0).size(), 56u + 2 * 152);  // global row and the application
  EXPECT_EQ(device_.GetRealtimeSnapshot(4, 1, appId).size(), 56u + 152);  // its one internet flow
  EXPECT_EQ(device_.GetRealtimeSnapshot(4, 0, appId).size(), 56u);
  EXPECT_TRUE(device_.GetChartRange(2, 0, appId, 0).available);

  // A second read names what the first one brought.
  device_.GetNodeData(QUILL_SECTION_DEFAULT, 1);
  EXPECT_EQ(device_.GetKnownApps().size(), 1u);
  ASSERT_EQ(network_->Close(connection.connectionId), platform::STATUS_SUCCESS);
  device_.GetReplyEvidenceSnapshot();
}

}  // namespace
}  // namespace quill
