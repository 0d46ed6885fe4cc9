// Held ask requests: connections the driver keeps pending until the service
// answers, 60 seconds pass, 512 newer ones push them out or the service goes
// away. Each carries the QUILL_ASK_REQUEST record the service reads.
//
// FIXME: the ask callouts bring the rest of a held request (verdict key,
// completion context, cloned packet, interfaces) and with it what completing
// one "as blocked" does to the connection (the remembered verdict and the
// platform completion); until then completing as blocked releases it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/driver_state.h"

namespace quill::drv {

inline constexpr std::int32_t kMaxHeldRequests = 512;
// 60 seconds of interrupt time.
inline constexpr std::uint64_t kHeldRequestLifetime = 600'000'000;
inline constexpr std::uint32_t kHeldRequestReceiveAccept = 0x1;

struct HeldRequest {
  kernel::ListEntry link;
  std::uint64_t requestId;
  std::uint64_t createdInterruptTime;
  std::uint32_t flags;
  std::uint32_t recordSize;  // a multiple of 4, at least the fixed part
  // Followed by recordSize bytes of QUILL_ASK_REQUEST and its variable area.

  std::uint8_t* RecordBytes() { return reinterpret_cast<std::uint8_t*>(this + 1); }
  QUILL_ASK_REQUEST* Record() { return reinterpret_cast<QUILL_ASK_REQUEST*>(RecordBytes()); }
};

// A zero-filled held request with room for a record of `recordSize` bytes
// (rounded up to a multiple of 4, at least the fixed part); null when memory
// is exhausted.
HeldRequest* AllocateHeldRequest(std::size_t recordSize);
void FreeHeldRequest(HeldRequest* request);

// Queues a filled request: gives it the next request id (also written into
// its record with the record size) and its creation time. Fails with
// STATUS_DEVICE_NOT_READY, freeing it, while a power transition runs, the
// driver stops or no service is connected. With 512 held, the oldest is
// completed as blocked to make room.
NTSTATUS HoldRequest(HeldRequest* request, std::uint64_t* requestId);

// Completes one unlinked request as blocked and frees it.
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

std::int32_t HeldRequestCount();

}  // namespace quill::drv
