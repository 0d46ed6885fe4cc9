// The discard callouts: the record built from a classify at each kind of
// discard layer, and the classify that only reports.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/discard_callouts.h"
#include "driver/discard_ring.h"
#include "driver/driver_settings.h"
#include "driver_state_fixture.h"

namespace quill::drv {
namespace {

namespace kernel = platform::kernel;
using platform::WfpClassifyRequest;
using platform::WfpValue;

WfpValue Ipv6(std::vector<std::uint8_t> bytes) {
  WfpValue value;
  value.type = platform::FwpDataType::ByteArray16;
  value.bytes = std::move(bytes);
  return value;
}

WfpValue Uint16(std::uint16_t number) {
  WfpValue value;
  value.type = platform::FwpDataType::Uint16;
  value.number = number;
  return value;
}

// A TCP packet from 203.0.113.9:40000 to 192.168.1.20:445, dropped at the
// inbound transport discard layer for IPv4.
WfpClassifyRequest InboundTransportV4() {
  WfpClassifyRequest request;
  request.layerKey = platform::FWPM_LAYER_INBOUND_TRANSPORT_V4_DISCARD;
  request.values = {
      {platform::FWPM_CONDITION_IP_PROTOCOL, WfpValue::Uint8(6)},
      {platform::FWPM_CONDITION_IP_LOCAL_ADDRESS, WfpValue::Uint32(0xC0A80114)},
      {platform::FWPM_CONDITION_IP_REMOTE_ADDRESS, WfpValue::Uint32(0xCB007109)},
      {platform::FWPM_CONDITION_IP_LOCAL_PORT, Uint16(445)},
      {platform::FWPM_CONDITION_IP_REMOTE_PORT, Uint16(40000)},
      {platform::FWPM_CONDITION_INTERFACE_INDEX, WfpValue::Uint32(7)},
      {platform::FWPM_CONDITION_SUB_INTERFACE_INDEX, WfpValue::Uint32(3)},
      {platform::FWPM_CONDITION_COMPARTMENT_ID, WfpValue::Uint32(1)},
  };
  return request;
}

// An outbound IPv6 connection to 2001:db8::5 refused at the connect
// discard layer, without interface fields of its own.
WfpClassifyRequest ConnectV6() {
  WfpClassifyRequest request;
  request.layerKey = platform::FWPM_LAYER_ALE_AUTH_CONNECT_V6_DISCARD;
  request.values = {
      {platform::FWPM_CONDITION_IP_PROTOCOL, WfpValue::Uint8(17)},
      {platform::FWPM_CONDITION_IP_LOCAL_ADDRESS, Ipv6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})},
      {platform::FWPM_CONDITION_IP_REMOTE_ADDRESS, Ipv6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5})},
      {platform::FWPM_CONDITION_IP_LOCAL_PORT, Uint16(53000)},
      {platform::FWPM_CONDITION_IP_REMOTE_PORT, Uint16(53)},
      {platform::FWPM_CONDITION_INTERFACE_INDEX, WfpValue::Uint32(99)},  // not read at the ALE layers
  };
  return request;
}

kernel::IncomingMetadataValues FirewallDrop() {
  kernel::IncomingMetadataValues metadata;
  metadata.currentMetadataValues = kernel::FWPS_METADATA_FIELD_DISCARD_REASON;
  metadata.discardMetadata = {kernel::FWPS_DISCARD_MODULE_GENERAL, kernel::FWPS_DISCARD_FIREWALL_POLICY, 71234};
  return metadata;
}

using DiscardCalloutsTest = DriverStateTest;

TEST_F(DiscardCalloutsTest, InboundTransportRecordTakesTheLayersFields) {
  const WfpClassifyRequest values = InboundTransportV4();
  const kernel::IncomingMetadataValues metadata = FirewallDrop();
  QUILL_DISCARD_RECORD record;
  ASSERT_TRUE(BuildDiscardRecord(&values, &metadata, &record));
  EXPECT_EQ(record.eventTime, Now());
  EXPECT_EQ(record.layerId, 13u);
  EXPECT_EQ(record.direction, 0u);
  EXPECT_EQ(record.ipVersion, 4u);
  EXPECT_EQ(record.protocol, 6u);
  EXPECT_EQ(record.localPort, 445u);
  EXPECT_EQ(record.remotePort, 40000u);
  const std::uint8_t local[16] = {192, 168, 1, 20};
  const std::uint8_t remote[16] = {203, 0, 113, 9};
  EXPECT_EQ(std::memcmp(record.localAddress, local, 16), 0);
  EXPECT_EQ(std::memcmp(record.remoteAddress, remote, 16), 0);
  EXPECT_EQ(record.interfaceIndex, 7u);
  EXPECT_EQ(record.subInterfaceIndex, 3u);
  EXPECT_EQ(record.compartmentId, 1u);
  EXPECT_EQ(record.filterId, 71234u);
  EXPECT_EQ(record.discardModule, kernel::FWPS_DISCARD_MODULE_GENERAL);
  EXPECT_EQ(record.discardReason, kernel::FWPS_DISCARD_FIREWALL_POLICY);
  EXPECT_EQ(record.zone, 1u);
  EXPECT_EQ(record.flags, QUILL_DISCARD_INTERNET | QUILL_DISCARD_METADATA);
  EXPECT_EQ(record.processId, 0u);
  EXPECT_EQ(record.sampleWeight, 1u);
  EXPECT_EQ(record.coalescedCount, 0u);
}

