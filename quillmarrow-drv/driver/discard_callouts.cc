#include "driver/discard_callouts.h"

#include <type_traits>

#include "driver/address_zone.h"
#include "driver/callout_table.h"
#include "driver/discard_ring.h"
#include "driver/verdict_key.h"
#include "platform/kernel_time.h"

namespace quill::drv {

static_assert(std::is_same_v<decltype(&DiscardClassify), kernel::ClassifyFn>, "the platform's classify type");

namespace {

bool IsInboundTransportDiscard(const platform::Guid& layerKey) {
  return layerKey == platform::FWPM_LAYER_INBOUND_TRANSPORT_V4_DISCARD ||
         layerKey == platform::FWPM_LAYER_INBOUND_TRANSPORT_V6_DISCARD;
}

// An unsigned field of at most 32 bits, or 0 when the classify supplies none
// or one of another type.
std::uint32_t UnsignedFieldUpTo32Bits(const platform::WfpClassifyRequest& values, const platform::Guid& key) {
  const platform::WfpValue* value = platform::FindIncomingValue(values, key);
  if (value == nullptr) return 0;
  switch (value->type) {
    case platform::FwpDataType::Uint8:
    case platform::FwpDataType::Uint16:
    case platform::FwpDataType::Uint32:
      return static_cast<std::uint32_t>(value->number);
    default:
      return 0;
  }
}

void ReadEndpoints(const platform::WfpClassifyRequest& values, QUILL_DISCARD_RECORD* record) {
  record->protocol = UnsignedFieldUpTo32Bits(values, platform::FWPM_CONDITION_IP_PROTOCOL);
  ReadAddressField(values, platform::FWPM_CONDITION_IP_LOCAL_ADDRESS, record->localAddress);
  ReadAddressField(values, platform::FWPM_CONDITION_IP_REMOTE_ADDRESS, record->remoteAddress);
  record->localPort = UnsignedFieldUpTo32Bits(values, platform::FWPM_CONDITION_IP_LOCAL_PORT);
  record->remotePort = UnsignedFieldUpTo32Bits(values, platform::FWPM_CONDITION_IP_REMOTE_PORT);
}

void ReadMetadata(const kernel::IncomingMetadataValues* metadata, QUILL_DISCARD_RECORD* record) {
  if (kernel::HasMetadata(metadata, kernel::FWPS_METADATA_FIELD_DISCARD_REASON)) {
    record->filterId = metadata->discardMetadata.filterId;
    record->discardModule = metadata->discardMetadata.discardModule;
    record->discardReason = metadata->discardMetadata.discardReason;
    record->flags |= QUILL_DISCARD_METADATA;
  } else {
    record->flags |= QUILL_DISCARD_NO_METADATA;
  }
  if (kernel::HasMetadata(metadata, kernel::FWPS_METADATA_FIELD_PROCESS_ID)) {
    record->processId = static_cast<std::uint32_t>(metadata->processId);
  }
  if (record->interfaceIndex == 0) {
    const bool outbound = record->direction == 1;
    if (outbound && kernel::HasMetadata(metadata, kernel::FWPS_METADATA_FIELD_DESTINATION_INTERFACE_INDEX)) {
      record->interfaceIndex = metadata->destinationInterfaceIndex;
    } else if (!outbound && kernel::HasMetadata(metadata, kernel::FWPS_METADATA_FIELD_SOURCE_INTERFACE_INDEX)) {
      record->interfaceIndex = metadata->sourceInterfaceIndex;
    }
  }
  if (record->compartmentId == 0 && kernel::HasMetadata(metadata, kernel::FWPS_METADATA_FIELD_COMPARTMENT_ID)) {
    record->compartmentId = metadata->compartmentId;
  }
}

}  // namespace

bool BuildDiscardRecord(const platform::WfpClassifyRequest* values, const kernel::IncomingMetadataValues* metadata,
                        QUILL_DISCARD_RECORD* record) {
  *record = QUILL_DISCARD_RECORD{};
  if (values == nullptr) return false;
  const CalloutRow* row = FindDiscardRow(values->layerKey);
  if (row == nullptr) return false;
  record->eventTime = static_cast<std::uint64_t>(kernel::QuerySystemTimePrecise());
  record->layerId = kernel::RuntimeLayerId(values->layerKey);
  record->direction = row->direction;
  record->ipVersion = row->ipVersion;
  record->sampleWeight = 1;
  ReadEndpoints(*values, record);
  if (IsInboundTransportDiscard(values->layerKey)) {
    record->interfaceIndex = UnsignedFieldUpTo32Bits(*values, platform::FWPM_CONDITION_INTERFACE_INDEX);
    record->subInterfaceIndex = UnsignedFieldUpTo32Bits(*values, platform::FWPM_CONDITION_SUB_INTERFACE_INDEX);
    record->compartmentId = UnsignedFieldUpTo32Bits(*values, platform::FWPM_CONDITION_COMPARTMENT_ID);
  }
  ReadMetadata(metadata, record);
  const std::uint32_t zoneFlags = ClassifyAddressZone(record->ipVersion, record->remoteAddress);
  record->zone = zoneFlags & QUILL_DISCARD_INTERNET;
  record->flags |= zoneFlags & (QUILL_DISCARD_INTERNET | QUILL_DISCARD_LOOPBACK);
  return true;
}

void DiscardClassify(const platform::WfpClassifyRequest* values, const kernel::IncomingMetadataValues* metadata,
                     kernel::NetBufferList*, const void*, const platform::WfpClassifyFilter*, std::uint64_t,
                     platform::WfpClassifyOut* classifyOut) {
  // These layers only report what the platform dropped.
  if (classifyOut != nullptr && (classifyOut->rights & platform::FWPS_RIGHT_ACTION_WRITE) != 0) {
    classifyOut->actionType = platform::FWP_ACTION_PERMIT;
  }
  if (kernel::InterlockedRead(Driver().settings.discardTelemetryEnabled) == 0) return;
  QUILL_DISCARD_RECORD record;
  if (BuildDiscardRecord(values, metadata, &record)) DiscardRingAppend(record);
}

}  // namespace quill::drv
