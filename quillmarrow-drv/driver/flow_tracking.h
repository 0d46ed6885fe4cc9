// Flow tracking and byte accounting: turning a new flow into entries of the
// traffic tables (application, process instance, flow), counting bytes into
// a flow and everything above it, and retiring closed flows.
//
// Threads: every function here may run at up to DISPATCH_LEVEL on any
// processor. None of them waits: the table structure changes under the
// traffic-table lock, counting is atomic and skips contended rate and chart
// updates. Call none of them with the traffic-table lock held unless the
// comment says so.
#pragma once

#include <cstdint>

#include "driver/driver_state.h"
#include "platform/guid.h"

namespace quill::drv {

// Associates a tracked flow with the platform flow (FwpsFlowAssociateContext0:
// flow handle, transport layer, transport callout id, flow context).
using FlowContextAssociate = NTSTATUS (*)(std::uint64_t flowHandle, const platform::Guid& layerKey,
                                          std::uint32_t calloutId, std::uint64_t flowContext);

// What an ALE classify tells of a new flow. Pointers need live only for the
// call.
struct FlowTrackRequest {
  std::uint64_t flowHandle = 0;  // the platform's flow handle; 0 is refused
  FlowKind kind = FlowKind::Connect;
  VerdictKey key{};  // the verdict key; a processId of 0 is taken as 4
  // The process-path metadata exactly as supplied (UTF-16LE, normally with
  // its terminating NUL), or null.
  const std::uint8_t* processPath = nullptr;
  std::uint32_t processPathLength = 0;
  std::uint32_t identityScope = 0;  // 0 unresolved, 1 path, 2 service, 3 package
  const std::uint8_t* identitySid = nullptr;
  std::uint32_t identitySidLength = 0;
  const std::uint8_t* userSid = nullptr;
  std::uint32_t userSidLength = 0;
  std::uint32_t interfaceIndex = 0;
  std::uint32_t compartmentId = 0;
  // The transport callout the flow is counted at, and how to associate.
  platform::Guid transportLayerKey{};
  std::uint32_t transportCalloutId = 0;
  FlowContextAssociate associate = nullptr;
};

// Tracks one new flow. Success without tracking while the driver stops or
// when a live flow with this handle exists. STATUS_INVALID_SID for scope 0
// (except the System process) or a SID above 68 bytes; STATUS_INVALID_PARAMETER
// without a flow handle or an associate function; the name interning's
// failures; STATUS_INSUFFICIENT_RESOURCES (partly created entries removed);
// the association's failure (the flow is removed again). A receive-accept flow
// from the local network (zone flags 0) raises QUILL_EVENT_LOCAL_INCOMING once,
// after the lock is released.
NTSTATUS TrackFlow(const FlowTrackRequest& request);

// The application key hash: FNV-1a of the name, XOR the identity SID's
// length, XOR the FNV-1a of the SID's bytes when there is one.
std::uint32_t ApplicationKeyHash(const std::uint8_t* name, std::uint32_t nameLength, const std::uint8_t* identitySid,
                                 std::uint32_t identitySidLength);

// Counts `bytes` (nothing below 1) of direction 0 inbound / 1 outbound into
// the flow, its chart when flow charts are on, and, unless it is loopback,
// its instance, application and the global totals with their charts.
void AccountFlowBytes(FlowEntry* flow, std::uint32_t direction, std::int64_t bytes);

// The live flow with this handle with a reference taken (ReleaseFlow), or
// null. Takes the traffic-table lock.
FlowEntry* ReferenceLiveFlow(std::uint64_t flowId);

// The flow-delete step: closes the flow, moves it from the flow table to the
// closed list, signals the worker event and drops the platform's reference.
void RetireFlow(FlowEntry* flow);

// The worker's pass: releases every closed flow whose retention has passed.
void ReleaseExpiredClosedFlows();

}  // namespace quill::drv