TEST_F(DiscardCalloutsTest, AleRecordFallsBackToTheMetadataForInterfaceAndCompartment) {
  const WfpClassifyRequest values = ConnectV6();
  kernel::IncomingMetadataValues metadata;
  metadata.currentMetadataValues = kernel::FWPS_METADATA_FIELD_PROCESS_ID |
                                   kernel::FWPS_METADATA_FIELD_DESTINATION_INTERFACE_INDEX |
                                   kernel::FWPS_METADATA_FIELD_SOURCE_INTERFACE_INDEX |
                                   kernel::FWPS_METADATA_FIELD_COMPARTMENT_ID;
  metadata.processId = 4321;
  metadata.destinationInterfaceIndex = 12;
  metadata.sourceInterfaceIndex = 13;
  metadata.compartmentId = 2;
  QUILL_DISCARD_RECORD record;
  ASSERT_TRUE(BuildDiscardRecord(&values, &metadata, &record));
  EXPECT_EQ(record.layerId, 51u);
  EXPECT_EQ(record.direction, 1u);
  EXPECT_EQ(record.ipVersion, 6u);
  EXPECT_EQ(record.protocol, 17u);
  EXPECT_EQ(record.remotePort, 53u);
  EXPECT_EQ(record.remoteAddress[1], 0x01);
  EXPECT_EQ(record.remoteAddress[15], 5);
  EXPECT_EQ(record.interfaceIndex, 12u) << "the destination interface for outbound";
  EXPECT_EQ(record.subInterfaceIndex, 0u);
  EXPECT_EQ(record.compartmentId, 2u);
  EXPECT_EQ(record.processId, 4321u);
  EXPECT_EQ(record.flags, QUILL_DISCARD_INTERNET | QUILL_DISCARD_NO_METADATA);

  // Inbound takes the source interface.
  WfpClassifyRequest accept = ConnectV6();
  accept.layerKey = platform::FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6_DISCARD;
  ASSERT_TRUE(BuildDiscardRecord(&accept, &metadata, &record));
  EXPECT_EQ(record.layerId, 47u);
  EXPECT_EQ(record.direction, 0u);
  EXPECT_EQ(record.interfaceIndex, 13u);
}

TEST_F(DiscardCalloutsTest, LoopbackAndLocalRemotesAreFlagged) {
  WfpClassifyRequest values = InboundTransportV4();
  values.values[2].value = WfpValue::Uint32(0x7F000001);
  QUILL_DISCARD_RECORD record;
  ASSERT_TRUE(BuildDiscardRecord(&values, nullptr, &record));
  EXPECT_EQ(record.zone, 0u);
  EXPECT_EQ(record.flags, QUILL_DISCARD_LOOPBACK | QUILL_DISCARD_NO_METADATA);
  values.values[2].value = WfpValue::Uint32(0xC0A80105);
  ASSERT_TRUE(BuildDiscardRecord(&values, nullptr, &record));
  EXPECT_EQ(record.zone, 0u);
  EXPECT_EQ(record.flags, QUILL_DISCARD_NO_METADATA);
}

TEST_F(DiscardCalloutsTest, OtherLayersBuildNothing) {
  WfpClassifyRequest values = InboundTransportV4();
  values.layerKey = platform::FWPM_LAYER_INBOUND_TRANSPORT_V4;
  QUILL_DISCARD_RECORD record;
  EXPECT_FALSE(BuildDiscardRecord(&values, nullptr, &record));
  EXPECT_FALSE(BuildDiscardRecord(nullptr, nullptr, &record));
}

TEST_F(DiscardCalloutsTest, TheClassifyPermitsAndRecordsOnlyWhileTelemetryIsOn) {
  const WfpClassifyRequest values = InboundTransportV4();
  const kernel::IncomingMetadataValues metadata = FirewallDrop();
  platform::WfpClassifyOut out;
  DiscardClassify(&values, &metadata, nullptr, &values, nullptr, 0, &out);
  EXPECT_EQ(out.actionType, platform::FWP_ACTION_PERMIT);
  EXPECT_EQ(Driver().discards.count, 0u);
  EXPECT_EQ(Driver().discards.receivedEventCount, 0u);

  QUILL_DRIVER_SETTINGS settings{};
  settings.mask = QUILL_SETTINGS_DISCARD_TELEMETRY;
  settings.discardTelemetryEnabled = 1;
  ASSERT_EQ(ApplyDriverSettings(settings), platform::STATUS_SUCCESS);
  {
    kernel::ScopedIrql dispatch(kernel::DISPATCH_LEVEL);
    DiscardClassify(&values, &metadata, nullptr, &values, nullptr, 0, &out);
  }
  EXPECT_EQ(Driver().discards.count, 1u);
  EXPECT_EQ(Driver().discards.records[0].filterId, 71234u);

  // Without the write right the classify-out stays as it is.
  platform::WfpClassifyOut readOnly;
  readOnly.rights = 0;
  DiscardClassify(&values, &metadata, nullptr, &values, nullptr, 0, &readOnly);
  EXPECT_EQ(readOnly.actionType, platform::FWP_ACTION_CONTINUE);
}

}  // namespace
}  // namespace quill::drv
