// Reinjection of allowed received connections: the held clone of the
// connection's first packet is handed back to the platform with the
// completion and injected as received transport data from a DPC, through
// the driver's injection handle. The ask callouts permit the packet when it
// comes back (it is recognized as injected by the driver). Tear-down waits
// until no reinjection is in flight before it destroys the handle.
#pragma once

#include "driver/held_requests.h"
#include "platform/kernel_dpc.h"

namespace quill::drv {

// For an allowed receive-accept request that was unlinked: allocates the
// reinjection context, counts it in flight, completes the operation with
// `clone` and queues the DPC. The clone is the callee's in every case.
// STATUS_INSUFFICIENT_RESOURCES when the context cannot be allocated (the
// operation is completed without a packet), STATUS_UNSUCCESSFUL when the DPC
// cannot be queued.
NTSTATUS StartReinjection(const HeldRequest& request, kernel::NetBufferList* clone);

// The deferred routine: injects the clone with the context's address family
// (2 for IPv4, 23 for IPv6), compartment, interface and sub-interface. On
// failure it frees clone and context and leaves the in-flight count.
void ReinjectDpc(kernel::Dpc* dpc, void* context, void* argument1, void* argument2);

// Waits, in waits of 5 seconds, while reinjections are in flight.
void WaitForReinjections();

std::int32_t ReinjectionsInFlight();

}  // namespace quill::drv
