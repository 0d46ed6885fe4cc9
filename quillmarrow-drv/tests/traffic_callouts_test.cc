// The loaded driver counting traffic of the simulated network: the
// aggregate callouts track connections, the transport callouts count their
// packets, the flow-delete callback closes them, and the snapshots reach
// the service through its device handle.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/driver_entry.h"
#include "platform/device_io.h"
#include "platform/filtering_engine.h"
#include "platform/kernel_device_io.h"
#include "platform/kernel_io_manager.h"
#include "platform/kernel_pool.h"
#include "platform/kernel_sync.h"
#include "platform/kernel_wfp.h"
#include "platform/manual_clock.h"
#include "platform/simulated_network.h"
#include "quilldrv/control_interface.h"

namespace quill::drv {
namespace {

using namespace quill::platform;
namespace kernel = quill::platform::kernel;

class TrafficCalloutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    blocksBefore_ = kernel::OutstandingPoolBlocks();
    ASSERT_EQ(kernel::LoadDriver(kDriverServiceName, DriverEntry), STATUS_SUCCESS);
    kernel::SettleTimedWaits();
    // Size reports reach the caller as the service's buffers see them.
    kernel::SetErrorOutput(kernel::ErrorOutput::Copy);
    ASSERT_EQ(CreateDeviceFile(QUILL_USER_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE, &handle_), ERROR_SUCCESS);
    network_ = std::make_unique<SimulatedNetwork>();
  }

  void TearDown() override {
    network_.reset();
    handle_.Close();
    EXPECT_EQ(kernel::UnloadDriver(kDriverServiceName), STATUS_SUCCESS);
    kernel::SetErrorOutput(kernel::ErrorOutput::Discard);
    EXPECT_EQ(installedEngine_.AssociatedFlowContexts(), 0u);
    EXPECT_EQ(kernel::OutstandingPoolBlocks(), blocksBefore_) << "pool blocks leaked";
  }

  struct Reply {
    Win32Error error = ERROR_SUCCESS;
    std::uint32_t bytes = 0;
    std::vector<std::uint8_t> output;
  };
  Reply Call(std::uint32_t code, const void* input, std::uint32_t inputLength, std::uint32_t outputLength) {
    Reply reply;
    reply.output.assign(outputLength, 0xEE);
    Event event(EventReset::Manual);
    Overlapped overlapped;
    overlapped.event = &event;
    handle_.DeviceIoControl(code, input, inputLength, reply.output.data(), outputLength, nullptr, &overlapped);
    reply.error = GetOverlappedResult(overlapped, &reply.bytes, 5000);
    return reply;
  }

  ConnectionStatus Open(ConnectionKind kind, const std::string& remote, std::uint32_t firstPacketBytes = 0) {
    ConnectionRequest request;
    request.kind = kind;
    request.endpoints.localAddress = "192.168.1.10";
    request.endpoints.localPort = kind == ConnectionKind::Connect ? 50000 : 8080;
    request.endpoints.remoteAddress = remote;
    request.endpoints.remotePort = kind == ConnectionKind::Connect ? 443 : 50001;
    request.endpoints.interfaceIndex = 7;
    request.process.processId = 1234;
    request.process.devicePath = u"\\Device\\HarddiskVolume3\\Apps\\Browser.exe";
    request.process.userSid = "S-1-5-21-1-2-3-1001";
    request.firstPacketBytes = firstPacketBytes;
    return network_->Open(request);
  }

