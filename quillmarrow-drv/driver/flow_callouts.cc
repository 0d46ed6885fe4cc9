#include "driver/flow_callouts.h"

#include "driver/callout_table.h"
#include "driver/identity_scope.h"
#include "driver/traffic_lookup.h"
#include "driver/verdict_key.h"

namespace quill::drv {

namespace {

using namespace quill::platform;

FlowKind KindOfLayer(const Guid& layerKey) {
  if (IsReceiveAcceptLayer(layerKey)) return FlowKind::ReceiveAccept;
  if (IsListenLayer(layerKey)) return FlowKind::Listen;
  return FlowKind::Connect;
}

// From the interface metadata, else the layer's INTERFACE_INDEX field.
std::uint32_t InterfaceIndexOf(const WfpClassifyRequest& values, const kernel::IncomingMetadataValues* metadata) {
  if (kernel::HasMetadata(metadata, kernel::FWPS_METADATA_FIELD_DESTINATION_INTERFACE_INDEX)) {
    return metadata->destinationInterfaceIndex;
  }
  if (kernel::HasMetadata(metadata, kernel::FWPS_METADATA_FIELD_SOURCE_INTERFACE_INDEX)) {
    return metadata->sourceInterfaceIndex;
  }
  const WfpValue* index = FindIncomingValue(values, FWPM_CONDITION_INTERFACE_INDEX);
  return index == nullptr ? 0 : static_cast<std::uint32_t>(index->number);
}

// From the compartment metadata, else the layer's COMPARTMENT_ID field when
// it is a 32-bit value.
std::uint32_t CompartmentIdOf(const WfpClassifyRequest& values, const kernel::IncomingMetadataValues* metadata) {
  if (kernel::HasMetadata(metadata, kernel::FWPS_METADATA_FIELD_COMPARTMENT_ID)) return metadata->compartmentId;
  const WfpValue* compartment = FindIncomingValue(values, FWPM_CONDITION_COMPARTMENT_ID);
  if (compartment == nullptr || compartment->type != FwpDataType::Uint32) return 0;
  return static_cast<std::uint32_t>(compartment->number);
}

bool IsInboundTransport(const Guid& layerKey) {
  return layerKey == FWPM_LAYER_INBOUND_TRANSPORT_V4 || layerKey == FWPM_LAYER_INBOUND_TRANSPORT_V6;
}

}  // namespace

std::int64_t ChainDataLength(const kernel::NetBufferList* chain) {
  std::int64_t bytes = 0;
  for (const kernel::NetBufferList* list = chain; list != nullptr; list = kernel::NextNetBufferList(list)) {
    for (const kernel::NetBuffer* buffer = kernel::FirstNetBuffer(list); buffer != nullptr;
         buffer = kernel::NextNetBuffer(buffer)) {
      bytes += kernel::NetBufferDataLength(buffer);
    }
  }
  return bytes;
}

NTSTATUS TrackAleFlow(const WfpClassifyRequest* values, const kernel::IncomingMetadataValues* metadata,
                      const CalloutRow* askRow) {
  if (values == nullptr || askRow == nullptr ||
      !kernel::HasMetadata(metadata, kernel::FWPS_METADATA_FIELD_FLOW_HANDLE) || metadata->flowHandle == 0) {
    return STATUS_INVALID_PARAMETER;
  }
  const CalloutRow* transport = FindTransportRow(askRow->direction, askRow->ipVersion);
  if (transport == nullptr || RuntimeId(*transport) == 0) return STATUS_INVALID_PARAMETER;

  FlowTrackRequest request;
  request.flowHandle = metadata->flowHandle;
  request.kind = KindOfLayer(values->layerKey);
  if (!BuildVerdictKey(values, metadata, *askRow, &request.key)) return STATUS_INVALID_PARAMETER;
  if (kernel::HasMetadata(metadata, kernel::FWPS_METADATA_FIELD_PROCESS_PATH) && metadata->processPath != nullptr &&
      metadata->processPath->data != nullptr) {
    request.processPath = metadata->processPath->data;
    request.processPathLength = metadata->processPath->size;
  }
  const TokenAccessInformation* token = ConnectionToken(*values);
  const ConnectionIdentity identity = GetIdentityScope(token);
  request.identityScope = identity.scope;
  request.identitySid = identity.identitySid;
  request.identitySidLength = identity.identitySidLength;
  request.userSid = TokenUserSid(token, &request.userSidLength);
  request.interfaceIndex = InterfaceIndexOf(*values, metadata);
  request.compartmentId = CompartmentIdOf(*values, metadata);
  request.transportLayerKey = transport->layerKey;
  request.transportCalloutId = RuntimeId(*transport);
  request.associate = kernel::FlowAssociateContext;
  return TrackFlow(request);
}

void AggregateClassify(const WfpClassifyRequest* values, const kernel::IncomingMetadataValues* metadata,
                       kernel::NetBufferList*, const void*, const WfpClassifyFilter*, std::uint64_t,
                       WfpClassifyOut* classifyOut) {
  if (classifyOut == nullptr || (classifyOut->rights & FWPS_RIGHT_ACTION_WRITE) == 0) return;
  const CalloutRow* row = values == nullptr ? nullptr : FindAskRow(values->layerKey);
  // A flow that cannot be tracked is only not counted; the connection goes on.
  if (row != nullptr) (void)TrackAleFlow(values, metadata, row);
  classifyOut->actionType = FWP_ACTION_CONTINUE;
}

void TransportClassify(const WfpClassifyRequest* values, const kernel::IncomingMetadataValues* metadata,
                       kernel::NetBufferList* layerData, const void*, const WfpClassifyFilter*,
                       std::uint64_t flowContext, WfpClassifyOut* classifyOut) {
  if (classifyOut != nullptr && (classifyOut->rights & FWPS_RIGHT_ACTION_WRITE) != 0) {
    classifyOut->actionType = FWP_ACTION_PERMIT;
  }
  if (values == nullptr) return;
  const std::int64_t bytes = ChainDataLength(layerData);
  if (bytes < 1) return;
  const std::uint32_t direction = IsInboundTransport(values->layerKey) ? 0 : 1;
  if (flowContext != 0) {
    AccountFlowBytes(reinterpret_cast<FlowEntry*>(flowContext), direction, bytes);
    return;
  }
  if (!kernel::HasMetadata(metadata, kernel::FWPS_METADATA_FIELD_FLOW_HANDLE)) return;
  FlowEntry* flow = ReferenceLiveFlow(metadata->flowHandle);
  if (flow == nullptr) return;
  AccountFlowBytes(flow, direction, bytes);
  ReleaseFlow(flow);
}

void TransportFlowDelete(const Guid&, std::uint32_t, std::uint64_t flowContext) {
  if (flowContext != 0) RetireFlow(reinterpret_cast<FlowEntry*>(flowContext));
}

}  // namespace quill::drv
