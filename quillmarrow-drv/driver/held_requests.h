// Held ask requests: connections the driver keeps pended until the service
// answers, 60 seconds pass, 512 newer ones push them out or the service goes
// away. Each carries the QUILL_ASK_REQUEST record the service reads, the
// verdict key, the platform's completion context and, for a received
// connection, the clone of its first packet. Every end but an allow verdict
// completes the connection as blocked.
//
// The list and its count share the held-request lock with the verdict cache;
// no completion, DPC queueing or event delivery happens under it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/driver_state.h"
#include "driver/verdict_key.h"
#include "platform/kernel_wfp.h"

namespace quill::drv {

inline constexpr std::int32_t kMaxHeldRequests = 512;
// 60 seconds of interrupt time.
inline constexpr std::uint64_t kHeldRequestLifetime = 600'000'000;
inline constexpr std::uint32_t kHeldRequestReceiveAccept = 0x1;

struct HeldRequest {
  kernel::ListEntry link;
  std::uint64_t requestId;
  std::uint64_t createdInterruptTime;
  kernel::CompletionContext completionContext;  // null: nothing was pended
  kernel::NetBufferList* clone;                 // receive-accept only; owned
  std::uint32_t compartmentId;                  // receive-accept only
  std::uint32_t interfaceIndex;
  std::uint32_t subInterfaceIndex;
  std::uint32_t flags;  // kHeldRequestReceiveAccept
  VerdictKey key;
  std::uint32_t recordSize;  // a multiple of 4, at least the fixed part
  // Followed by recordSize bytes of QUILL_ASK_REQUEST and its variable area.

  std::uint8_t* RecordBytes() { return reinterpret_cast<std::uint8_t*>(this + 1); }
  QUILL_ASK_REQUEST* Record() { return reinterpret_cast<QUILL_ASK_REQUEST*>(RecordBytes()); }
};

// A zero-filled held request with room for a record of `recordSize` bytes
// (rounded up to a multiple of 4, at least the fixed part); null when memory
// is exhausted.
HeldRequest* AllocateHeldRequest(std::size_t recordSize);
// Frees the memory only (not the clone, no completion).
void FreeHeldRequest(HeldRequest* request);

// Queues a filled request: gives it the next request id (also written into
// its record with the record size) and its creation time. Fails with
// STATUS_DEVICE_NOT_READY, freeing the request's memory (the caller still
// owns clone and completion), while a power transition runs, the driver
// stops or no service is connected. With 512 held, the oldest is completed
// as blocked to make room.
NTSTATUS HoldRequest(HeldRequest* request, std::uint64_t* requestId);

// Completes one unlinked request as blocked: a request that is not
// receive-accept remembers the block for its key; the clone is freed, the
// operation completed without a packet and the request freed.
void CompletePendingAskDefault(HeldRequest* request);

// Blocks every held request; raises no event bit.
void CompleteAllPendingAsk();

// Unlinks, from the oldest, every request at least 60 s old at `now`
// (interrupt time), completes each as blocked; the number taken, and the
// held count left in *remaining.
std::int32_t ExpireHeldRequests(std::uint64_t now, std::int32_t* remaining);

// IOCTL_QUILL_GET_ASK_REQUESTS: writes the batch when the output holds it
// (*information = its size); otherwise STATUS_BUFFER_TOO_SMALL with the
// needed size in *neededSize. STATUS_INTEGER_OVERFLOW beyond 4 GiB - 1.
NTSTATUS PendingAskList(void* output, std::size_t outputLength, std::uint32_t* information,
                        std::uint32_t* neededSize);

// IOCTL_QUILL_SET_VERDICT for one held request: STATUS_INVALID_PARAMETER for
// a verdict other than QUILL_VERDICT_ALLOW and _BLOCK, STATUS_NOT_FOUND when
// no request with the id is held. Outbound and listen requests remember the
// verdict for the reauthorization and are completed; an allowed
// receive-accept request with a clone is completed with it and the clone is
// reinjected from a DPC; any other is completed without a packet.
// STATUS_INSUFFICIENT_RESOURCES when the verdict cannot be remembered or the
// reinjection prepared, STATUS_UNSUCCESSFUL when its DPC cannot be queued;
// the connection is completed in every case.
NTSTATUS PendingAskVerdict(std::uint64_t requestId, std::uint32_t verdict);

std::int32_t HeldRequestCount();

}  // namespace quill::drv