  std::vector<std::uint8_t> Node(const QUILL_NODE_QUERY* query) {
    const std::uint32_t inputLength = query == nullptr ? 0 : sizeof(*query);
    Reply sized = Call(IOCTL_QUILL_GET_NODE_DATA, query, inputLength, 240);
    if (sized.error == ERROR_SUCCESS) return std::vector<std::uint8_t>(sized.output.begin(), sized.output.begin() + sized.bytes);
    EXPECT_EQ(sized.error, ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(sized.bytes, 4u);
    std::uint32_t needed = 0;
    std::memcpy(&needed, sized.output.data(), 4);
    Reply full = Call(IOCTL_QUILL_GET_NODE_DATA, query, inputLength, needed);
    EXPECT_EQ(full.error, ERROR_SUCCESS);
    EXPECT_EQ(full.bytes, needed);
    return full.output;
  }

  static QUILL_NODE_SNAPSHOT Header(const std::vector<std::uint8_t>& node) {
    QUILL_NODE_SNAPSHOT header;
    std::memcpy(&header, node.data(), sizeof(header));
    return header;
  }
  static QUILL_NODE_FLOW Flow(const std::vector<std::uint8_t>& node, std::uint32_t i) {
    QUILL_NODE_FLOW flow;
    std::memcpy(&flow, node.data() + Header(node).flowsOffset + i * sizeof(flow), sizeof(flow));
    return flow;
  }

  static QUILL_NODE_QUERY AllSections() { return {0xFFFFFFFF, 0, 0x1E, 0, {}}; }

  ManualClock clock_;
  ScopedClockOverride clockOverride_{clock_};
  FilteringEngine engine_;
  kernel::ScopedFilteringEngine installedEngine_{engine_};
  kernel::InProcessDeviceIo io_;
  ScopedDeviceIoProvider provider_{io_};
  std::unique_ptr<SimulatedNetwork> network_;
  std::size_t blocksBefore_ = 0;
  DeviceHandle handle_;
};

TEST_F(TrafficCalloutsTest, ConnectionIsTrackedCountedAndClosed) {
  const ConnectionStatus connection = Open(ConnectionKind::Connect, "203.0.113.5");
  ASSERT_EQ(connection.outcome, ConnectionOutcome::Permitted);
  ASSERT_EQ(network_->SendPacket(connection.connectionId, PacketDirection::Outbound, 1200), STATUS_SUCCESS);
  ASSERT_EQ(network_->SendPacket(connection.connectionId, PacketDirection::Inbound, 800), STATUS_SUCCESS);

  const QUILL_NODE_QUERY query = AllSections();
  std::vector<std::uint8_t> node = Node(&query);
  ASSERT_EQ(Header(node).flowCount, 1u);
  const QUILL_NODE_FLOW flow = Flow(node, 0);
  EXPECT_EQ(flow.flowId, connection.connectionId);
  EXPECT_EQ(flow.flowKind, 1u);
  EXPECT_EQ(flow.flags, QUILL_FLOW_INTERNET | QUILL_FLOW_RECEIVED);
  EXPECT_EQ(flow.counters.totalBytes[0], 800u);
  EXPECT_EQ(flow.counters.totalBytes[1], 1200u);
  EXPECT_EQ(flow.localPort, 50000u);
  EXPECT_EQ(flow.remoteAddress[0], 203);
  EXPECT_EQ(flow.interfaceIndex, 7u);
  EXPECT_GT(flow.userSidLength, 0u);
  EXPECT_EQ(Header(node).internetTotals.totalBytes[1], 1200u);

  ASSERT_EQ(network_->Close(connection.connectionId), STATUS_SUCCESS);
  node = Node(&query);
  ASSERT_EQ(Header(node).flowCount, 1u);
  EXPECT_NE(Flow(node, 0).flags & QUILL_FLOW_CLOSED, 0u);
}

TEST_F(TrafficCalloutsTest, ShortNodeQueryUsesTheDefaults) {
  ASSERT_EQ(Open(ConnectionKind::Connect, "203.0.113.5").outcome, ConnectionOutcome::Permitted);
  const std::vector<std::uint8_t> node = Node(nullptr);
  EXPECT_EQ(Header(node).appCount, 1u);
  EXPECT_EQ(Header(node).flowCount, 0u) << "0x17 holds no flows";
  EXPECT_EQ(Header(node).identityCount, 1u);
  EXPECT_EQ(Header(node).nameCount, 1u);
}

TEST_F(TrafficCalloutsTest, RealtimeAndChartRepliesReportTheirSize) {
  ASSERT_EQ(Open(ConnectionKind::Connect, "203.0.113.5").outcome, ConnectionOutcome::Permitted);
  const QUILL_REALTIME_QUERY realtime{24, 1, 2, 1, 0, 0};
  Reply reply = Call(IOCTL_QUILL_GET_REALTIME_SNAPSHOT, &realtime, sizeof(realtime), 100);
  EXPECT_EQ(reply.error, ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(reply.bytes, 4u);
  std::uint32_t needed = 0;
  std::memcpy(&needed, reply.output.data(), 4);
  EXPECT_EQ(needed, 56u + 2 * 152);
  reply = Call(IOCTL_QUILL_GET_REALTIME_SNAPSHOT, &realtime, sizeof(realtime), needed);
  EXPECT_EQ(reply.error, ERROR_SUCCESS);
  EXPECT_EQ(reply.bytes, needed);

  const QUILL_CHART_QUERY chart{1, 0, 0, 0, 0};
  reply = Call(IOCTL_QUILL_GET_NODE_CHART, &chart, sizeof(chart), 48 + 32 * 1800);
  EXPECT_EQ(reply.error, ERROR_SUCCESS);
  EXPECT_EQ(reply.bytes, 48u + 32 * 1800);
  const QUILL_CHART_RANGE_QUERY range{40, 1, 1, 0, 0, 10, 0, 0};
  reply = Call(IOCTL_QUILL_GET_CHART_RANGE, &range, sizeof(range), 64 + 32 * 10);
  EXPECT_EQ(reply.error, ERROR_SUCCESS);
  EXPECT_EQ(reply.bytes, 64u + 32 * 10);
}

TEST_F(TrafficCalloutsTest, AcceptedLanConnectionRaisesTheLocalIncomingBit) {
  const ConnectionStatus accepted = Open(ConnectionKind::Accept, "192.168.1.20", 300);
  ASSERT_EQ(accepted.outcome, ConnectionOutcome::Permitted);
  QUILL_EVENT_NOTIFICATION notification{};
  Event event(EventReset::Manual);
  Overlapped overlapped;
  overlapped.event = &event;
  handle_.DeviceIoControl(IOCTL_QUILL_WAIT_EVENT, nullptr, 0, &notification, sizeof(notification), nullptr,
                          &overlapped);
  std::uint32_t bytes = 0;
  ASSERT_EQ(GetOverlappedResult(overlapped, &bytes, 5000), ERROR_SUCCESS);
  EXPECT_EQ(notification.eventBits, QUILL_EVENT_LOCAL_INCOMING);

  const QUILL_NODE_QUERY query = AllSections();
  const std::vector<std::uint8_t> node = Node(&query);
  ASSERT_EQ(Header(node).flowCount, 1u);
  EXPECT_EQ(Flow(node, 0).flowKind, 2u);
  EXPECT_EQ(Flow(node, 0).flags, QUILL_FLOW_RECEIVED) << "the first packet was counted";
  EXPECT_EQ(Flow(node, 0).counters.totalBytes[0], 300u);
}

}  // namespace
}  // namespace quill::drv
