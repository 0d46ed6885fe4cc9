// The six discard callouts (inbound transport, connect and receive-accept
// discard layers; IPv4 and IPv6). They only report: every classify answers
// PERMIT, and while discard telemetry is on each discarded packet or
// connection becomes one record of the discard ring (driver/discard_ring.h).
//
// DiscardClassify has the platform's classify callback type
// (platform/kernel_wfp.h), so the registration table names it directly. It
// runs at up to DISPATCH_LEVEL on any processor and never waits.
#pragma once

#include <cstdint>

#include "driver/driver_state.h"
#include "platform/kernel_wfp.h"
#include "quilldrv/control_interface.h"

namespace quill::drv {

void DiscardClassify(const platform::WfpClassifyRequest* values, const kernel::IncomingMetadataValues* metadata,
                     kernel::NetBufferList* layerData, const void* classifyContext,
                     const platform::WfpClassifyFilter* filter, std::uint64_t flowContext,
                     platform::WfpClassifyOut* classifyOut);

// Fills `record` from one classify at a discard layer (direction and IP
// version from the layer's callout row); false at any other layer.
bool BuildDiscardRecord(const platform::WfpClassifyRequest* values, const kernel::IncomingMetadataValues* metadata,
                        QUILL_DISCARD_RECORD* record);

}  // namespace quill::drv
