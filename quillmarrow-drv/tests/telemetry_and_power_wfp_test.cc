// End to end through the filtering engine and the device: discard telemetry
// (the simulated network drops packets and connections, the driver's discard
// callouts record them, the service drains them) and power transitions (what
// is held is blocked, nothing is asked while one lasts).
#include <gtest/gtest.h>

#include "wfp_driver_fixture.h"

namespace quill::drv::testing {
namespace {

class DiscardTelemetryTest : public WfpDriverFixture {
 protected:
  void SetUp() override {
    WfpDriverFixture::SetUp();
    ASSERT_EQ(OpenDevice(), ERROR_SUCCESS);
  }

  void EnableTelemetry() {
    QUILL_DRIVER_SETTINGS settings{};
    settings.mask = QUILL_SETTINGS_DISCARD_TELEMETRY;
    settings.discardTelemetryEnabled = 1;
    ASSERT_EQ(Ioctl(IOCTL_QUILL_SET_CONFIG, &settings, sizeof(settings), nullptr), ERROR_SUCCESS);
  }

  static DiscardRequest InboundProbe(std::uint16_t localPort) {
    DiscardRequest request;
    request.layer = DiscardLayer::InboundTransport;
    request.endpoints = {4, 6, "192.168.1.10", localPort, "203.0.113.9", 40000, 7, 2, 1};
    request.discardModule = kernel::FWPS_DISCARD_MODULE_GENERAL;
    request.discardReason = kernel::FWPS_DISCARD_FIREWALL_POLICY;
    request.filterId = 4711;
    request.packetBytes = 40;
    return request;
  }

  // IOCTL_QUILL_GET_DISCARDS_V2: header and records.
  std::pair<QUILL_DISCARD_HEADER_V2, std::vector<QUILL_DISCARD_RECORD>> Drain() {
    std::vector<std::uint8_t> output(72 + 120 * 16);
    std::uint32_t bytes = 0;
    EXPECT_EQ(Ioctl(IOCTL_QUILL_GET_DISCARDS_V2, nullptr, 0, &output, &bytes), ERROR_SUCCESS);
    QUILL_DISCARD_HEADER_V2 header;
    std::memcpy(&header, output.data(), sizeof(header));
    EXPECT_EQ(header.totalSize, bytes);
    std::vector<QUILL_DISCARD_RECORD> records(header.count);
    if (!records.empty()) std::memcpy(records.data(), output.data() + sizeof(header), records.size() * 120);
    return {header, records};
  }
};

TEST_F(DiscardTelemetryTest, ADroppedPacketReachesTheServiceWithBitFour) {
  EnableTelemetry();
  Event event(EventReset::Manual);
  Overlapped overlapped;
  overlapped.event = &event;
  QUILL_EVENT_NOTIFICATION notification{};
  ASSERT_EQ(handle_.DeviceIoControl(IOCTL_QUILL_WAIT_EVENT, nullptr, 0, &notification, sizeof(notification), nullptr,
                                    &overlapped),
            ERROR_IO_PENDING);

  const WfpClassifyResult result = network_->Discard(InboundProbe(445));
  EXPECT_EQ(result.actionType, FWP_ACTION_PERMIT) << "the discard callouts only report";
  std::uint32_t bytes = 0;
  ASSERT_EQ(GetOverlappedResult(overlapped, &bytes, 5000), ERROR_SUCCESS);
  EXPECT_EQ(notification.eventBits, QUILL_EVENT_DISCARDS);

  auto [header, records] = Drain();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(header.receivedEventCount, 1u);
  const QUILL_DISCARD_RECORD& record = records[0];
  EXPECT_EQ(record.layerId, 13u);
  EXPECT_EQ(record.direction, 0u);
  EXPECT_EQ(record.protocol, 6u);
  EXPECT_EQ(record.localPort, 445u);
  EXPECT_EQ(record.remotePort, 40000u);
  EXPECT_EQ(record.remoteAddress[0], 203u);
  EXPECT_EQ(record.localAddress[0], 192u);
  EXPECT_EQ(record.interfaceIndex, 7u);
  EXPECT_EQ(record.subInterfaceIndex, 2u);
  EXPECT_EQ(record.compartmentId, 1u);
  EXPECT_EQ(record.filterId, 4711u);
  EXPECT_EQ(record.flags, QUILL_DISCARD_INTERNET | QUILL_DISCARD_METADATA);
  EXPECT_EQ(record.eventTime, static_cast<std::uint64_t>(clock_.SystemTimeAsFileTime()));
}

TEST_F(DiscardTelemetryTest, RefusedConnectionsAreRecordedAtTheirLayers) {
  EnableTelemetry();
  DiscardRequest connect;
  connect.layer = DiscardLayer::Connect;
  connect.endpoints = {6, 17, "fe80::1", 53000, "2001:db8::5", 53, 9, 0, 1};
  connect.process = App(4321);
  network_->Discard(connect);
  DiscardRequest accept = InboundProbe(8080);
  accept.layer = DiscardLayer::RecvAccept;
  accept.process = App(99);
  network_->Discard(accept);

  auto [header, records] = Drain();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].layerId, 51u);
  EXPECT_EQ(records[0].direction, 1u);
  EXPECT_EQ(records[0].ipVersion, 6u);
  EXPECT_EQ(records[0].processId, 4321u);
  EXPECT_EQ(records[0].interfaceIndex, 9u);
  EXPECT_EQ(records[1].layerId, 45u);
  EXPECT_EQ(records[1].direction, 0u);
  EXPECT_EQ(records[1].processId, 99u);
}

TEST_F(DiscardTelemetryTest, NothingIsRecordedWhileTelemetryIsOff) {
  network_->Discard(InboundProbe(445));
  auto [header, records] = Drain();
  EXPECT_EQ(records.size(), 0u);
  EXPECT_EQ(header.receivedEventCount, 0u);
}

class PowerTransitionWfpTest : public WfpDriverFixture {
 protected:
  void SetUp() override {
    WfpDriverFixture::SetUp();
    StartService();
    AddAskFilters();
  }

  Win32Error SetPower(std::uint32_t quiesced) {
    QUILL_POWER_STATE state{quiesced, 0};
    return Ioctl(IOCTL_QUILL_SET_POWER_TRANSITION, &state, sizeof(state), nullptr);
  }
};

TEST_F(PowerTransitionWfpTest, HeldConnectionsAreBlockedAndNothingIsAskedUntilItEnds) {
  const ConnectionStatus first = Connect(App(), "93.184.216.34", 50000);
  const ConnectionStatus second = Connect(App(), "93.184.216.34", 50001);
  ASSERT_EQ(Asked().size(), 2u);

  ASSERT_EQ(SetPower(1), ERROR_SUCCESS);
  EXPECT_EQ(Decided(first), ConnectionOutcome::Blocked);
  EXPECT_EQ(Decided(second), ConnectionOutcome::Blocked);
  EXPECT_TRUE(Asked().empty());
  EXPECT_EQ(Decided(Connect(App(), "93.184.216.34", 50002)), ConnectionOutcome::Blocked)
      << "blocked without a request while the transition lasts";
  EXPECT_TRUE(Asked().empty());

  ASSERT_EQ(SetPower(0), ERROR_SUCCESS);
  const ConnectionStatus after = Connect(App(), "93.184.216.34", 50003);
  EXPECT_EQ(network_->Status(after.connectionId).outcome, ConnectionOutcome::Waiting);
  EXPECT_EQ(Asked().size(), 1u);
}

}  // namespace
}  // namespace quill::drv::testing
