#include "driver/callout_table.h"

#include "driver/ask_callouts.h"
#include "driver/discard_callouts.h"
#include "driver/flow_callouts.h"
#include "quilldrv/wfp_contract.h"

namespace quill::drv {

namespace {

using namespace quill::platform;

CalloutRow Row(const Guid& layer, std::uint8_t key, const char16_t* name, const char16_t* description,
               std::uint32_t direction, std::uint32_t version, std::uint8_t weight, kernel::ClassifyFn classify,
               kernel::NotifyFn notify, kernel::FlowDeleteFn flowDelete) {
  CalloutRow row{};
  row.layerKey = layer;
  row.calloutKey = QuillKey(key);
  row.name = name;
  row.description = description;
  row.direction = direction;
  row.ipVersion = version;
  row.filterWeight = weight;
  row.classify = classify;
  row.notify = notify;
  row.flowDelete = flowDelete;
  return row;
}

CalloutRow Ask(const Guid& layer, std::uint8_t key, std::uint32_t direction, std::uint32_t version) {
  return Row(layer, key, nullptr, nullptr, direction, version, 0, AskClassify, AskNotify, nullptr);
}

CalloutRow Aggregate(const Guid& layer, std::uint8_t key, const char16_t* name, const char16_t* description,
                     std::uint32_t direction, std::uint32_t version) {
  return Row(layer, key, name, description, direction, version, 12, AggregateClassify, AcceptEveryFilterNotify,
             nullptr);
}

CalloutRow Transport(const Guid& layer, std::uint8_t key, const char16_t* name, const char16_t* description,
                     std::uint32_t direction, std::uint32_t version) {
  return Row(layer, key, name, description, direction, version, 12, TransportClassify, AcceptEveryFilterNotify,
             TransportFlowDelete);
}

CalloutRow Discard(const Guid& layer, std::uint8_t key, const char16_t* name, const char16_t* description,
                   std::uint32_t direction, std::uint32_t version) {
  return Row(layer, key, name, description, direction, version, 13, DiscardClassify, AcceptEveryFilterNotify,
             nullptr);
}

CalloutRow askRows[] = {
    Ask(FWPM_LAYER_ALE_AUTH_CONNECT_V4, 0x70, 1, 4),     Ask(FWPM_LAYER_ALE_AUTH_CONNECT_V6, 0x71, 1, 6),
    Ask(FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4, 0x72, 0, 4), Ask(FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6, 0x73, 0, 6),
    Ask(FWPM_LAYER_ALE_AUTH_LISTEN_V4, 0x74, 0, 4),      Ask(FWPM_LAYER_ALE_AUTH_LISTEN_V6, 0x75, 0, 6),
};

CalloutRow aggregateRows[] = {
    Aggregate(FWPM_LAYER_ALE_AUTH_CONNECT_V4, 0x76, u"Quillmarrow Aggregate Connect V4",
              u"Quillmarrow aggregate callout for outbound IPv4 authorization", 1, 4),
    Aggregate(FWPM_LAYER_ALE_AUTH_CONNECT_V6, 0x77, u"Quillmarrow Aggregate Connect V6",
              u"Quillmarrow aggregate callout for outbound IPv6 authorization", 1, 6),
    Aggregate(FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4, 0x78, u"Quillmarrow Aggregate RecvAccept V4",
              u"Quillmarrow aggregate callout for inbound IPv4 authorization", 0, 4),
    Aggregate(FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6, 0x79, u"Quillmarrow Aggregate RecvAccept V6",
              u"Quillmarrow aggregate callout for inbound IPv6 authorization", 0, 6),
    Aggregate(FWPM_LAYER_ALE_AUTH_LISTEN_V4, 0x7A, u"Quillmarrow Aggregate Listen V4",
              u"Quillmarrow aggregate callout for IPv4 listen authorization", 0, 4),
    Aggregate(FWPM_LAYER_ALE_AUTH_LISTEN_V6, 0x7B, u"Quillmarrow Aggregate Listen V6",
              u"Quillmarrow aggregate callout for IPv6 listen authorization", 0, 6),
};

CalloutRow transportRows[] = {
    Transport(FWPM_LAYER_INBOUND_TRANSPORT_V4, 0x80, u"Quillmarrow Transport Inbound V4",
              u"Quillmarrow transport byte-counting callout for inbound IPv4 traffic", 0, 4),
    Transport(FWPM_LAYER_INBOUND_TRANSPORT_V6, 0x81, u"Quillmarrow Transport Inbound V6",
              u"Quillmarrow transport byte-counting callout for inbound IPv6 traffic", 0, 6),
    Transport(FWPM_LAYER_OUTBOUND_TRANSPORT_V4, 0x82, u"Quillmarrow Transport Outbound V4",
              u"Quillmarrow transport byte-counting callout for outbound IPv4 traffic", 1, 4),
    Transport(FWPM_LAYER_OUTBOUND_TRANSPORT_V6, 0x83, u"Quillmarrow Transport Outbound V6",
              u"Quillmarrow transport byte-counting callout for outbound IPv6 traffic", 1, 6),
};

CalloutRow discardRows[] = {
    Discard(FWPM_LAYER_INBOUND_TRANSPORT_V4_DISCARD, 0x84, u"Quillmarrow Discard Inbound Transport V4",
            u"Quillmarrow bounded discard telemetry for inbound IPv4 transport", 0, 4),
    Discard(FWPM_LAYER_INBOUND_TRANSPORT_V6_DISCARD, 0x85, u"Quillmarrow Discard Inbound Transport V6",
            u"Quillmarrow bounded discard telemetry for inbound IPv6 transport", 0, 6),
    Discard(FWPM_LAYER_ALE_AUTH_CONNECT_V4_DISCARD, 0x86, u"Quillmarrow Discard Connect V4",
            u"Quillmarrow bounded discard telemetry for outbound IPv4 authorization", 1, 4),
    Discard(FWPM_LAYER_ALE_AUTH_CONNECT_V6_DISCARD, 0x87, u"Quillmarrow Discard Connect V6",
            u"Quillmarrow bounded discard telemetry for outbound IPv6 authorization", 1, 6),
    Discard(FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4_DISCARD, 0x88, u"Quillmarrow Discard RecvAccept V4",
            u"Quillmarrow bounded discard telemetry for inbound IPv4 authorization", 0, 4),
    Discard(FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6_DISCARD, 0x89, u"Quillmarrow Discard RecvAccept V6",
            u"Quillmarrow bounded discard telemetry for inbound IPv6 authorization", 0, 6),
};

static_assert(std::size(askRows) + std::size(aggregateRows) + std::size(transportRows) + std::size(discardRows) == 22);

}  // namespace

std::span<CalloutRow> AskCallouts() { return askRows; }
std::span<CalloutRow> AggregateCallouts() { return aggregateRows; }
std::span<CalloutRow> TransportCallouts() { return transportRows; }
std::span<CalloutRow> DiscardCallouts() { return discardRows; }

const CalloutRow* FindAskRow(const Guid& layerKey) {
  for (const CalloutRow& row : askRows) {
    if (row.layerKey == layerKey) return &row;
  }
  return nullptr;
}

const CalloutRow* FindDiscardRow(const Guid& layerKey) {
  for (const CalloutRow& row : discardRows) {
    if (row.layerKey == layerKey) return &row;
  }
  return nullptr;
}

const CalloutRow* FindTransportRow(std::uint32_t direction, std::uint32_t ipVersion) {
  for (const CalloutRow& row : transportRows) {
    if (row.direction == direction && row.ipVersion == ipVersion) return &row;
  }
  return nullptr;
}

bool IsReceiveAcceptLayer(const Guid& layerKey) {
  return layerKey == FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4 || layerKey == FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6;
}

bool IsListenLayer(const Guid& layerKey) {
  return layerKey == FWPM_LAYER_ALE_AUTH_LISTEN_V4 || layerKey == FWPM_LAYER_ALE_AUTH_LISTEN_V6;
}

NTSTATUS AcceptEveryFilterNotify(WfpNotifyType, const Guid*, const WfpClassifyFilter*) { return STATUS_SUCCESS; }

}  // namespace quill::drv
