// The six ask callouts (connect, receive-accept, listen; IPv4 and IPv6),
// invoked by the service's filters with action FWP_ACTION_CALLOUT_UNKNOWN.
// A rule filter (raw context with scope and decision, quilldrv/wfp_contract.h)
// permits, blocks or steps aside by the connection's identity scope. An ask
// filter (the bare raw context) pends a new connection and queues an ask
// request for the service; the answer completes it, and the platform's
// reauthorization then takes the remembered verdict (outbound, listen) or
// sees the reinjected packet (received connections).
//
// Both functions have the platform's callback types (platform/kernel_wfp.h).
// AskClassify runs at up to DISPATCH_LEVEL on any processor and never waits;
// AskNotify runs under the engine's lock and calls nothing.
#pragma once

#include <cstdint>

#include "platform/kernel_wfp.h"

namespace quill::drv {

namespace kernel = quill::platform::kernel;

// Leaves the classify-out untouched when it lacks the write right; CONTINUE
// at a layer that has no ask row.
void AskClassify(const platform::WfpClassifyRequest* values, const kernel::IncomingMetadataValues* metadata,
                 kernel::NetBufferList* layerData, const void* classifyContext,
                 const platform::WfpClassifyFilter* filter, std::uint64_t flowContext,
                 platform::WfpClassifyOut* classifyOut);

// Accepts a filter to be added only with action FWP_ACTION_CALLOUT_UNKNOWN
// and a raw context that is the bare ask value or a well-formed rule value;
// STATUS_REVISION_MISMATCH otherwise. Other notifications succeed.
platform::NTSTATUS AskNotify(platform::WfpNotifyType notifyType, const platform::Guid* filterKey,
                             const platform::WfpClassifyFilter* filter);

}  // namespace quill::drv
