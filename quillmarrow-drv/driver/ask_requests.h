// Turning a pended connection into a held ask request: the identity and
// process details are read from the classify and laid out as the
// QUILL_ASK_REQUEST record the service reads.
#pragma once

#include <cstdint>

#include "driver/callout_table.h"
#include "driver/driver_state.h"
#include "platform/kernel_wfp.h"

namespace quill::drv {

// Holds the pended connection of one ask classify: STATUS_INVALID_SID when
// the token's identity scope is 0, STATUS_INSUFFICIENT_RESOURCES when the
// request cannot be allocated, STATUS_DEVICE_NOT_READY when a power
// transition runs, the driver stops or no service is connected (checked
// again under the held lock). On success the request owns `clone` and
// `completionContext` and *requestId is its id; on failure both stay the
// caller's.
NTSTATUS PendingAskAdd(const platform::WfpClassifyRequest* values, const kernel::IncomingMetadataValues* metadata,
                       const CalloutRow& row, kernel::NetBufferList* clone, kernel::CompletionContext completionContext,
                       std::uint64_t* requestId);

}  // namespace quill::drv
