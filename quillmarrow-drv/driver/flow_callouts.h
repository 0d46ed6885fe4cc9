// The aggregate and transport callouts: the aggregate callouts see every
// connect, receive-accept and listen authorization and track each new flow;
// the transport callouts count every packet's bytes into its flow; the
// flow-delete callback retires the flow into the closed list.
//
// The three callbacks have the platform's classify and flow-delete types
// (platform/kernel_wfp.h), so the callout table names them directly. They
// run at up to DISPATCH_LEVEL on any processor and never wait.
#pragma once

#include <cstdint>

#include "driver/callout_table.h"
#include "driver/flow_tracking.h"
#include "platform/kernel_wfp.h"

namespace quill::drv {

// Aggregate callouts (connect, receive-accept, listen; IPv4 and IPv6). With
// the write right: tracks the flow and answers CONTINUE. Without it the
// classify-out is left untouched.
void AggregateClassify(const platform::WfpClassifyRequest* values, const kernel::IncomingMetadataValues* metadata,
                       kernel::NetBufferList* layerData, const void* classifyContext,
                       const platform::WfpClassifyFilter* filter, std::uint64_t flowContext,
                       platform::WfpClassifyOut* classifyOut);

// Transport callouts (inbound and outbound, IPv4 and IPv6): PERMIT, and the
// bytes of every net buffer of the indicated chain are counted into the flow
// (the flow context the platform passes, else the live flow found by the
// metadata's flow handle).
void TransportClassify(const platform::WfpClassifyRequest* values, const kernel::IncomingMetadataValues* metadata,
                       kernel::NetBufferList* layerData, const void* classifyContext,
                       const platform::WfpClassifyFilter* filter, std::uint64_t flowContext,
                       platform::WfpClassifyOut* classifyOut);

// Flow-delete callback of the transport callouts: closes the flow, moves it
// to the closed list, wakes the worker and drops the platform's reference.
void TransportFlowDelete(const platform::Guid& layerKey, std::uint32_t calloutId, std::uint64_t flowContext);

// The ALE side of tracking, shared by the aggregate callouts and the ask
// path (the System process and allowed reauthorizations): reads the
// verdict key, identity, process path, user SID, interface and compartment
// from the classify, picks the transport callout of the direction and IP
// version of `askRow` (the layer's ask row) and calls TrackFlow.
// STATUS_INVALID_PARAMETER without values, metadata, a flow handle, a row
// or a registered transport callout; otherwise what TrackFlow returns.
NTSTATUS TrackAleFlow(const platform::WfpClassifyRequest* values, const kernel::IncomingMetadataValues* metadata,
                      const CalloutRow* askRow);

// The bytes of every net buffer of every list of the chain.
std::int64_t ChainDataLength(const kernel::NetBufferList* chain);

}  // namespace quill::drv
