// IOCTL_QUILL_GET_NODE_DATA: every application, process instance and flow
// with the identities and the names beyond what the caller knows, optionally
// taking the byte deltas. Sized and filled under the traffic-table lock, so
// counts and contents agree; the counters keep changing underneath (each
// field is read atomically on its own).
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/driver_state.h"

namespace quill::drv {

// The query a request without a full QUILL_NODE_QUERY gets: all
// identities, no names known, sections 0x17, no delta taking.
QUILL_NODE_QUERY DefaultNodeQuery();

// Writes the snapshot when `outputLength` holds it (*information = its
// size), then prunes the closed flows that may go. Otherwise
// STATUS_BUFFER_TOO_SMALL with the size in *neededSize, and nothing is
// taken or pruned; STATUS_INTEGER_OVERFLOW above 4 GiB - 1. PASSIVE_LEVEL.
NTSTATUS QueryNodeSnapshot(void* output, std::size_t outputLength, const QUILL_NODE_QUERY& query,
                           std::uint32_t* information, std::uint32_t* neededSize);

}  // namespace quill::drv
